/*
 * Runs the countdown question: the Yes label shows the count, a one-second timer lowers it, and
 * either button, or the count reaching 1, ends the dialog.
 */
#include "recorder/MessageBoxDlg.h"

#include "recorder/RecorderStrings.h"

CMessageBoxDlg::CMessageBoxDlg(DialogTimers* timers) : DialogLogic(timers)
{
    controls_.SetText(IDOK, FormatText(text::kYesCountdown, countdown_));
    controls_.SetText(IDCANCEL, "No");
}

void CMessageBoxDlg::OnInitDialog()
{
    Opened();
    controls_.SetText(kMessage, message_);
    StartTimer(kCountdownTimer, 1000);
}

void CMessageBoxDlg::OnTimer(int id)
{
    if (!IsOpen())
        return;
    if (id == kCountdownTimer) {
        --countdown_;
        controls_.SetText(IDOK, FormatText(text::kYesCountdown, countdown_));
    }
    // Starting from 10, the count reaches 1 after nine ticks.
    if (countdown_ == 1) {
        StopTimer(kCountdownTimer);
        End(kIdOk);
    }
}

void CMessageBoxDlg::OnYes()
{
    StopTimer(kCountdownTimer);
    End(kIdOk);
}

void CMessageBoxDlg::OnNo()
{
    StopTimer(kCountdownTimer);
    End(kIdCancel);
}
