#pragma once
// What the recorder's windows ask of the program around them: moving a recording to the
// trash, the transfer thread, the countdown question and message boxes. The Qt program
// implements it; the window tests use a recording stand-in.
#include <string>

class WindowServices
{
public:
    virtual ~WindowServices() = default;
    // Moves a recording to the trash; false with a reason when it could not be moved.
    virtual bool MoveToTrash(const std::string& path, std::string& error) = 0;
    // Starts the transfer of finished recordings unless it runs.
    virtual void StartTransfer() = 0;
    // The countdown question ("Yes" answers itself); returns kIdOk or kIdCancel.
    virtual int AskWithCountdown(const std::string& message) = 0;
    virtual void ShowError(const std::string& message) = 0;
    virtual void ShowWarning(const std::string& message) = 0;
};
