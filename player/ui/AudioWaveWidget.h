#pragma once
// The Qt window of the waveform control: it shows an AudioWaveCtrl, which holds the whole
// behaviour, and forwards the mouse, Escape, its size and the blink timer to it. Drawing is
// double-buffered in two images, as the control expects: the rendered layer (background,
// waveform, bookmark brackets) is drawn again only when the control marks it stale; each
// paint copies it and draws the cursor, the play marker and the selection on top.
//
// The control outlives the widget or is detached from it first; the widget detaches itself
// when it is destroyed.
#include <QBasicTimer>
#include <QImage>
#include <QWidget>

#include "player/AudioWaveCtrl.h"

class AudioWaveWidget : public QWidget, public player::AudioWaveView
{
    Q_OBJECT
public:
    explicit AudioWaveWidget(player::AudioWaveCtrl& ctrl, QWidget* parent = nullptr);
    ~AudioWaveWidget() override;

    player::AudioWaveCtrl& Ctrl() { return ctrl_; }
    // How often the rendered layer was drawn again; tests read it.
    int RenderCount() const { return renders_; }
    QSize sizeHint() const override { return QSize(640, 120); }

    // AudioWaveView
    void Redraw() override;
    void SetMouseCapture(bool on) override;
    void StartBlinkTimer(int periodMs) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    player::AudioWaveCtrl& ctrl_;
    QImage static_;
    QImage composite_;
    QBasicTimer blink_;
    int renders_ = 0;
};
