#pragma once
// The wizard's pages as Qt shows them. Each shows one page of the wizard's logic through
// the page's table of controls, as the recorder's windows do (LogicBinding): it takes the
// user's changes into the logic and copies the table (rows, selection, texts) onto its
// controls again whenever the logic says they changed. Next and Finish follow isComplete.
#include <QWizardPage>

#include "setup/ZyRSetupDlg.h"
#include "ui/LogicBinding.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace zyrsetup::ui {

class PageView : public QWizardPage
{
    Q_OBJECT
public:
    PageView(PropertyPage& logic, const QString& heading, QWidget* parent = nullptr);
    bool isComplete() const override;
    PropertyPage& Logic() { return logic_; }
    // Shows the logic's state again.
    void Refresh();
    QLabel* AddText(const QString& text);
    // The control that has the keyboard when the page becomes active, as the design's
    // first control in tab order has.
    void FocusFirst()
    {
        if (first_)
            first_->setFocus();
    }

protected:
    void SetFirst(QWidget* widget) { first_ = widget; }
    void Bind(int id, QWidget* widget) { binding_.Bind(id, widget); }
    // Runs a user's action in the page's logic, then shows its outcome.
    void Act(const std::function<void()>& action) { binding_.Act(action); }
    // After the table has been copied: what the table cannot say (column widths).
    virtual void AfterSync() {}

    QVBoxLayout* Body() { return body_; }

private:
    PropertyPage& logic_;
    LogicBinding binding_;
    QVBoxLayout* body_;
    QWidget* first_ = nullptr;
};

class NICPageView : public PageView
{
    Q_OBJECT
public:
    NICPageView(NICPPage& logic, QWidget* parent = nullptr);
    QTreeWidget* List() const { return list_; }

private:
    void AfterSync() override;
    void OnSelectionChanged();
    NICPPage& nic_;
    QTreeWidget* list_;
};

class ServerPageView : public PageView
{
    Q_OBJECT
public:
    ServerPageView(ServerPPage& logic, QWidget* parent = nullptr);
    QLineEdit* Address() const { return address_; }

private:
    void AfterSync() override;
    ServerPPage& server_;
    QLineEdit* address_;
};

class TerminalPageView : public PageView
{
    Q_OBJECT
public:
    TerminalPageView(TerminalPPage& logic, QWidget* parent = nullptr);
    QTreeWidget* List() const { return list_; }
    QPushButton* RecordSession() const { return record_; }

private:
    void AfterSync() override;
    void OnSelectionChanged();
    TerminalPPage& terminal_;
    QTreeWidget* list_;
    QPushButton* record_;
};

} // namespace zyrsetup::ui
