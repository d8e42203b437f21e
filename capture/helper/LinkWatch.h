#pragma once
// Whether the captured adapter is still up. An adapter set down (`ip link set down`, a bridge
// or VLAN taken down, a link switched off) goes on existing, and its capture just waits: no
// error, no frame, and a call whose end falls in the outage never ends for the plug-in. The
// helper looks at the adapter's flags as it wakes and ends once the adapter has stayed down
// for kGraceMs, so that the plug-in can say it is not connected and end the call in progress.
// A shorter flap ends nothing: the kernel's capture carries on once the adapter is up again,
// so a call going on across it keeps every frame that arrives.
#include <cstdint>
#include <functional>
#include <string>

class LinkWatch
{
public:
    static constexpr int64_t kGraceMs = 1000;
    // The flags are looked at no more often than this; while the adapter is down, a wait
    // lasts no longer.
    static constexpr int64_t kLookMs = 250;
    // Whether the adapter is up now; false when it is down, true when that cannot be told.
    using UpTeller = std::function<bool()>;

    explicit LinkWatch(UpTeller up) : up_(std::move(up)) {}
    // An adapter's flags as the system gives them (SIOCGIFFLAGS).
    static UpTeller ForAdapter(const std::string& name);

    // Looks when a look is due; true once the adapter has been down for the grace.
    bool StayedDown(int64_t nowMs);
    // How long the next wait may last at most.
    int64_t WaitMs(int64_t nowMs) const;
    bool Down() const { return downSince_ >= 0; }

private:
    UpTeller up_;
    int64_t lookedAt_ = INT64_MIN / 2;
    int64_t downSince_ = -1;
};
