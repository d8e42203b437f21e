#pragma once
// One shared, lazily created instance per type, held by a shared pointer until the
// program clears the holder or exits. Creation is guarded, so a worker thread that logs
// before the program's start-up code has touched the logger cannot create a second one.
#include <memory>
#include <mutex>

template <class T>
class Singleton
{
public:
    static std::shared_ptr<T>& Instance()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!holder_) holder_ = std::make_shared<T>();
        return holder_;
    }

private:
    static inline std::mutex lock_;
    static inline std::shared_ptr<T> holder_;
};
