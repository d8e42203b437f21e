// The Playback page as the user drives it, offscreen: the list filled by a query, the
// transport buttons, a bookmark from a waveform selection, the important mark, caller ID
// and comment typed into the list's cells, sorting by header clicks and deletion to the
// trash. The recordings' headers and activity logs are read back from the files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/CodecG711.h"
#include "common/QVLogger.h"
#include "player/AudioWaveCtrl.h"
#include "player/tests/CatalogueFixture.h"
#include "player/tests/PageFakes.h"
#include "player/ui/AudioWaveWidget.h"
#include "player/ui/CallDetailsCtrl.h"
#include "player/ui/PlaybackPage.h"
#include "ui/Screenshot.h"

namespace fs = std::filesystem;
using P = CPlaybackDlg;

namespace {

std::string LogOf(const std::string& path)
{
    ZyRFile f;
    if (!f.Open(path)) return "<cannot open>";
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
        const double v = 14000 * std::sin(2 * M_PI * 440 * t) * (0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * 0.1 * t)));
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
    QApplication::processEvents();  // the delegate commits and closes on a queued call
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor goes
    ASSERT_FALSE(list.findChild<QLineEdit*>());
}

}  // namespace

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
            EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            const int focus = list.selectionModel()->currentIndex().row();
            ASSERT_GE(focus, 0);
            EXPECT_EQ(logic.Entries()[focus], logic.Current());
        }
    }
    QMetaObject::invokeMethod(list.horizontalHeader(), "sectionClicked", Q_ARG(int, 4));
    EXPECT_EQ(list.model()->data(list.model()->index(0, 6)).toString(), "b.zyr");  // newest first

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
