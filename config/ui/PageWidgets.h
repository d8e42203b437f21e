#pragma once
// The sheet's five pages as Qt widgets. Each only shows its logic object (config/*PPage)
// through the page's table of controls, as the recorder's windows do: Refresh copies the
// table onto the controls, and every change of a control goes to the logic, after which
// the table is copied again. Controls are bound under the dialog ids, so tests find them
// by the same numbers as the logic's tables.
#include <QWidget>
#include <functional>

#include "config/CloudServicePPage.h"
#include "config/DTMFPPage.h"
#include "config/GeneralPPage.h"
#include "config/SecurityPPage.h"
#include "config/VoIPPPage.h"
#include "ui/LogicBinding.h"

namespace zyrconfig::ui {

class PageWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PageWidget(CMyPropertyPage& logic, QWidget* parent = nullptr);
    // The logic's values and enable states onto the controls.
    void Refresh();
    QWidget* Control(int id) const { return binding_.Control(id); }
    CMyPropertyPage& Logic() { return logic_; }

protected:
    // Binds the control; a check box, radio button, edit or list hands its changes to the logic.
    template <class W> W* Add(int id, W* widget)
    {
        Bind(id, widget);
        return widget;
    }

private:
    void Bind(int id, QWidget* widget);

    CMyPropertyPage& logic_;
    LogicBinding binding_;
};

class GeneralPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit GeneralPageWidget(CGeneralPPage& logic, QWidget* parent = nullptr);
};

class DTMFPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit DTMFPageWidget(CDTMFPPage& logic, QWidget* parent = nullptr);
};

class SecurityPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit SecurityPageWidget(CSecurityPPage& logic, QWidget* parent = nullptr);
};

class VoIPPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit VoIPPageWidget(CVoIPPPage& logic, QWidget* parent = nullptr);
};

class CloudPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit CloudPageWidget(CCloudServicePPage& logic, QWidget* parent = nullptr);
};

} // namespace zyrconfig::ui
