#pragma once
// The phone page. Each activation writes the plug-in's settings in setup mode, opens the
// plug-in and lists every phone it reports, one row per plug-in port; leaving the page
// closes the plug-in and, with a phone chosen, writes the settings that record that phone.
//
// Threading: the plug-in calls OnMPEvent on its own thread, with its port lock held. That
// call only queues the port and, when the queue was empty, calls the wake function, which
// must hand over to the user-interface thread; there DrainEvents asks the plug-in for the
// port's texts and fills the rows. Everything but OnMPEvent runs on that one thread.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "setup/PluginSettingsFile.h"
#include "setup/PropertyPage.h"
#include "setup/RowSelection.h"

namespace zyrsetup {

class TerminalPPage : public PropertyPage
{
public:
    enum Column { kExtension, kIPAddress, kMACAddress, kVLAN, kEncoding, kColumnCount };
    // The plug-in's call information items of the columns.
    static constexpr int kColumnItem[kColumnCount] = {8, 7, 12, 11, 9};
    enum Control { kTerminalList = 1004 };
    struct Row
    {
        int port = 0;
        std::string text[kColumnCount];
    };

    explicit TerminalPPage(WizardState& state) : PropertyPage(133, state) {}
    ~TerminalPPage() override;

    void Save() override;
    void Load() override;
    int GetButtons() const override;
    void OnCancel() override;

    // The "Record Session" button.
    void OnRecordSession();
    bool SessionOn() const { return session_; }
    bool PluginOpen() const { return open_; }

    const std::vector<Row>& Rows() const { return rows_; }
    const RowSelection& Selection() const { return selection_; }
    void Select(const std::set<int>& rows);
    void UpdateControls() override;

    // Set before the page is first loaded; may be called on any thread.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // Fills the rows of the ports queued since the last call.
    void DrainEvents();

    // The plug-in's callback.
    static void OnMPEvent(int port, int event, int value);

private:
    void Queue(int port);
    void UpdateTerminal(int port);
    void ClosePlugin();
    void Fail(const std::string& cause);

    std::vector<Row> rows_;
    RowSelection selection_;
    bool session_ = false;
    bool open_ = false;
    std::function<void()> wake_;
    std::mutex queueLock_;
    std::vector<int> queued_; // guarded by queueLock_
};

} // namespace zyrsetup
