#pragma once
// A yes/no question whose "Yes" button counts down from 10 and answers by itself when the
// count reaches 1, nine seconds after the box appeared.
#include <string>

#include "common/DialogLogic.h"

class CMessageBoxDlg : public DialogLogic
{
public:
    enum Control { IDOK = 1, IDCANCEL = 2, kMessage = 187 };
    static constexpr int kCountdownTimer = 1;

    explicit CMessageBoxDlg(DialogTimers* timers = nullptr);

    void SetMessage(const std::string& message) { message_ = message; }
    const std::string& Message() const { return message_; }
    int Countdown() const { return countdown_; }

    void OnInitDialog();
    void OnTimer(int id);
    void OnYes();
    void OnNo();

private:
    std::string message_;
    int countdown_ = 10;
};
