#pragma once
// What the recorder's windows ask of the program around them: moving a recording to the
// trash, the transfer thread, the countdown question and message boxes. The Qt program
// implements it; the window tests use a recording stand-in.
#include <functional>
#include <string>

class WindowServices
{
public:
    virtual ~WindowServices() = default;
    // Moves a recording to the trash; false with a reason when it could not be moved.
    virtual bool MoveToTrash(const std::string& path, std::string& error) = 0;
    // Starts the transfer of finished recordings unless it runs.
    virtual void StartTransfer() = 0;
    // The countdown question ("Yes" answers itself), above the window that asks; returns at
    // once and calls `answer` with kIdOk or kIdCancel. No answer comes when the asking window
    // closes first.
    virtual void AskWithCountdown(const std::string& message, std::function<void(int)> answer) = 0;
    // Message boxes above the window the user acts in; they return at once.
    virtual void ShowError(const std::string& message) = 0;
    virtual void ShowWarning(const std::string& message) = 0;
};
