#include "recorder/HeadlessFrame.h"

#include "common/QVLogger.h"
#include "platform/PipeClient.h"
#include "platform/Process.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}

} // namespace

HeadlessFrame::HeadlessFrame(MessageLoop& loop, CRecordManager& manager) : loop_(loop), manager_(manager)
{
    notifier_ = std::thread(&HeadlessFrame::NotifyLoop, this);
}

HeadlessFrame::~HeadlessFrame()
{
    StopNotifier();
}

void HeadlessFrame::Create()
{
    manager_.Init(this, 1);
    firstStateTimer_ = loop_.StartTimer(30000, [this] {
        loop_.StopTimer(firstStateTimer_);
        OnSetState(manager_.GetLastState());
    });
    AppLog().Printf("ZyRecorder runs without a display; its state is reported here.\n");
}

void HeadlessFrame::PostState(int code, int /*arg*/)
{
    loop_.Post([this, code] { OnSetState(code); });
}

void HeadlessFrame::PostSavedFile(const std::string& path)
{
    AppLog().Printf("Recording saved: %s\n", path.c_str());
    if (!S().Flag(Setting::PlayerExists) || path.empty())
        return;
    std::lock_guard<std::mutex> g(notifyLock_);
    toAnnounce_.push_back(path);
    notifyWake_.notify_one();
}

void HeadlessFrame::SendTransferError()
{
    AppLog().Printf("Failed to transfer call files\n");
}

int HeadlessFrame::StartTimer(int periodMs, std::function<void()> onTick)
{
    return loop_.StartTimer(periodMs, std::move(onTick));
}

void HeadlessFrame::StopTimer(int id)
{
    loop_.StopTimer(id);
}

void HeadlessFrame::LogState(const char* name, int code) const
{
    // Without a tray the log is where the user sees the state, so it is always written.
    AppLog().Printf("CMainFrame::OnSetState %s, NewState=%d, OldState=%d\n", name, code, lastState_);
}

void HeadlessFrame::OnSetState(int code)
{
    if (code == lastState_) {
        if (code == -103)
            LogState(StateName(code), code);
        return;
    }
    if (code != -107)
        LogState(StateName(code), code);
    if (IsDeviceError(code))
        OnError(code);
    switch (code) {
    case 0:
        errorArmed_ = true;
        manager_.EnableCapture(true);
        if (S().Flag(Setting::WindowAtStart))
            StartPlayer();
        break;
    case -6:
        manager_.EnableCapture(true);
        break;
    case -100:
        if (errorArmed_)
            AppLog().Printf("%s\n", manager_.GetStatusText().c_str());
        errorArmed_ = false;
        break;
    case -101:
    case -102:
        manager_.MarkNotRecording();
        break;
    case -107:
        AppLog().Printf("%s\n", manager_.GetStatusText().c_str());
        break;
    default:
        break;
    }
    lastState_ = code == -101 ? -103 : code;
}

void HeadlessFrame::OnError(int code)
{
    manager_.SetInCall(false);
    manager_.SetCallType(0);
    manager_.EnableCapture(false);
    manager_.PostState(-7);
    if (!errorArmed_)
        return;
    errorArmed_ = false;
    AppLog().Printf("Device error %d: reloading the capture plug-in\n", code);
    if (CRecordEngineMultiZYR* engine = manager_.Engine())
        engine->ReloadPlugin();
}

void HeadlessFrame::StartPlayer()
{
    const std::string player = S().GetPlayerPath();
    if (player.empty())
        return;
    // Players started earlier that have ended are reaped here, so none lingers as a zombie.
    std::erase_if(players_, [](platform::Process& p) { return p.Wait(0).has_value(); });
    int error = 0;
    platform::Process started = platform::Process::Spawn(player, {}, {}, &error);
    if (started.Valid())
        players_.push_back(std::move(started));
    else
        AppLog().Printf("Unable to launch the player application (%d)\n", error);
}

void HeadlessFrame::StopNotifier()
{
    {
        std::lock_guard<std::mutex> g(notifyLock_);
        notifyStop_ = true;
        notifyWake_.notify_one();
    }
    if (notifier_.joinable())
        notifier_.join();
}

void HeadlessFrame::NotifyLoop()
{
    std::unique_lock<std::mutex> g(notifyLock_);
    for (;;) {
        notifyWake_.wait(g, [this] { return notifyStop_ || !toAnnounce_.empty(); });
        if (toAnnounce_.empty())
            return;
        std::string path = std::move(toAnnounce_.front());
        toAnnounce_.pop_front();
        g.unlock();
        AnnounceToPlayer(path);
        g.lock();
    }
}

void HeadlessFrame::AnnounceToPlayer(const std::string& path)
{
    platform::CQVPipe pipe;
    if (!pipe.IsConnected())
        return;
    pipe.Send(platform::PipeFrame::OpenRecording(path));
    std::vector<uint8_t> reply(platform::CQVPipe::kBufferSize);
    pipe.Receive(reply.data(), 10); // the answer changes nothing here
}
