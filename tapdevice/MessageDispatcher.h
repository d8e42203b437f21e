#pragma once
// Hands each incoming message to the handler registered for its identity. The table is kept
// sorted; every operation looks at the first entry that does not come before the identity.
// A recursive lock serialises the operations and is held while a handler runs, so a handler
// may register or unregister (even its own identity) on the same dispatcher.
#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tapdevice/TapLog.h"

template <class MessagePtr, class ID> class MessageDispatcher
{
public:
    using Handler = std::function<bool(const MessagePtr&)>;

    explicit MessageDispatcher(TapLog& log) : log_(log) {}
    virtual ~MessageDispatcher() = default;

    virtual ID GetID(const MessagePtr& message) const = 0;

    virtual bool Register(const ID& id, Handler handler)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        log_.Printf("Dispatch - Register id : 0x%04x.\n", id.LogValue());
        if (!handler)
            return false;
        auto at = Find(id);
        if (at != entries_.end() && ID::Matches(at->first, id))
            return false;
        entries_.insert(at, {id, std::move(handler)});
        return true;
    }

    virtual bool Unregister(const ID& id)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        log_.Printf("Dispatch - Unregister id : 0x%04x.\n", id.LogValue());
        auto at = Find(id);
        if (at == entries_.end() || !ID::Matches(at->first, id))
            return false;
        entries_.erase(at);
        return true;
    }

    virtual bool Dispatch(const MessagePtr& message)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        const ID id = GetID(message);
        auto at = Find(id);
        if (at == entries_.end() || !ID::Matches(at->first, id))
            return false;
        // A copy: the handler may unregister its own entry while it runs.
        Handler handler = at->second;
        return handler(message);
    }

    size_t EntryCount() const
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return entries_.size();
    }

protected:
    TapLog& log_;

private:
    using Entries = std::vector<std::pair<ID, Handler>>;
    typename Entries::iterator Find(const ID& id)
    {
        return std::lower_bound(entries_.begin(), entries_.end(), id, [](const auto& entry, const ID& key) {
            return ID::Before(entry.first, key);
        });
    }

    mutable std::recursive_mutex lock_;
    Entries entries_;
};
