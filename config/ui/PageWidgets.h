#pragma once
// The sheet's five pages as Qt widgets. Each only shows its logic object (config/*Page):
// Fill copies the logic's values into the controls, Take copies them back, Refresh
// enables each control as the logic says. Controls are registered under the dialog ids,
// so tests find them by the same numbers as the logic's tables.
#include <QWidget>
#include <map>

#include "config/CloudServicePPage.h"
#include "config/DTMFPPage.h"
#include "config/GeneralPPage.h"
#include "config/SecurityPPage.h"
#include "config/VoIPPPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace zyrconfig::ui {

class PageWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PageWidget(QWidget* parent = nullptr);
    virtual void Fill() = 0;
    virtual void Take() = 0;
    void Refresh();
    QWidget* Control(int id) const;
    virtual CMyPropertyPage& Logic() = 0;

protected:
    template <class W> W* Add(int id, W* widget)
    {
        controls_[id] = widget;
        return widget;
    }
    // Takes the values and refreshes: for a control whose change moves what is enabled.
    void Changed();

private:
    std::map<int, QWidget*> controls_;
};

class GeneralPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit GeneralPageWidget(CGeneralPPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    CMyPropertyPage& Logic() override { return logic_; }

private:
    CGeneralPPage& logic_;
};

class DTMFPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit DTMFPageWidget(CDTMFPPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    CMyPropertyPage& Logic() override { return logic_; }

private:
    CDTMFPPage& logic_;
};

class SecurityPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit SecurityPageWidget(CSecurityPPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    CMyPropertyPage& Logic() override { return logic_; }

private:
    CSecurityPPage& logic_;
};

class VoIPPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit VoIPPageWidget(CVoIPPPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    CMyPropertyPage& Logic() override { return logic_; }

private:
    CVoIPPPage& logic_;
};

class CloudPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit CloudPageWidget(CCloudServicePPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    CMyPropertyPage& Logic() override { return logic_; }

private:
    CCloudServicePPage& logic_;
};

} // namespace zyrconfig::ui
