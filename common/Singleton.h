#pragma once
// One shared, lazily created instance per type, held by a shared pointer until the
// program clears the holder. Creation is guarded, so a worker thread that logs before the
// program's start-up code has touched the logger cannot create a second one.
// The holder itself is never destroyed: threads that still run while the process exits
// (or a library's unload code running after its statics are gone) can reach the logger
// and reset the holder safely. An instance still held at exit is not destroyed.
#include <memory>
#include <mutex>
#include <new>

template <class T> class Singleton
{
public:
    static std::shared_ptr<T>& Instance()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::shared_ptr<T>& holder = Holder();
        if (!holder)
            holder = std::make_shared<T>();
        return holder;
    }

private:
    static std::shared_ptr<T>& Holder()
    {
        alignas(std::shared_ptr<T>) static unsigned char storage[sizeof(std::shared_ptr<T>)];
        static std::shared_ptr<T>* holder = new (storage) std::shared_ptr<T>();
        return *holder;
    }

    static inline std::mutex lock_; // trivially destructible: usable during exit too
};
