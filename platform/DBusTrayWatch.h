#pragma once
// Whether the desktop offers a tray over D-Bus (a StatusNotifierWatcher on the session bus
// with a tray host registered: KDE Plasma, GNOME's AppIndicator extension, waybar and other
// panels, on X and on Wayland), now and as it comes, goes and comes back. Qt decides once per
// process, at its first tray icon or first question, whether such a tray is there: a program
// whose tray may come later asks here first. The bus is watched on a thread of the object's
// own (the watcher's coming and going, its host's registration), so that a bus or a watcher
// that is slow never holds the caller up.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/UniqueFd.h"

namespace platform {

class DBusTrayWatch
{
public:
    // changed: called on the object's thread when the answer changes. The first answer is
    // known when the constructor returns.
    explicit DBusTrayWatch(std::function<void()> changed);
    ~DBusTrayWatch();
    DBusTrayWatch(const DBusTrayWatch&) = delete;
    DBusTrayWatch& operator=(const DBusTrayWatch&) = delete;

    // From any thread.
    bool There() const { return there_; }

private:
    class Connection;
    void Run(Connection& bus);

    const std::function<void()> changed_;
    std::atomic<bool> there_{false};
    UniqueFd wake_; // written to end the thread
    std::thread thread_;
};

} // namespace platform
