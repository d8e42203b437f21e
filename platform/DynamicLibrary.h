#pragma once
// A shared library loaded at run time (dlopen), owned by one move-only object. Plug-ins
// are loaded by absolute path with RTLD_NOW | RTLD_LOCAL, never from the working folder.
#include <string>

namespace platform {

class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library; a relative path is refused. False with Error() set on failure.
    bool Open(const std::string& absolutePath);
    // Loads by soname through the system's search (for system libraries such as libpcap).
    bool OpenSystem(const std::string& soname);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // The address of an exported name, or null.
    void* Symbol(const std::string& name) const;
    const std::string& Error() const { return error_; }

private:
    bool OpenWith(const std::string& name);

    void* handle_ = nullptr;
    std::string error_;
};

} // namespace platform
