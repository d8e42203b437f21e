#pragma once
// The editor's property sheet: five tabs over the sheet logic, OK and Cancel (no Apply, no
// help). A tab's page is built when the tab is first shown. Leaving a page whose values
// are refused shows the reason and keeps the page; OK that cannot store everything shows
// the reason and keeps the sheet open.
#include <QDialog>
#include <array>
#include <functional>

#include "config/ZyRConfigDlg.h"
#include "config/ui/PageWidgets.h"

class QTabWidget;

namespace zyrconfig::ui {

class ZyRConfigDialog : public QDialog
{
    Q_OBJECT
public:
    using MessageSink = std::function<void(QWidget* parent, const QString& text)>;

    explicit ZyRConfigDialog(CZyRConfigDlg& sheet, QWidget* parent = nullptr);

    // As a click on the tab: false when the current page refused to be left.
    bool ShowPage(CZyRConfigDlg::Page page);
    PageWidget* Page(CZyRConfigDlg::Page page) const { return pages_[page]; }
    QTabWidget* Tabs() const { return tabs_; }
    // Where warnings go (a message box by default; tests collect them).
    void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }

    void accept() override;

private:
    void OnTabChanged(int index);
    void Report();
    PageWidget* Build(CZyRConfigDlg::Page page);

    CZyRConfigDlg& sheet_;
    QTabWidget* tabs_;
    std::array<PageWidget*, CZyRConfigDlg::kPageCount> pages_{};
    MessageSink sink_;
    int shown_ = 0;
};

} // namespace zyrconfig::ui
