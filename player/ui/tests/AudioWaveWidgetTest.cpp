// The waveform window offscreen: what it paints for a recording with bookmarks, cursor,
// play marker and selection, and the mouse reaching the control through Qt's events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <cmath>
#include <vector>

#include "player/AudioWaveCtrl.h"
#include "player/ui/AudioWaveWidget.h"
#include "ui/Screenshot.h"

namespace {

// The test's own application, gone at its end like every other test's in this program: a
// second QApplication beside a leftover one leaves Qt's widget bookkeeping half torn down.
class TestApp
{
    // argc_ and argv_ are declared before app_ so they exist first; QApplication keeps references
    // to them for its whole life.
    int argc_ = 1;
    char name_[16] = "player_ui_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication app_{argc_, argv_};
};

void Mouse(QWidget& w, QEvent::Type type, int x, int y)
{
    const QPointF at(x, y);
    // A release holds no button and a move drags with the left button held; press, release and
    // double click name the left button.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
    // sendEvent delivers the event at once, so the control has reacted by the time this returns.
    QApplication::sendEvent(&w, &event);
}

// A 2-second 440 Hz tone that fades in, as the page would hand it over.
std::vector<std::int16_t> Tone()
{
    // 16000 samples at the 8000 Hz the sine assumes make two seconds. The amplitude grows linearly
    // from 0 to just under 30000, inside the int16 range.
    std::vector<std::int16_t> s(16000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(
            std::lround(30000.0 * i / s.size() * std::sin(i * 2 * M_PI * 440 / 8000)));
    return s;
}

// The colours the Playback page sets.
void PageColours(player::AudioWaveCtrl& ctrl)
{
    ctrl.SetBackgroundColour(0x101010);
    ctrl.SetWaveColour(0x0000FF);
    ctrl.SetBookmarkWaveColour(0x00FFFF);
    ctrl.SetBookmarkColour(0x00FFFF);
    ctrl.SetMarkerColour(0xFFFFFF);
    ctrl.SetSpareColour(0x202020);
}

} // namespace

TEST(AudioWaveWidgetTest, PaintsWaveformBookmarksCursorMarkerAndSelection)
{
    TestApp app;
    player::AudioWaveCtrl ctrl;
    AudioWaveWidget widget(ctrl);
    // 400 pixels over 16000 samples make 40 samples a pixel: sample 2000 falls at x 50, 4000 at
    // 100, 8000 at 200 and 12000 at 300.
    widget.resize(400, 100);
    widget.show();
    PageColours(ctrl);
    const auto tone = Tone();
    ctrl.SetSamples(tone.data(), tone.size());
    ctrl.SetBookmarks({{"greeting", 4000, 8000}});
    ctrl.SetCursor(12000);
    ctrl.OnTimer(player::AudioWaveCtrl::kBlinkTimer); // cursor on
    ctrl.SetMarkerMode(2);
    ctrl.SetMarker(2000);
    ctrl.SetSelection(10000, 11000);
    // grab renders the widget now, so the image reflects every setting above.
    const QImage image = widget.grab().toImage();
    zyr::ui::SaveScreenshot(widget, "player_waveform");

    EXPECT_EQ(image.pixelColor(5, 2), QColor(0x10, 0x10, 0x10)) << "background";
    EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::white)) << "play marker at sample 2000";
    EXPECT_EQ(image.pixelColor(100, 20), QColor(Qt::yellow)) << "bookmark bracket at sample 4000";
    EXPECT_EQ(image.pixelColor(200, 20), QColor(Qt::yellow)) << "bookmark bracket at sample 8000";
    EXPECT_EQ(image.pixelColor(300, 20), QColor(0, 0, 0x80)) << "cursor, dark blue";
    // The selection [250, 275) inverts the background.
    EXPECT_EQ(image.pixelColor(260, 2), QColor(0xEF, 0xEF, 0xEF));
    // Counts waveform pixels in rows 10 to 89. Yellow counts only strictly between the bookmark's
    // brackets at 100 and 200, so the brackets themselves are left out.
    int red = 0, yellowWave = 0;
    for (int x = 0; x < 400; ++x)
        for (int y = 10; y < 90; ++y) {
            const QColor c = image.pixelColor(x, y);
            red += c == QColor(Qt::red);
            yellowWave += c == QColor(Qt::yellow) && x > 101 && x < 199;
        }
    EXPECT_GT(red, 100) << "the waveform outside the bookmark";
    EXPECT_GT(yellowWave, 100) << "the waveform inside the bookmark";
}

TEST(AudioWaveWidgetTest, MouseDragSelects_DoubleClickPicksTheBookmark_MarkerColourKeepsTheLayer)
{
    TestApp app;
    player::AudioWaveCtrl ctrl;
    AudioWaveWidget widget(ctrl);
    widget.resize(400, 100);
    widget.show();
    const auto tone = Tone();
    ctrl.SetSamples(tone.data(), tone.size());
    ctrl.SetBookmarks({{"b", 4000, 8000}});
    // Press at x 300 (sample 12000) and drag to 250 (sample 10000): the selection runs from the
    // lower sample to the higher one, and the cursor stays where the press was.
    Mouse(widget, QEvent::MouseButtonPress, 300, 50);
    Mouse(widget, QEvent::MouseMove, 250, 50);
    Mouse(widget, QEvent::MouseButtonRelease, 250, 50);
    EXPECT_EQ(ctrl.Selection().start, 10000);
    EXPECT_EQ(ctrl.Selection().end, 12000);
    EXPECT_EQ(ctrl.Cursor(), 12000);

    Mouse(widget, QEvent::MouseButtonPress, 150, 50);
    Mouse(widget, QEvent::MouseButtonRelease, 150, 50);
    // x 150 is sample 6000, inside the bookmark 4000..8000, so the double click selects the whole
    // bookmark.
    Mouse(widget, QEvent::MouseButtonDblClick, 150, 50);
    Mouse(widget, QEvent::MouseButtonRelease, 150, 50);
    EXPECT_EQ(ctrl.Selection().start, 4000);
    EXPECT_EQ(ctrl.Selection().end, 8000);
    EXPECT_EQ(ctrl.Cursor(), 4000);

    // The first grab renders the layer, so the count below is taken with the layer up to date.
    widget.grab();
    const int renders = widget.RenderCount();
    ctrl.SetMarkerColour(0x00FF00);
    widget.grab();
    // A marker colour change repaints without rendering the layer again, while a wave colour
    // change renders it once.
    EXPECT_EQ(widget.RenderCount(), renders);
    ctrl.SetWaveColour(0x00FF00);
    widget.grab();
    EXPECT_EQ(widget.RenderCount(), renders + 1);
}
