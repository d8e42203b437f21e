#pragma once
// The Playback page's progress window: a caption, a status line (plain text, so a path
// with "%" or markup shows as it is) and a bar that follows a count or, without one, runs
// as an indeterminate bar. ProgressWindowUpdate drives it.
#include <QDialog>

#include "player/ProgressUpdate.h"

class QLabel;
class QProgressBar;

class ProgressWindow : public QDialog, public ProgressView
{
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    void SetCaption(const std::string& text) override;
    void SetStatus(const std::string& plainText) override;
    void SetRange(int32_t low, int32_t high) override;
    void SetPosition(int32_t position) override;
    void SetMarquee(bool on) override;
    bool IsShown() const override { return isVisible(); }
    void ShowWithoutActivating() override;
    void Show() override;
    void PumpMessages() override;

    QLabel& Status() { return *status_; }
    QProgressBar& Bar() { return *bar_; }

private:
    QLabel* status_;
    QProgressBar* bar_;
    int32_t low_ = 0, high_ = 100;
};
