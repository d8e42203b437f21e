#pragma once
// The exceptions of the recording-file classes: each type carries one constant text.
#include <exception>

class TextException : public std::exception
{
public:
    explicit TextException(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};
