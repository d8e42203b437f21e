#pragma once
// Sets an environment variable for one scope and puts the old value (or its absence) back.
#include <stdlib.h>

#include <optional>
#include <string>

class EnvScope
{
public:
    EnvScope(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvScope()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};
