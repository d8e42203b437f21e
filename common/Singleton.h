#pragma once
// One shared, lazily created instance per type, held by a shared pointer until the
// program clears the holder or exits. Instance takes no lock: each program makes the
// first call from its start-up code, before a second thread exists.
#include <memory>

template <class T>
class Singleton
{
public:
    static std::shared_ptr<T>& Instance()
    {
        if (!holder_) holder_ = std::make_shared<T>();
        return holder_;
    }

private:
    static inline std::shared_ptr<T> holder_;
};
