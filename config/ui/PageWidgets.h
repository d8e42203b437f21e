#pragma once
// The sheet's five pages as Qt widgets. Each only shows its logic object (config/*Page):
// Fill copies the logic's values into the controls, Take copies them back, Refresh
// enables each control as the logic says. Controls are registered under the dialog ids,
// so tests find them by the same numbers as the logic's tables.
#include <QWidget>
#include <map>

#include "config/CloudServicePage.h"
#include "config/DTMFPage.h"
#include "config/GeneralPage.h"
#include "config/SecurityPage.h"
#include "config/VoIPPage.h"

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
    virtual PageLogic& Logic() = 0;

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
    explicit GeneralPageWidget(GeneralPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    PageLogic& Logic() override { return logic_; }

private:
    GeneralPage& logic_;
};

class DTMFPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit DTMFPageWidget(DTMFPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    PageLogic& Logic() override { return logic_; }

private:
    DTMFPage& logic_;
};

class SecurityPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit SecurityPageWidget(SecurityPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    PageLogic& Logic() override { return logic_; }

private:
    SecurityPage& logic_;
};

class VoIPPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit VoIPPageWidget(VoIPPage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    PageLogic& Logic() override { return logic_; }

private:
    VoIPPage& logic_;
};

class CloudPageWidget : public PageWidget
{
    Q_OBJECT
public:
    explicit CloudPageWidget(CloudServicePage& logic, QWidget* parent = nullptr);
    void Fill() override;
    void Take() override;
    PageLogic& Logic() override { return logic_; }

private:
    CloudServicePage& logic_;
};

} // namespace zyrconfig::ui
