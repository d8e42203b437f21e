#pragma once
// The wizard's window: a QWizard over the wizard's logic. Next saves the page in
// validatePage, Back through cleanupPage, each page is loaded again whenever it becomes
// active, Next and Finish follow the pages' isComplete. Cancel (or closing the window)
// runs the page's cancel, takes nothing from the pages and leaves the recorder stopped;
// Finish starts it again. When the plug-in's settings cannot be written the wizard says so
// and ends with exit code 2. Next on the server page refuses a text that is no address, with
// a message; Back keeps it as shown.
#include <QWizard>
#include <array>
#include <functional>

#include "setup/ZyRSetupDlg.h"

namespace zyrsetup::ui {

class PageView;
class NICPageView;
class ServerPageView;
class TerminalPageView;

class ZyRSetupDialog : public QWizard
{
    Q_OBJECT
public:
    using MessageSink = std::function<void(QWidget* parent, const QString& text)>;

    explicit ZyRSetupDialog(CZyRSetupDlg& wizard, QWidget* parent = nullptr);

    PageView* View(CZyRSetupDlg::Page page) const { return views_[page]; }
    NICPageView* NIC() const;
    ServerPageView* Server() const;
    TerminalPageView* Terminal() const;
    // Where the messages go, the failure's and the server page's refusal of a text that is no
    // address (an error box by default; tests collect them).
    void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }

    bool validateCurrentPage() override;
    void cleanupPage(int id) override;
    void accept() override;
    void reject() override;

private:
    void OnCurrentIdChanged(int id);
    bool Failed();
    void ShowAbout();

    CZyRSetupDlg& wizard_;
    std::array<PageView*, CZyRSetupDlg::kPageCount> views_{};
    MessageSink sink_;
    bool failureShown_ = false;
    bool cancelling_ = false; // Cancel or closing: the pages are cleaned up, not left
};

} // namespace zyrsetup::ui
