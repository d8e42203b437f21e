/*
 * Adapts a player::AudioWaveCtrl to a Qt widget. The widget registers itself as the control's view
 * and forwards size, mouse, Escape and blink-timer events to it. It paints through QtWaveCanvas,
 * which turns the control's pen, line, fill and invert calls into QPainter operations. static_ is
 * redrawn only when the control reports NeedsRender; it is then copied into composite_, the
 * overlays are drawn on top at every paint, and only the exposed part goes to the screen. Both
 * images are reallocated on each resize, and again at paint time if their size no longer matches
 * the widget.
 */
#include "player/ui/AudioWaveWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <vector>

namespace {

// Red is the low byte, green the next and blue the third, so 0x0000FF gives pure red.
QColor ToQColor(player::Colour c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The control's drawing steps on a QPainter.
class QtWaveCanvas final : public player::AudioWaveCanvas
{
public:
    QtWaveCanvas(QPainter& painter, const player::AudioWaveCtrl& ctrl) : painter_(painter), ctrl_(ctrl)
    {
        painter_.setRenderHint(QPainter::Antialiasing, false);
    }
    player::WavePen SelectPen(player::WavePen pen) override
    {
        // Returns the pen that was selected before, so the caller can put it back; the colour and
        // width for the new pen come from the control.
        const player::WavePen previous = pen_;
        pen_ = pen;
        QPen qpen(ToQColor(ctrl_.GetColour(pen)));
        const int width = ctrl_.GetPenWidth(pen);
        // A width of 1 becomes Qt's cosmetic zero-width pen, which draws one pixel wide whatever
        // the transform; other widths are kept.
        qpen.setWidth(width == 1 ? 0 : width);
        painter_.setPen(qpen);
        return previous;
    }
    // MoveTo only records a start point. LineTo draws from it and moves it to the end, so
    // consecutive LineTo calls form a polyline.
    void MoveTo(int x, int y) override { at_ = QPoint(x, y); }
    void LineTo(int x, int y) override
    {
        painter_.drawLine(at_, QPoint(x, y));
        at_ = QPoint(x, y);
    }
    void FillBackground(int width, int height) override
    {
        painter_.fillRect(0, 0, width, height, ToQColor(ctrl_.GetBackgroundColour()));
    }
    void InvertRect(int left, int top, int right, int bottom) override
    {
        painter_.save();
        // XOR with white flips every pixel's bits, so inverting the same rectangle twice restores
        // it.
        painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        // right and bottom are exclusive, while a QRect built from two points includes both
        // corners; hence the -1, e.g. left 10 and right 20 cover columns 10 to 19.
        painter_.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), Qt::white);
        painter_.restore();
    }
    void SaveState() override
    {
        // The logical pen is pushed alongside the painter state, so RestoreState returns both
        // together; an unmatched RestoreState leaves pen_ unchanged.
        saved_.push_back(pen_);
        painter_.save();
    }
    void RestoreState() override
    {
        painter_.restore();
        if (!saved_.empty()) {
            pen_ = saved_.back();
            saved_.pop_back();
        }
    }

private:
    QPainter& painter_;
    const player::AudioWaveCtrl& ctrl_;
    player::WavePen pen_ = player::WavePen::Waveform;
    std::vector<player::WavePen> saved_;
    QPoint at_;
};

} // namespace

AudioWaveWidget::AudioWaveWidget(player::AudioWaveCtrl& ctrl, QWidget* parent) : QWidget(parent), ctrl_(ctrl)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // the composite image covers everything: no erase
    // Mouse tracking delivers moves with no button held, so the control also sees hover positions.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Once attached, the control can call Redraw, SetMouseCapture and StartBlinkTimer; the
    // destructor detaches the widget, so the control is never left pointing at a destroyed widget.
    ctrl_.AttachView(this);
}

AudioWaveWidget::~AudioWaveWidget()
{
    ctrl_.AttachView(nullptr);
}

void AudioWaveWidget::Redraw()
{
    // repaint paints synchronously rather than scheduling a paint, so the control's new state is
    // on screen when Redraw returns.
    repaint();
}

void AudioWaveWidget::SetMouseCapture(bool)
{
    // Qt already sends every move and the release to the widget that took the press, even
    // outside it, until the button is released: an explicit grab adds nothing.
}

void AudioWaveWidget::StartBlinkTimer(int periodMs)
{
    // Calling start again restarts the timer with the new period; its ticks arrive in timerEvent
    // and are recognised by the timer id.
    blink_.start(periodMs, this);
}

void AudioWaveWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The fresh images hold no picture yet; OnSize gives the control the new size before the next
    // paint.
    static_ = QImage(size(), QImage::Format_RGB32);
    composite_ = QImage(size(), QImage::Format_RGB32);
    ctrl_.OnSize(width(), height());
}

void AudioWaveWidget::paintEvent(QPaintEvent* event)
{
    ctrl_.OnFirstPaint();
    // If a paint finds the images a different size from the widget, for example when no resize has
    // allocated them yet, they are rebuilt here just as resizeEvent would.
    if (static_.size() != size()) {
        static_ = QImage(size(), QImage::Format_RGB32);
        composite_ = QImage(size(), QImage::Format_RGB32);
        ctrl_.OnSize(width(), height());
    }
    // The static layer is rendered only when the control says it is stale. MarkRendered clears
    // that state, and renders_ counts each re-render.
    if (ctrl_.NeedsRender()) {
        QPainter painter(&static_);
        QtWaveCanvas canvas(painter, ctrl_);
        ctrl_.Render(canvas, width(), height());
        ctrl_.MarkRendered();
        ++renders_;
    }
    {
        // The scope ends the painter on composite_ before composite_ is copied to the screen.
        QPainter painter(&composite_);
        painter.drawImage(0, 0, static_);
        QtWaveCanvas canvas(painter, ctrl_);
        ctrl_.DrawOverlays(canvas, width(), height());
    }
    QPainter screen(this);
    screen.drawImage(event->rect(), composite_, event->rect());
}

void AudioWaveWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        ctrl_.OnLButtonDown(event->position().toPoint().x(), event->position().toPoint().y());
    QWidget::mousePressEvent(event);
}

void AudioWaveWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Every move is forwarded, with or without a button held, because tracking is on.
    ctrl_.OnMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void AudioWaveWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        ctrl_.OnLButtonUp(event->position().toPoint().x(), event->position().toPoint().y());
}

void AudioWaveWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt's default treats the second press as a press; the control wants only the double click.
    if (event->button() == Qt::LeftButton)
        ctrl_.OnLButtonDblClk(event->position().toPoint().x(), event->position().toPoint().y());
}

void AudioWaveWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Only a plain Escape cancels a drag; held modifiers count as flags.
        ctrl_.OnChar(27, event->modifiers() == Qt::NoModifier ? 0 : 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void AudioWaveWidget::timerEvent(QTimerEvent* event)
{
    // Only the blink timer's ticks reach the control, as kBlinkTimer; any other timer goes to
    // QWidget.
    if (event->timerId() == blink_.timerId())
        ctrl_.OnTimer(player::AudioWaveCtrl::kBlinkTimer);
    else
        QWidget::timerEvent(event);
}
