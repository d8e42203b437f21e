/*
 * Wraps a dlopen handle: each Open variant closes any library already held, then loads through one
 * helper that stores the dlerror text on failure, and Symbol looks names up only while a handle is
 * held.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other) {
        // The library this object held is closed first, so it is not leaked when the other's
        // handle is taken over.
        Close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool DynamicLibrary::OpenWith(const std::string& name)
{
    Close();
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        // dlerror can return null, so a fallback message naming the library is stored instead.
        error_ = e ? e : "cannot load " + name;
        return false;
    }
    error_.clear();
    return true;
}

bool DynamicLibrary::Open(const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath[0] != '/') {
        // A name without a leading slash is refused, but the old library is still closed, so the
        // object ends up empty either way.
        Close();
        error_ = "not an absolute path: " + absolutePath;
        return false;
    }
    return OpenWith(absolutePath);
}

bool DynamicLibrary::OpenSystem(const std::string& soname)
{
    return OpenWith(soname);
}

void DynamicLibrary::Close()
{
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const std::string& name) const
{
    return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}

} // namespace platform
