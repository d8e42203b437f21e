// The server page's address field offscreen, with what people type, paste and drop into it
// drawn from the whole space of texts: addresses with parts of 0, 00, 1, 9, 10, 99, 100,
// 199, 255, 256 and trailing zeros, half addresses, commas and blanks for dots, letters,
// IPv6 addresses and host names; put in by keys, the clipboard or a drop after every way into
// the field (Tab, Backtab, a click at the end or on the text, a double click, Home, End,
// ctrl+a), onto the zero address the page opens with or onto an address already there.
// Whatever comes in, the field shows it whole (no key nor pasted character taken in part),
// and the page writes the very address the field shows, or refuses the text with its message.
// Then, in the wizard's window, every way off the page: Back, Next, Finish, Cancel, closing.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "setup/ServerPPage.h"
#include "setup/tests/FakePlugin.h"
#include "setup/tests/SetupFixture.h"
#include "setup/ui/WizardPages.h"
#include "setup/ui/ZyRSetupDialog.h"
#include "tests/support/AddressTextGen.h"
#include "ui/TestApplication.h"

namespace {

using zyrsetup::ServerPPage;
using zyrsetup::WizardState;
using zyrsetup::ui::ServerPageView;

// An application of each test's own, offscreen, that ends with the test: one kept to the
// program's end would outlive Qt's registry of input devices the test's keys and clicks use.
struct OffscreenApp
{
    bool offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0; // before the application
    int argc = 1;
    char program[20] = "setup_address_tests";
    char* argv[2] = {program, nullptr};
    QApplication app{argc, argv};
};

std::string WithoutDots(const std::string& text)
{
    std::string rest;
    for (char c : text)
        if (c != '.')
            rest += c;
    return rest;
}

bool IsSubsequence(const std::string& part, const std::string& whole)
{
    size_t at = 0;
    for (char c : whole)
        if (at < part.size() && part[at] == c)
            ++at;
    return at == part.size();
}

using zyrtest::ReadAddress;
using zyrtest::Trimmed;

rc::Gen<std::string> AnyText()
{
    return zyrtest::AnyAddressText();
}

enum class Entry { Tab, Backtab, ClickEnd, ClickText, DoubleClick, Home, End, SelectAll };
enum class Put { Typed, CtrlV, ShiftInsert, Dropped };

const char* Name(Entry entry)
{
    static const char* names[] = {"Tab",
                                  "Backtab",
                                  "a click at the end",
                                  "a click on the text",
                                  "a double click",
                                  "a click, then Home",
                                  "a click, then End",
                                  "a click, then ctrl+a"};
    return names[static_cast<int>(entry)];
}

// How rapidcheck shows a failing case.
void showValue(Entry entry, std::ostream& os)
{
    os << Name(entry);
}

void showValue(Put put, std::ostream& os)
{
    static const char* names[] = {"typed", "pasted by ctrl+v", "pasted by shift+Insert", "dropped"};
    os << names[static_cast<int>(put)];
}

// The server page as the wizard shows it, beside a button that has the focus first.
struct Page
{
    explicit Page(const std::string& shown)
    {
        auto* layout = new QHBoxLayout(&window);
        other = new QPushButton("Other", &window);
        view = new ServerPageView(logic, &window);
        layout->addWidget(other);
        layout->addWidget(view);
        state.server = {0, 0, 0, 0};
        logic.Load();
        if (shown != "0.0.0.0") {
            // An address entered before, as going Back and Next again shows it.
            logic.SetText(shown);
            logic.Save();
            logic.Load();
        }
        view->Refresh();
        field = view->Address();
        window.show();
        QApplication::setActiveWindow(&window); // offscreen: no window manager to activate it
        other->setFocus();
    }

    void Enter(Entry entry)
    {
        const int end = field->width() - 4, onText = 6, middle = field->height() / 2;
        switch (entry) {
        case Entry::Tab:
            QTest::keyClick(other, Qt::Key_Tab);
            break;
        case Entry::Backtab:
            field->setFocus(Qt::BacktabFocusReason);
            break;
        case Entry::ClickEnd:
            QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(end, middle));
            break;
        case Entry::ClickText:
            QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(onText, middle));
            break;
        case Entry::DoubleClick:
            QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(onText, middle));
            break;
        case Entry::Home:
        case Entry::End:
        case Entry::SelectAll:
            QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(onText, middle));
            if (entry == Entry::SelectAll)
                QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            else
                QTest::keyClick(field, entry == Entry::Home ? Qt::Key_Home : Qt::Key_End);
            break;
        }
    }

    void PutIn(Put put, const std::string& text)
    {
        const QString q = QString::fromStdString(text);
        switch (put) {
        case Put::Typed:
            QTest::keyClicks(field, q);
            break;
        case Put::CtrlV:
        case Put::ShiftInsert:
            QGuiApplication::clipboard()->setText(q);
            if (put == Put::CtrlV)
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            else
                QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
            break;
        case Put::Dropped: {
            QMimeData dragged;
            dragged.setText(q);
            const QPoint at(dropX, field->height() / 2);
            QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(field, &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(field, &move);
            QDropEvent drop(QPointF(at), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(field, &drop);
            break;
        }
        }
    }

    zyrtest::FakePlugin plugin; // the server page calls none of it
    WizardState state{plugin, ""};
    ServerPPage logic{state};
    QWidget window;
    QPushButton* other = nullptr;
    ServerPageView* view = nullptr;
    QLineEdit* field = nullptr;
    int dropX = 0;
};

// What the field shows is what the page writes, or the page refuses it, quoting it.
void ShownIsWrittenOrRefused(Page& page, const std::string& shown)
{
    std::array<int, 4> expected{};
    const bool address = ReadAddress(shown, expected);
    const std::string refusal = page.logic.Refusal();
    RC_ASSERT(refusal.empty() == address);
    if (!address) {
        RC_ASSERT(refusal.find("\"" + Trimmed(shown) + "\" is not an IP address") != std::string::npos);
        return;
    }
    page.logic.Save();
    for (size_t i = 0; i < 4; ++i)
        RC_ASSERT(static_cast<int>(page.state.server[i]) == expected[i]);
}

} // namespace

namespace {

void WhatIsPutInIsShownWholeAndWrittenOrRefused()
{
    const std::string start = *rc::gen::element<std::string>("0.0.0.0", "172.16.5.4", "192.168.100.10");
    const Entry entry = *rc::gen::element(Entry::Tab, Entry::Backtab, Entry::ClickEnd, Entry::ClickText,
                                          Entry::DoubleClick, Entry::Home, Entry::End, Entry::SelectAll);
    const Put put = *rc::gen::element(Put::Typed, Put::CtrlV, Put::ShiftInsert, Put::Dropped);
    std::string text = *AnyText();
    if (put != Put::Typed) {
        // Copied text often comes with blanks or a line break around it.
        text = *rc::gen::element<std::string>("", "", " ", "\t") + text +
               *rc::gen::element<std::string>("", "", "\n", " \n", "\r\n");
    }
    RC_PRE(!Trimmed(text).empty());

    Page page(start);
    page.Enter(entry);
    RC_ASSERT(page.field->hasFocus());
    const QString before = page.field->text();
    const int from =
        page.field->hasSelectedText() ? page.field->selectionStart() : page.field->cursorPosition();
    const int replaced = static_cast<int>(page.field->selectedText().size());
    page.dropX = *rc::gen::inRange(2, page.field->width() - 2);
    const int dropAt = page.field->cursorPositionAt(QPoint(page.dropX, page.field->height() / 2));
    page.PutIn(put, text);
    const std::string shown = page.field->text().toStdString();
    RC_LOG() << "shown " << shown << "\n";

    const bool zero = start == "0.0.0.0";
    const bool wholeSelected = replaced == before.size();
    if (put != Put::Typed) {
        // Pasted or dropped: in the field as it came, blanks around it taken away; over the
        // zero address, in its place.
        const QString pasted = QString::fromStdString(Trimmed(text));
        QString expected;
        if (zero)
            expected = pasted;
        else if (put == Put::Dropped)
            expected = before.left(dropAt) + pasted + before.mid(dropAt);
        else
            expected = before.left(from) + pasted + before.mid(from + replaced);
        RC_ASSERT(shown == expected.toStdString());
    } else if (zero || wholeSelected) {
        if (text.front() != '.') {
            // Typed over: every key shows (a dot may come in before a fourth digit), and an
            // address typed is the one shown.
            RC_ASSERT(WithoutDots(shown) == WithoutDots(text));
            std::array<int, 4> typed{};
            if (ReadAddress(text, typed) && Trimmed(text) == text)
                RC_ASSERT(shown == text);
        }
    } else {
        // Typed into an address: every key typed shows; a dot may move over a part.
        RC_ASSERT(IsSubsequence(WithoutDots(text), WithoutDots(shown)));
    }
    // Letters, commas, blanks inside: never an address, whatever the way in.
    if (Trimmed(text).find_first_not_of("0123456789.") != std::string::npos)
        RC_ASSERT(!page.logic.Refusal().empty());
    ShownIsWrittenOrRefused(page, shown);
}

} // namespace

TEST(AddressInput, WhatIsPutInIsShownWholeAndWrittenOrRefused)
{
    OffscreenApp app;
    // A thousand cases take about a second; RC_PARAMS given from outside takes precedence.
    setenv("RC_PARAMS", "max_success=1000", 0);
    EXPECT_TRUE(rc::check("what is put in is shown whole, and written or refused",
                          WhatIsPutInIsShownWholeAndWrittenOrRefused));
}

// The cases the property found, and the ones the installers met, kept as a table.
TEST(AddressInput, KnownCasesAreShownAsPutInAndWrittenOrRefused)
{
    OffscreenApp app;
    const struct Case
    {
        const char* start;
        Entry entry;
        Put put;
        const char* text;
        const char* shown; // written as shown when it is an address, else refused
    } cases[] = {
        // An address ending in 0 pasted over the zero address keeps its last 0.
        {"0.0.0.0", Entry::Tab, Put::CtrlV, "192.168.10.10", "192.168.10.10"},
        {"0.0.0.0", Entry::SelectAll, Put::CtrlV, "192.168.1.100\n", "192.168.1.100"},
        {"0.0.0.0", Entry::DoubleClick, Put::ShiftInsert, "10.20.30.40", "10.20.30.40"},
        {"0.0.0.0", Entry::ClickText, Put::Dropped, "10.0.0.0", "10.0.0.0"},
        // Half addresses, other separators, names: shown, then refused.
        {"0.0.0.0", Entry::Tab, Put::Typed, "192.168.10.", "192.168.10."},
        {"0.0.0.0", Entry::Tab, Put::Typed, "1.2.3.", "1.2.3."},
        {"0.0.0.0", Entry::Tab, Put::Typed, "1..2.3", "1..2.3"},
        {"0.0.0.0", Entry::ClickEnd, Put::Typed, "192,168,10,1", "192,168,10,1"},
        {"0.0.0.0", Entry::ClickEnd, Put::Typed, "192 168 10 1", "192 168 10 1"},
        {"0.0.0.0", Entry::ClickText, Put::Typed, "pbx.example", "pbx.example"},
        {"0.0.0.0", Entry::Tab, Put::Typed, "1.2.3.4.5", "1.2.3.4.5"},
        {"0.0.0.0", Entry::Tab, Put::Typed, "1.2.3.4567", "1.2.3.4567"},
        // A fourth digit moves on to the next part; after the last part it shows.
        {"0.0.0.0", Entry::Tab, Put::Typed, "1921680100109", "192.168.010.0109"},
        {"0.0.0.0", Entry::Tab, Put::Typed, "19216810010", "192.168.100.10"},
        // A dot typed first moves to the next part.
        {"0.0.0.0", Entry::Tab, Put::Typed, ".7", "0.7.0.0"},
        // An address there: Home and typing puts every key in, and the mix is refused.
        {"172.16.5.4", Entry::Home, Put::Typed, "10.1.2.3", "10172.1.2.3"},
        {"172.16.5.4", Entry::SelectAll, Put::Typed, "10.1.2.3", "10.1.2.3"},
        {"172.16.5.4", Entry::Tab, Put::CtrlV, " 10.1.2.3\n", "10.1.2.3"},
        {"172.16.5.4", Entry::End, Put::Typed, "5", "172.16.5.45"},
        {"172.16.5.4", Entry::End, Put::Typed, "56", "172.16.5.456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + ", " + Name(c.entry) + ", put in " + std::to_string(int(c.put)) +
                     ": " + c.text);
        Page page(c.start);
        page.Enter(c.entry);
        ASSERT_TRUE(page.field->hasFocus());
        page.dropX = page.field->width() / 2;
        page.PutIn(c.put, c.text);
        EXPECT_EQ(page.field->text().toStdString(), c.shown);
        std::array<int, 4> address{};
        const bool isAddress = ReadAddress(c.shown, address);
        const std::string refusal = page.logic.Refusal();
        EXPECT_EQ(refusal.empty(), isAddress) << refusal;
        if (isAddress) {
            page.logic.Save();
            EXPECT_EQ(page.state.server[3], address[3]);
        } else {
            EXPECT_NE(refusal.find(std::string("\"") + c.shown + "\" is not an IP address"),
                      std::string::npos)
                << refusal;
        }
    }
}

// Every way off the server page, in the wizard's window offscreen over the fake plug-in: a text
// from the whole space of texts pasted into the field, then Back (once or twice) and Next
// again, Next, Next then Back from the phone page, on to Finish, Cancel, or the window closed.
// Whichever way, the field shows on return exactly what it showed, and what is written into the
// plug-in's settings is that very address; a text that is no address is refused by Next with
// the message quoting it, and nothing is written. Cancel and closing write nothing.
namespace {

enum class Off { Back, BackTwice, Next, PhoneBack, Finish, Cancel, Close };

void showValue(Off off, std::ostream& os)
{
    static const char* names[] = {"Back, Next",   "Back twice, Next twice",
                                  "Next",         "Next, Back from the phones",
                                  "on to Finish", "Cancel",
                                  "closed"};
    os << names[static_cast<int>(off)];
}

class ServerPageWaysOff : public zyrtest::SetupFixture
{
protected:
    std::string Written() const
    {
        static const std::regex key("<ServerIPAddr>([^<]*)</ServerIPAddr>");
        std::smatch found;
        const std::string text = Settings();
        return std::regex_search(text, found, key) ? found[1].str() : "(none)";
    }

    void EveryWayOffKeepsWhatIsShownOrRefusesIt()
    {
        namespace fs = std::filesystem;
        using zyrsetup::CZyRSetupDlg;
        // An address written on an earlier pass through the phone page, or none yet.
        const std::string earlier = *rc::gen::element<std::string>("", "10.9.8.7");
        std::string text = *AnyText();
        text = *rc::gen::element<std::string>("", "", " ", "\t") + text +
               *rc::gen::element<std::string>("", "", "\n", " \n", "\r\n");
        const Off off = *rc::gen::element(Off::Back, Off::BackTwice, Off::Next, Off::PhoneBack, Off::Finish,
                                          Off::Cancel, Off::Close);

        fs::remove(SettingsPath());
        wizard_ = std::make_unique<CZyRSetupDlg>(plugin_, options_);
        zyrsetup::ui::ZyRSetupDialog dialog(*wizard_);
        std::vector<std::string> messages;
        dialog.SetMessageSink([&](QWidget*, const QString& m) { messages.push_back(m.toStdString()); });
        dialog.show();
        QApplication::setActiveWindow(&dialog); // offscreen: no window manager to activate it
        dialog.next();
        dialog.NIC()->List()->topLevelItem(1)->setSelected(true);
        dialog.next();
        RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kServer);
        QLineEdit* field = dialog.Server()->Address();
        const auto paste = [&](const std::string& what) {
            field->setFocus();
            field->selectAll();
            QGuiApplication::clipboard()->setText(QString::fromStdString(what));
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        };
        if (!earlier.empty()) {
            paste(earlier);
            dialog.next();
            RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kTerminal);
            dialog.back();
            RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kServer);
        }
        const std::string before = Settings();
        paste(text);
        const std::string shown = field->text().toStdString();
        RC_LOG() << "shown \"" << shown << "\"\n";
        RC_ASSERT(shown == Trimmed(text));
        const std::string address = zyrtest::AddressOf(shown);
        const bool isAddress = !address.empty();
        RC_TAG(isAddress ? "an address" : "no address");

        // Back to the server page: the field shows what it showed when it was left.
        const auto backTo = [&](int pages) {
            for (int i = 0; i < pages; ++i)
                dialog.back();
            RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kServer - pages);
            RC_ASSERT(messages.empty());
            for (int i = 0; i < pages; ++i)
                dialog.next();
            RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kServer);
            RC_ASSERT(field->text().toStdString() == shown);
        };
        // Next: that very address written, or the text refused as shown and nothing written.
        const auto next = [&] {
            dialog.next();
            if (isAddress) {
                RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kTerminal);
                RC_ASSERT(Written() == address);
                RC_ASSERT(messages.empty());
            } else {
                RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kServer);
                RC_ASSERT(messages.size() == 1u);
                RC_ASSERT(messages[0].find("\"" + Trimmed(shown) + "\" is not an IP address") !=
                          std::string::npos);
                RC_ASSERT(Settings() == before);
                messages.clear();
            }
        };
        switch (off) {
        case Off::Back:
            backTo(1);
            next();
            break;
        case Off::BackTwice:
            backTo(2);
            next();
            break;
        case Off::Next:
            next();
            break;
        case Off::PhoneBack:
            next();
            if (isAddress) {
                dialog.back();
                RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kServer);
                RC_ASSERT(field->text().toStdString() == shown);
                next();
            }
            break;
        case Off::Finish:
            next();
            if (isAddress) {
                for (int event : {20, 21, 22, 24, 25})
                    plugin_.Fire(1110000001, event);
                QTreeWidget* phones = dialog.Terminal()->List();
                RC_ASSERT(zyr::ui::ProcessEventsUntil([&] { return phones->topLevelItemCount() == 1; }));
                phones->topLevelItem(0)->setSelected(true);
                dialog.next();
                RC_ASSERT(dialog.currentId() == CZyRSetupDlg::kDone);
                dialog.button(QWizard::FinishButton)->click();
                RC_ASSERT(dialog.result() == QDialog::Accepted);
                RC_ASSERT(Settings().find("<SetupMode>false</SetupMode>") != std::string::npos);
                RC_ASSERT(Written() == address);
            }
            break;
        case Off::Cancel:
        case Off::Close:
            if (off == Off::Cancel)
                dialog.button(QWizard::CancelButton)->click();
            else
                dialog.close();
            RC_ASSERT(!dialog.isVisible());
            RC_ASSERT(dialog.result() == QDialog::Rejected);
            RC_ASSERT(messages.empty());
            RC_ASSERT(Settings() == before);
            break;
        }
        RC_ASSERT(messages.empty());
    }
};

} // namespace

TEST_F(ServerPageWaysOff, EveryWayOffThePageKeepsWhatTheFieldShowsOrRefusesIt)
{
    OffscreenApp app;
    setenv("RC_PARAMS", "max_success=300", 0);
    EXPECT_TRUE(rc::check("every way off the server page keeps what the field shows, or refuses it",
                          [this] { EveryWayOffKeepsWhatIsShownOrRefusesIt(); }));
}
