/*
 * Runs the phone page: each Load writes the setup-pass settings, points the global g_phonePage at
 * this page and opens the plug-in with OnMPEvent as its callback. Phone events from the plug-in
 * thread only queue ports under queueLock_; DrainEvents, on the user-interface thread, empties the
 * queue and reads each port's texts into rows. Save and OnCancel stop a running session and close
 * the plug-in; Save then writes the final pass for the selected phone. Write failures are logged
 * and recorded once in the wizard state.
 */
#include "setup/TerminalPPage.h"

#include <algorithm>
#include <atomic>

#include "capture/MultiZyR.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"

namespace zyrsetup {

namespace {

// The page the plug-in's callback reaches; set while the plug-in is open on that page.
std::atomic<TerminalPPage*> g_phonePage{nullptr};

bool IsPhoneEvent(int event)
{
    return event == EVENT_ADDRESS || event == EVENT_URI || event == EVENT_CODEC || event == EVENT_VLAN ||
           event == EVENT_MAC;
}

} // namespace

// The global is cleared only if it still points at this page, so a page created later is left
// reachable.
TerminalPPage::~TerminalPPage()
{
    ClosePlugin();
    TerminalPPage* self = this;
    g_phonePage.compare_exchange_strong(self, nullptr);
}

void TerminalPPage::Load()
{
    // A failed write is recorded, but the plug-in is still opened so the page works as far as it
    // can.
    XMLSettings doc = SetupPassDocument(State());
    if (std::string cause = WritePluginSettings(State().settingsPath, doc); !cause.empty())
        Fail(cause);
    {
        // Cleared before the page is published, so ports queued in an earlier activation are
        // dropped.
        std::lock_guard<std::mutex> hold(queueLock_);
        queued_.clear();
    }
    // Published before Open, so events arriving as soon as the plug-in opens already find this
    // page.
    g_phonePage.store(this);
    State().plugin.Open();
    State().plugin.SetCallback(&TerminalPPage::OnMPEvent);
    open_ = true;
    rows_.clear();
    selection_.Clear();
    UpdateControls();
    ControlsChanged();
}

void TerminalPPage::Save()
{
    // A running session is stopped while the plug-in is still open.
    if (session_)
        OnRecordSession();
    ClosePlugin();
    const auto chosen = selection_.First();
    // Without a chosen phone no final pass is written and the setup-pass file stays.
    if (!chosen)
        return;
    const Row& row = rows_[static_cast<size_t>(*chosen)];
    PhoneRow phone{row.text[kExtension], row.text[kIPAddress], row.text[kMACAddress], row.text[kVLAN]};
    XMLSettings doc = FinalPassDocument(State(), phone);
    if (std::string cause = WritePluginSettings(State().settingsPath, doc); !cause.empty())
        Fail(cause);
}

int TerminalPPage::GetButtons() const
{
    return !rows_.empty() && selection_.ExactlyOne() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK;
}

void TerminalPPage::OnCancel()
{
    if (session_)
        OnRecordSession();
    ClosePlugin();
}

void TerminalPPage::OnRecordSession()
{
    PluginApi& plugin = State().plugin;
    if (!session_) {
        // Monitoring starts before pcap recording, and on stop they are undone in reverse order.
        plugin.ControlMonitor(kVoIPSerial, 1);
        plugin.DeviceCtrl(kVoIPSerial, VOIP_CMD_ENABLE_PCAPFILE, "true");
    } else {
        plugin.DeviceCtrl(kVoIPSerial, VOIP_CMD_ENABLE_PCAPFILE, "false");
        plugin.ControlMonitor(kVoIPSerial, 0);
    }
    session_ = !session_;
}

void TerminalPPage::UpdateControls()
{
    std::vector<std::vector<std::string>> rows;
    for (const Row& row : rows_)
        rows.emplace_back(std::begin(row.text), std::end(row.text));
    controls_.SetRows(kTerminalList, std::move(rows));
    controls_.SetSelected(kTerminalList, selection_.Rows());
}

void TerminalPPage::Select(const std::set<int>& rows)
{
    selection_.Set(rows, rows_.size());
    UpdateControls();
    ControlsChanged();
}

void TerminalPPage::OnMPEvent(int port, int event, int)
{
    if (!IsPhoneEvent(event))
        return;
    if (TerminalPPage* page = g_phonePage.load())
        page->Queue(port);
}

void TerminalPPage::Queue(int port)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        // A port already waiting is not queued twice; its texts are read once when drained.
        if (std::find(queued_.begin(), queued_.end(), port) != queued_.end())
            return;
        first = queued_.empty();
        queued_.push_back(port);
    }
    // Wake fires only when the queue goes from empty to filled, one wake per batch, and outside
    // the lock, since DrainEvents takes the same lock.
    if (first && wake_)
        wake_();
}

void TerminalPPage::DrainEvents()
{
    std::vector<int> ports;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        // The swap empties the queue under the lock; the plug-in is then asked for texts with the
        // lock released.
        ports.swap(queued_);
    }
    // Ports drained after ClosePlugin are discarded, so a closed plug-in is never queried.
    if (!open_ || ports.empty())
        return;
    for (int port : ports)
        UpdateTerminal(port);
    UpdateControls();
    ControlsChanged();
}

void TerminalPPage::UpdateTerminal(int port)
{
    // A port not listed yet gets a new row at the end; a known port's row is overwritten in place.
    auto row = std::find_if(rows_.begin(), rows_.end(), [port](const Row& r) { return r.port == port; });
    if (row == rows_.end()) {
        rows_.push_back(Row{port, {}});
        row = rows_.end() - 1;
    }
    for (int c = 0; c < kColumnCount; ++c)
        row->text[c] = QVSysUtils::NarrowToWide(State().plugin.GetCallInfo(port, kColumnItem[c]));
}

void TerminalPPage::ClosePlugin()
{
    if (!open_)
        return;
    // The callback is cleared after Close, so no event reaches the page once it is closed.
    State().plugin.Close();
    State().plugin.SetCallback(nullptr);
    open_ = false;
}

void TerminalPPage::Fail(const std::string& cause)
{
    AppLog().Printf("ZyRSetup - *** ERROR *** The plug-in's settings were not saved: %s\n", cause.c_str());
    // Only the first failure is kept; later ones are logged only.
    if (!State().failure)
        State().failure = WizardFailure{kSaveFailedMessage, cause, 2};
}

} // namespace zyrsetup
