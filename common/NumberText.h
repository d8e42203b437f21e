#pragma once
// Numbers appended to a text as printf's "%d" and "%0Nx" write them, without printf: for log
// lines made thousands of times a second.
#include <charconv>
#include <string>

inline void AppendDecimal(std::string& text, long long value)
{
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Lower-case hexadecimal of at least width digits, zero-padded.
inline void AppendHex(std::string& text, unsigned long long value, int width)
{
    char digits[20];
    char* end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    if (end - digits < width)
        text.append(static_cast<size_t>(width - (end - digits)), '0');
    text.append(digits, end);
}
