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
        return Made();
    }

    // A copy of the instance, made when there is none. Unlike a copy of Instance()'s holder,
    // taken under the guard, so a Release on another thread cannot tear it.
    static std::shared_ptr<T> Shared()
    {
        std::lock_guard<std::mutex> g(lock_);
        return Made();
    }

    // Takes the instance out (the holder is empty after), so the caller can end it outside
    // the guard; the next Instance() makes a new one.
    static std::shared_ptr<T> Release()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::shared_ptr<T> old;
        old.swap(Holder());
        return old;
    }

private:
    static std::shared_ptr<T>& Made()
    {
        std::shared_ptr<T>& holder = Holder();
        if (!holder)
            holder = std::make_shared<T>();
        return holder;
    }

    static std::shared_ptr<T>& Holder()
    {
        alignas(std::shared_ptr<T>) static unsigned char storage[sizeof(std::shared_ptr<T>)];
        static std::shared_ptr<T>* holder = new (storage) std::shared_ptr<T>();
        return *holder;
    }

    static inline std::mutex lock_; // trivially destructible: usable during exit too
};

// For an instance that runs a thread: a static of this type in the class's own file ends
// the instance when the program's statics go, unless the program has ended it before.
template <class T> struct SingletonEndsAtExit
{
    ~SingletonEndsAtExit() { Singleton<T>::Release(); }
};
