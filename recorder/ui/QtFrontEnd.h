#pragma once
// The recorder's windows on Qt: used where there is a display (and a tray, unless the
// tray is hidden); the first-run question; the tray frame's event loop.
#include <memory>
#include <mutex>

#include "recorder/RecorderFrontEnd.h"

class QApplication;
class TrayFrame;

class QtFrontEnd : public RecorderFrontEnd
{
public:
    QtFrontEnd(int& argc, char** argv);
    ~QtFrontEnd() override;

    bool Available(const CSettings& settings) override;
    bool ChooseDefaults(CSettings& settings, QuitHook& quit) override;
    int Run(CRecordManager& manager, CSettings& settings, QuitHook& quit,
            const std::function<void()>& endInPlace) override;
    void Activate() override;

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
    void PostActivate(); // the caller holds frameLock_ and frame_ is set

    std::mutex frameLock_;
    TrayFrame* frame_ = nullptr;   // while Run runs
    bool activatePending_ = false; // a second start came before Run
};
