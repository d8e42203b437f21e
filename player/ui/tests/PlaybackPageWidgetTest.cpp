// The Playback page as the user drives it, offscreen: the list filled by a query, the
// transport buttons, a bookmark from a waveform selection, the important mark, caller ID
// and comment typed into the list's cells, sorting by header clicks, deletion to the
// trash, the export, copy and e-mail buttons, and the progress window of the catalogue and
// the queries. The recordings' headers and activity logs are read back from the files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "common/CodecG711.h"
#include "common/QVLogger.h"
#include "player/AudioWaveCtrl.h"
#include "player/RecordingExport.h"
#include "player/tests/CatalogueFixture.h"
#include "player/tests/FakeMailProgram.h"
#include "player/tests/PageFakes.h"
#include "player/ui/AudioWaveWidget.h"
#include "player/ui/CallDetailsCtrl.h"
#include "player/ui/FolderPickerDialog.h"
#include "player/ui/PlaybackPage.h"
#include "player/ui/ProgressWindow.h"
#include "tests/support/EnvScope.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/ReadOnlyMount.h"
#include "ui/Screenshot.h"

namespace fs = std::filesystem;
using P = CPlaybackDlg;

namespace {

std::string LogOf(const std::string& path)
{
    ZyRFile f;
    if (!f.Open(path))
        return "<cannot open>";
    const std::string text = f.GetLogText();
    f.Close(false);
    return text;
}

// Puts a tone that swells and fades into the recording's A-law audio, so that the waveform
// has something to show.
void WriteTone(const fs::path& path, size_t samples)
{
    const auto size = fs::file_size(path);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(size - samples));
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / 8000;
        const double v =
            14000 * std::sin(2 * M_PI * 440 * t) * (0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * 0.1 * t)));
        f.put(char(LinearToALaw(int16_t(v))));
    }
}

// Types text into an editable cell of the list and presses Enter.
void TypeIntoCell(CCallDetailsCtrl& list, int row, int column, const QString& text)
{
    list.edit(list.model()->index(row, column));
    auto* editor = list.findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->setText(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents(); // the delegate commits and closes on a queued call
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor goes
    ASSERT_FALSE(list.findChild<QLineEdit*>());
}

// The page with a look at the progress window each time a query or a search is about to
// start its work. It holds back the progress window's one-second timer, whose closing is
// the logic's own test, so that a slow machine cannot close the window early.
class ObservedPage : public PlaybackPage
{
public:
    using PlaybackPage::PlaybackPage;
    void RunBusy(const std::function<void()>& work) override
    {
        if (beforeWork)
            beforeWork();
        PlaybackPage::RunBusy(work);
    }
    void StartTimer(int id, int ms) override
    {
        if (id != P::kProgressTimer)
            PlaybackPage::StartTimer(id, ms);
    }
    std::function<void()> beforeWork;
};

// Calls back each time the watched window appears.
class ShowWatch : public QObject
{
public:
    ShowWatch(QWidget& window, std::function<void()> shown) : shown_(std::move(shown))
    {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            shown_();
        return false;
    }

private:
    std::function<void()> shown_;
};

// Answers the modal dialogs that a click opens: every 20 ms, the one that is up goes to the
// handler of its kind.
class ModalAnswers
{
public:
    ModalAnswers()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* picker = dynamic_cast<FolderPickerDialog*>(modal); picker && pickFolder)
                pickFolder(*picker);
            else if (auto* box = dynamic_cast<QMessageBox*>(modal); box && answerBox)
                answerBox(*box);
        });
        timer_.start(20);
    }
    std::function<void(FolderPickerDialog&)> pickFolder;
    std::function<void(QMessageBox&)> answerBox;

private:
    QTimer timer_;
};

// The progress window drawn over the middle of the page, with its caption as a title bar
// (offscreen windows have no frame).
void SaveWindowOverPage(QWidget& page, QWidget& window, const QString& name)
{
    const QString folder = zyr::ui::TestArtifactsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    QPixmap shot = page.grab();
    const QPixmap front = window.grab();
    const int title = 24;
    const QPoint at((shot.width() - front.width()) / 2, (shot.height() - front.height() - title) / 2);
    QPainter painter(&shot);
    painter.fillRect(QRect(at, QSize(front.width(), title)), QColor(0x2b, 0x57, 0x9a));
    painter.setPen(Qt::white);
    painter.drawText(QRect(at + QPoint(8, 0), QSize(front.width() - 8, title)), Qt::AlignVCenter,
                     window.windowTitle());
    painter.drawPixmap(at + QPoint(0, title), front);
    painter.setPen(Qt::darkGray);
    painter.drawRect(QRect(at, QSize(front.width() - 1, front.height() + title - 1)));
    painter.end();
    EXPECT_TRUE(shot.save(QDir(folder).filePath(name + ".png"), "PNG"));
}

// A page over recordings in calls/, with the catalogue's file in the temporary tree.
class PageWidget : public ::testing::Test
{
protected:
    PageWidget() : app_(argc_, argv_)
    {
        fs::create_directories(tree_ / "Log");
        AppLog().SetFolder((tree_ / "Log").string() + "/");
        cache_.SetCacheFile((tree_ / "ZyRCache.dat").string());
        settings_.folders = {calls_.string()};
        settings_.path = calls_.string();
    }
    ~PageWidget() override { cache_.Shutdown(); }

    void MakePage()
    {
        page_ = std::make_unique<ObservedPage>(cache_, settings_, player_, ctrl_, dialogs_);
        page_->resize(900, 620);
        page_->show();
    }
    // A recording with `seconds` of tone, `age` seconds old.
    void WriteCall(const std::string& name, int64_t age, size_t seconds)
    {
        cattest::WriteRecording(calls_ / name, "5551234", std::time(nullptr) - age, 8000 * seconds);
        WriteTone(calls_ / name, 8000 * seconds);
    }
    // Selects the rows as the user does; the first one gets the focus.
    void SelectRows(const std::vector<int>& rows)
    {
        CCallDetailsCtrl& list = page_->List();
        list.selectionModel()->setCurrentIndex(list.model()->index(rows.front(), 0),
                                               QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
        for (size_t i = 1; i < rows.size(); ++i)
            list.selectionModel()->select(list.model()->index(rows[i], 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Presses the mouse on a cell of the list as the user does.
    void PressOnCell(int row, int column)
    {
        CCallDetailsCtrl& list = page_->List();
        const QPoint at = list.visualRect(list.model()->index(row, column)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, list.viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &press);
    }
    // Everything the player's log holds.
    std::string AppLogText() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(tree_ / "Log", ec))
            if (e.is_regular_file())
                text += TempTree::ReadAll(e.path());
        return text;
    }
    static bool WaitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TempTree tree_;
    int argc_ = 1;
    char name_[16] = "player_ui_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
    const fs::path calls_ = tree_ / "calls";
    ZyRCache cache_;
    player::CSettings settings_;
    pagetest::FakePlayer player_;
    pagetest::FakeDialogs dialogs_;
    player::AudioWaveCtrl ctrl_;
    std::unique_ptr<ObservedPage> page_;
};

} // namespace

TEST(PlaybackPageWidgetTest, TheUserDrivesThePage)
{
    TempTree tree;
    AppLog().SetFolder((tree / "Log").string() + "/");
    int argc = 1;
    char name[] = "player_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const fs::path calls = tree / "calls";
    const int64_t now = std::time(nullptr);
    cattest::WriteRecording(calls / "a.zyr", "5551234", now - 3600, 8000 * 40);
    WriteTone(calls / "a.zyr", 8000 * 40);
    cattest::WriteRecording(calls / "b.zyr", "4440000", now - 60, 8000 * 20);
    ZyRCache cache;
    cache.SetCacheFile((tree / "ZyRCache.dat").string());
    player::CSettings settings;
    settings.folders = {calls.string()};
    pagetest::FakePlayer player;
    pagetest::FakeDialogs dialogs;
    player::AudioWaveCtrl ctrl;
    PlaybackPage page(cache, settings, player, ctrl, dialogs);
    page.resize(900, 620);
    page.show();
    CPlaybackDlg& logic = page.Logic();
    CCallDetailsCtrl& list = page.List();

    // Open: the newest recording is current, its audio in the player and the waveform.
    logic.RunQuery(logic.Query());
    ASSERT_EQ(list.model()->rowCount(), 2);
    EXPECT_EQ(list.model()->data(list.model()->index(0, 6)).toString(), "b.zyr");
    EXPECT_EQ(list.model()->headerData(4, Qt::Horizontal).toString(), "Date + Time");
    EXPECT_EQ(ctrl.Samples().size(), 8000u * 20);
    EXPECT_EQ(player.samples.size(), 8000u * 20);
    EXPECT_FALSE(page.Label(P::kDateLabel)->text().isEmpty());
    EXPECT_TRUE(page.Button(P::kPlay)->isEnabled());
    EXPECT_TRUE(page.Button(P::kPause)->isHidden());

    // The user picks the older one in the list.
    list.selectionModel()->setCurrentIndex(list.model()->index(1, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(logic.Current());
    EXPECT_EQ(logic.Current()->GetPath(), (calls / "a.zyr").string());
    EXPECT_EQ(ctrl.Samples().size(), 8000u * 40);

    // Play, pause, step, stop.
    page.Button(P::kPlay)->click();
    EXPECT_EQ(player.state, PagePlayer::kPlaying);
    EXPECT_TRUE(page.Button(P::kPlay)->isHidden());
    EXPECT_FALSE(page.Button(P::kPause)->isHidden());
    EXPECT_EQ(ctrl.MarkerState(), player::AudioWaveCtrl::kShown);
    page.Button(P::kForward10)->click();
    EXPECT_EQ(player.position, 80000u);
    page.Button(P::kPause)->click();
    EXPECT_EQ(player.state, PagePlayer::kPaused);
    page.Button(P::kBack10)->click();
    EXPECT_EQ(player.position, 0u);
    page.Button(P::kStop)->click();
    logic.OnDeviceClose();
    EXPECT_EQ(player.state, PagePlayer::kStopped);
    EXPECT_NE(LogOf((calls / "a.zyr").string()).find("': listened to audio"), std::string::npos);

    // A selection on the waveform offers the bookmark; the bookmark is stored and drawn.
    ctrl.SetSelection(64000, 128000);
    EXPECT_FALSE(page.Button(P::kBookmark)->isHidden());
    page.Button(P::kBookmark)->click();
    ASSERT_EQ(ctrl.Bookmarks().size(), 1u);
    EXPECT_EQ(ctrl.Bookmarks()[0].start, 64000);
    EXPECT_EQ(ctrl.Bookmarks()[0].end, 128000);
    EXPECT_TRUE(page.Button(P::kBookmark)->isHidden());
    EXPECT_FALSE(page.Button(P::kDeleteBookmark)->isHidden());
    EXPECT_NE(LogOf((calls / "a.zyr").string()).find("': added bookmark"), std::string::npos);
    ctrl.SetCursor(100000);
    zyr::ui::SaveScreenshot(page, "player_playback_page");

    // Important, then caller ID and comment typed into the list.
    page.Button(P::kImportant)->click();
    EXPECT_TRUE(logic.Current()->GetImportant());
    const int row = 1;
    TypeIntoCell(list, row, 3, "0800 777");
    TypeIntoCell(list, row, 8, "call back");
    {
        ZyRFile f;
        ASSERT_TRUE(f.Open((calls / "a.zyr").string()));
        EXPECT_EQ(f.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "0800 777");
        EXPECT_EQ(f.GetHeaderString("Comment"), "call back");
        EXPECT_TRUE(f.GetImportant());
        const std::string log = f.GetLogText();
        f.Close(false);
        for (const char* action : {"Set important flag", "modified caller ID", "modified comment"})
            EXPECT_NE(log.find(std::string("': ") + action), std::string::npos) << action;
    }
    EXPECT_EQ(list.model()->data(list.model()->index(row, 3)).toString(), "0800 777");

    // Header clicks: Caller ID descending, then ascending; the current recording keeps its row's focus.
    QMetaObject::invokeMethod(list.horizontalHeader(), "sectionClicked", Q_ARG(int, 3));
    EXPECT_EQ(logic.SortColumn(), 3);
    EXPECT_FALSE(logic.SortAscending());
    EXPECT_EQ(list.model()->data(list.model()->index(0, 3)).toString(), "4440000");
    QMetaObject::invokeMethod(list.horizontalHeader(), "sectionClicked", Q_ARG(int, 3));
    EXPECT_TRUE(logic.SortAscending());
    EXPECT_EQ(list.model()->data(list.model()->index(0, 3)).toString(), "0800 777");
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), 3);
    EXPECT_EQ(list.selectionModel()->currentIndex().row(), 0);

    // Every column, both ways, by header clicks: the arrow follows and the current
    // recording keeps the focus wherever its row goes.
    for (int column = 0; column < 9; ++column) {
        for (bool ascending : {false, true}) {
            SCOPED_TRACE(std::to_string(column) + (ascending ? " up" : " down"));
            QMetaObject::invokeMethod(list.horizontalHeader(), "sectionClicked", Q_ARG(int, column));
            EXPECT_EQ(logic.SortColumn(), column);
            EXPECT_EQ(logic.SortAscending(), ascending);
            EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(),
                      ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            const int focus = list.selectionModel()->currentIndex().row();
            ASSERT_GE(focus, 0);
            EXPECT_EQ(logic.Entries()[focus], logic.Current());
        }
    }
    QMetaObject::invokeMethod(list.horizontalHeader(), "sectionClicked", Q_ARG(int, 4));
    EXPECT_EQ(list.model()->data(list.model()->index(0, 6)).toString(), "b.zyr"); // newest first

    // Export in WAV: the save dialog offers the recording's name; accepted in a folder, the
    // current recording is written there.
    ASSERT_EQ(logic.SelectedRows().size(), 1u);
    const fs::path wav = tree / "a.wav";
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* save = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            save->setDirectory(QString::fromStdString(tree.Root().string()));
            QMetaObject::invokeMethod(save, "accept");
        }
    });
    answer.start(50);
    page.Button(P::kExportWav)->click();
    answer.stop();
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_GT(fs::file_size(wav), 44u);

    // Delete: to the trash, and out of the list.
    page.Button(P::kDelete)->click();
    EXPECT_EQ(list.model()->rowCount(), 1);
    EXPECT_FALSE(fs::exists(calls / "a.zyr"));
    EXPECT_TRUE(fs::exists(tree / "home/.local/share/Trash/files/a.zyr"));
}

// A first start: the catalogue reads 200 recordings behind "Loading cache" (an indeterminate
// bar, then the path it reads); the end of its scan closes the window and runs the start-up
// query, which shows "Searching..." over the page and closes when the list is filled.
TEST_F(PageWidget, CatalogueAndQuery_ShowTheProgressWindowOverThePage_AndCloseItAtTheEnd)
{
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "call%03d.zyr", i);
        cattest::WriteRecording(calls_ / name, "5551234", std::time(nullptr) - 60 - i);
    }
    cache_.Configure("", settings_.folders, {});
    MakePage();
    int64_t clock = 0;
    page_->Logic().SetProgressClock([&clock] { return clock += 60; }); // every update is due
    ProgressWindow& progress = page_->Progress();
    auto look = [&progress] {
        return progress.windowTitle().toStdString() + (progress.Bar().maximum() == 0 ? " (busy)" : "");
    };
    std::vector<std::string> shown;
    ShowWatch watch(progress, [&] { shown.push_back(look()); });
    std::string atQuery;
    QString pathAtQuery;
    page_->beforeWork = [&] {
        atQuery = progress.isVisible() ? look() : "hidden";
        pathAtQuery = progress.Status().text();
        SaveWindowOverPage(*page_, progress, "player_progress_over_page");
    };

    ASSERT_TRUE(cache_.Start());
    cache_.SignalLoad();
    ASSERT_TRUE(WaitUntil([&] { return page_->Logic().RowCount() == 200 && !progress.isVisible(); }))
        << page_->Logic().RowCount() << " rows";
    EXPECT_EQ(shown, (std::vector<std::string>{"Loading cache (busy)", "Searching... (busy)"}));
    EXPECT_EQ(atQuery, "Searching... (busy)");
    EXPECT_TRUE(pathAtQuery.startsWith(QString::fromStdString((calls_ / "call").string())))
        << pathAtQuery.toStdString();
    EXPECT_TRUE(pathAtQuery.endsWith(".zyr")) << "the catalogue's last path read";
    EXPECT_EQ(progress.Status().textFormat(), Qt::PlainText);
    EXPECT_EQ(dialogs_.queries, 1);
    EXPECT_TRUE(page_->Logic().Current()) << "the first row is open";
}

// A small folder: the catalogue's first scan ends before the page is built, as it can when
// the program starts. The page still gets the scan's end: with nothing named on the command
// line it opens the query dialog; with a recording named, it selects that one and plays it.
TEST_F(PageWidget, ScanEndedBeforeThePageExisted_StillStartsTheQueryOrOpensTheNamedRecording)
{
    WriteCall("b.zyr", 60, 1);
    WriteCall("a.zyr", 3600, 1);
    const std::string named = (calls_ / "a.zyr").string();
    for (const std::string pending : {"", named.c_str()}) {
        SCOPED_TRACE(pending.empty() ? "query at start" : "named recording");
        ZyRCache cache;
        const fs::path cacheFile = tree_ / (pending.empty() ? "first.dat" : "second.dat");
        cache.SetCacheFile(cacheFile.string());
        cache.Configure("", settings_.folders, {});
        ASSERT_TRUE(cache.Start());
        cache.SignalLoad();
        cache.SignalSave(); // taken after the load, so the file shows that the scan has ended
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(cacheFile); }));

        pagetest::FakeDialogs dialogs;
        pagetest::FakePlayer player;
        ObservedPage page(cache, settings_, player, ctrl_, dialogs);
        std::string pendingFile = pending;
        page.Logic().SetPendingFileSource([&pendingFile] { return std::exchange(pendingFile, ""); });
        page.Logic().SetStartQuery(pending.empty());
        ASSERT_TRUE(WaitUntil([&] { return page.Logic().Current() != nullptr; }));
        EXPECT_EQ(dialogs.queries, pending.empty() ? 1 : 0);
        EXPECT_EQ(page.Logic().RowCount(), pending.empty() ? 2u : 1u);
        if (!pending.empty()) {
            EXPECT_EQ(page.Logic().Current()->GetPath(), named);
            EXPECT_EQ(player.plays, 1);
        }
        cache.Shutdown();
    }
}

// Both mail buttons hand a whole message to the mail command of the settings: e-mail as WAV
// the current recording decoded into a WAV named after it, e-mail in the recording format
// the selected recordings as they are, in list order.
TEST_F(PageWidget, MailButtons_HandAWholeMessageWithTheAttachmentsToTheMailCommand)
{
    if (!tooltest::HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    const fs::path tmp = tree_ / "tmp with blanks";
    fs::create_directories(tmp);
    EnvScope tmpdir("TMPDIR", tmp.string());
    EnvScope mailOut("FAKE_MAIL_OUT", (tree_ / "mail").string());
    WriteCall("b.zyr", 60, 1);
    WriteCall("a.zyr", 3600, 2);
    settings_.mailCommand = mailtest::FakeMailProgram(tree_.Root(), 0);
    MakePage();
    page_->Logic().RunQuery(page_->Logic().Query());
    ASSERT_EQ(page_->Logic().RowCount(), 2u); // b, a

    struct Case
    {
        const char* name;
        int button;
        std::vector<int> rows;
        std::string names;           // content type and file name of each attachment
        std::vector<fs::path> files; // what each attachment holds; none: the WAV it names
        std::string handedLine;
    };
    const Case cases[] = {
        {"e-mail as WAV", P::kMailWav, {1}, "audio/wav a.zyr.wav\n", {}, "Mail with 1 attachment(s) handed"},
        {"e-mail in the recording format",
         P::kMailZyr,
         {0, 1},
         "application/octet-stream b.zyr\napplication/octet-stream a.zyr\n",
         {calls_ / "b.zyr", calls_ / "a.zyr"},
         "Mail with 2 attachment(s) handed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree_ / "mail");
        fs::create_directories(tree_ / "mail");
        SelectRows(c.rows);
        ASSERT_TRUE(page_->Button(c.button)->isEnabled());
        page_->Button(c.button)->click();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(tree_ / "mail/args"); }));

        const std::vector<std::string> args = mailtest::MailArgs(tree_.Root());
        const size_t attachments = c.files.empty() ? 1 : c.files.size();
        ASSERT_EQ(args.size(), 4 + 2 * attachments);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
                  (std::vector<std::string>{"--subject", "My Recorded Calls", "--body",
                                            RecordingExport::MailNote()}));
        mailtest::ReadMessageInPython(tree_.Root());
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/subject"), "My Recorded Calls");
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/body"), RecordingExport::MailNote());
        EXPECT_EQ(TempTree::ReadAll(tree_ / "mail/parts/names"), c.names);
        for (size_t i = 0; i < attachments; ++i) {
            EXPECT_EQ(args[4 + 2 * i], "--attach");
            const fs::path file = c.files.empty() ? fs::path(args[5 + 2 * i]) : c.files[i];
            EXPECT_EQ(args[5 + 2 * i], file.string());
            EXPECT_EQ(TempTree::ReadAll(tree_ / ("mail/parts/attachment-" + std::to_string(i))),
                      TempTree::ReadAll(file));
        }
        if (c.files.empty()) {
            const fs::path wav = args[5];
            EXPECT_EQ(wav.parent_path().parent_path(), tmp) << "a private folder of the temporary folder";
            EXPECT_EQ(tooltest::ReadBytes(wav.string()).size(), 48u + 50 * 65) << "two seconds of GSM 6.10";
        }
        // Taken before the next button: the hand-off's end writes into the recording.
        EXPECT_TRUE(WaitUntil([&] { return AppLogText().find(c.handedLine) != std::string::npos; }));
    }
    EXPECT_TRUE(WaitUntil([&] {
        return LogOf((calls_ / "a.zyr").string()).find("handed to the mail program") != std::string::npos;
    }));
    EXPECT_EQ(LogOf((calls_ / "b.zyr").string()).find("handed to the mail program"), std::string::npos)
        << "mail in the recording format leaves the recordings alone";
}

// A recording another program holds locked (our programs' OFD lock, or flock as others
// take it): a click on its Caller ID cell, and Annotate, say so at once and open neither the
// editor nor the comment dialog (which would take text only to drop it).
TEST_F(PageWidget, ARecordingAnotherProgramHoldsLocked_SaysSoBeforeAnyEditorOrDialogOpens)
{
    WriteCall("a.zyr", 60, 1);
    MakePage();
    page_->Logic().RunQuery(page_->Logic().Query());
    ASSERT_EQ(page_->Logic().RowCount(), 1u);
    SelectRows({0});
    ASSERT_TRUE(WaitUntil([&] { return page_->Logic().Current() != nullptr; }));
    ModalAnswers answers;
    std::vector<QString> said;
    answers.answerBox = [&said](QMessageBox& box) {
        if (said.empty())
            zyr::ui::SaveScreenshot(box, "player-recording-in-use");
        said.push_back(box.text());
        box.buttons().front()->click();
    };
    for (const LockingProcess::Kind kind : {LockingProcess::kOfd, LockingProcess::kFlock}) {
        SCOPED_TRACE(kind == LockingProcess::kOfd ? "OFD lock" : "flock");
        said.clear();
        LockingProcess other((calls_ / "a.zyr").string(), kind);
        ASSERT_TRUE(other.Locked());
        PressOnCell(0, 3);
        ASSERT_TRUE(WaitUntil([&] { return said.size() == 1; }));
        EXPECT_EQ(page_->List().findChild<QLineEdit*>(), nullptr) << "the editor opened";
        dialogs_.shownComment = "(not shown)";
        page_->Button(P::kAnnotate)->click();
        ASSERT_TRUE(WaitUntil([&] { return said.size() == 2; }));
        EXPECT_EQ(dialogs_.shownComment, "(not shown)") << "the comment dialog opened";
        for (const QString& text : said)
            EXPECT_EQ(text, P::kInUseError);
    }
}

// The mail program may stay open with the user's compose window for as long as they write:
// the page goes on at once (a click on another row opens that recording meanwhile), and
// only a program that fails says so, in a message box that names the failure.
TEST_F(PageWidget, MailButton_LeavesThePageLiveWhileTheMailProgramRuns_AndSaysOnlyARealFailure)
{
    EnvScope tmpdir("TMPDIR", (tree_ / "tmp").string());
    fs::create_directories(tree_ / "tmp");
    WriteCall("b.zyr", 60, 1);
    WriteCall("a.zyr", 3600, 2);
    MakePage();
    page_->Logic().RunQuery(page_->Logic().Query());
    ASSERT_EQ(page_->Logic().RowCount(), 2u); // b, a
    ModalAnswers answers;
    std::vector<QString> said;
    answers.answerBox = [&](QMessageBox& box) {
        said.push_back(box.text());
        if (said.size() == 1)
            zyr::ui::SaveScreenshot(box, "player-mail-failed");
        box.buttons().front()->click();
    };
    struct Case
    {
        const char* name;
        int status;
        bool failed;
    };
    for (const Case c : {Case{"stays open, ends well", 0, false}, Case{"stays open, then fails", 5, true}}) {
        SCOPED_TRACE(c.name);
        said.clear();
        fs::remove_all(tree_ / "mail");
        page_ = nullptr;
        settings_.mailCommand = mailtest::FakeMailProgram(tree_.Root(), c.status, true);
        MakePage();
        page_->Logic().RunQuery(page_->Logic().Query());
        SelectRows({0});
        page_->Button(P::kMailZyr)->click();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(tree_ / "mail/args"); }));
        SelectRows({1});
        ASSERT_TRUE(WaitUntil([&] {
            return page_->Logic().Current() &&
                   page_->Logic().Current()->GetPath() == (calls_ / "a.zyr").string();
        })) << "the page answers while the mail program runs";
        TempTree::WriteAll(tree_ / "mail/release", "");
        if (c.failed) {
            ASSERT_TRUE(WaitUntil([&] { return !said.empty(); }));
            ASSERT_EQ(said.size(), 1u);
            EXPECT_TRUE(said[0].contains("ended with status 5")) << said[0].toStdString();
        } else {
            // Its end is looked at by the same timer that would say a failure.
            EXPECT_TRUE(WaitUntil([&] {
                return AppLogText().find("Mail with 1 attachment(s) handed to the mail program.") !=
                       std::string::npos;
            }));
            EXPECT_TRUE(said.empty());
        }
    }
}

// Copy in the recording format of two rows: the folder picker chooses where; the copies are
// byte-identical, and a file already there is replaced only when the user says so.
TEST_F(PageWidget, CopyButton_CopiesIntoThePickedFolder_AndAsksBeforeReplacing)
{
    WriteCall("b.zyr", 60, 1);
    WriteCall("a.zyr", 3600, 2);
    const fs::path out = tree_ / "home/out";
    TempTree::WriteAll(out / "a.zyr", "someone else's file");
    MakePage();
    page_->Logic().RunQuery(page_->Logic().Query());
    ASSERT_EQ(page_->Logic().RowCount(), 2u);
    SelectRows({0, 1});

    ModalAnswers answers;
    answers.pickFolder = [](FolderPickerDialog& picker) {
        QTreeWidgetItem* item = picker.FindItem({"Home", "out"});
        ASSERT_TRUE(item);
        picker.Tree().setCurrentItem(item);
        picker.OkButton().click();
    };
    const std::pair<QMessageBox::StandardButton, std::string> runs[] = {
        {QMessageBox::No, "someone else's file"},
        {QMessageBox::Yes, TempTree::ReadAll(calls_ / "a.zyr")},
    };
    for (const auto& [answer, kept] : runs) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "replace" : "keep");
        std::vector<QString> asked;
        answers.answerBox = [&asked, answer = answer](QMessageBox& box) {
            asked.push_back(box.text());
            box.button(answer)->click();
        };
        page_->Button(P::kExportZyr)->click();
        EXPECT_EQ(asked, std::vector<QString>{
                             QString::fromStdString("The file '" + (out / "a.zyr").string() +
                                                    "' already exists.\nDo you want to replace it?")});
        EXPECT_EQ(TempTree::ReadAll(out / "b.zyr"), TempTree::ReadAll(calls_ / "b.zyr"));
        EXPECT_EQ(TempTree::ReadAll(out / "a.zyr"), kept);
        fs::remove(out / "b.zyr");
    }
}

// A click on the Caller ID cell of a recording the user may not change says why at once and
// opens no editor, which would take the text typed only to drop it (in a child process that
// sees the recordings through a read-only mount).
TEST_F(PageWidget, AClickOnTheCallerIdOfARecordingThatCannotBeChanged_SaysSoAndOpensNoEditor)
{
    WriteCall("a.zyr", 60, 1);
    MakePage();
    page_->Logic().RunQuery(page_->Logic().Query());
    ASSERT_EQ(page_->Logic().RowCount(), 1u);
    const int code = romount::RunWithReadOnlyFolder(calls_, [this] {
        ModalAnswers answers;
        std::vector<QString> said;
        answers.answerBox = [&said](QMessageBox& box) {
            said.push_back(box.text());
            box.buttons().front()->click();
        };
        PressOnCell(0, 3);
        QApplication::processEvents();
        const bool editor = page_->List().findChild<QLineEdit*>() != nullptr;
        const bool told = said == std::vector<QString>{P::kReadOnlyError};
        return (editor ? 1 : 0) | (told ? 0 : 2);
    });
    if (code == romount::kCannotMount)
        GTEST_SKIP()
            << "no mount namespace can be made here (neither root nor a user namespace; as root, a chroot)";
    EXPECT_EQ(code, 0) << "1: the editor opened, 2: the refusal was not said, 3: both";
}
