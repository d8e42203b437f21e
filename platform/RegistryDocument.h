#pragma once
// The text of one registry key file held parsed: its values read and changed in memory and
// written out as the key file's text. RegistryKey reads and writes its file through it, so
// a key read many times (or given as text) is parsed once.
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryType { String, Number };

struct RegistryValue
{
    RegistryType type = RegistryType::String;
    std::string text;    // REG_SZ
    uint32_t number = 0; // REG_DWORD
};

class RegistryDocument
{
public:
    // Longest text parsed and string value read; anything larger reads as missing.
    static constexpr size_t kMaxTextBytes = 1 << 20;
    static constexpr size_t kMaxStringBytes = 65536;

    // A key with no values (a file not yet made).
    RegistryDocument() = default;
    // Nothing when the text is too long or does not parse (a NUL character that a
    // character reference makes counts as not parsing).
    static std::optional<RegistryDocument> Parse(std::string_view text);

    // Names compare without regard to ASCII case.
    std::optional<RegistryValue> QueryValue(const std::string& name) const;
    // Replaces every value of that name with the value, or removes them when value is
    // null. False when the name is empty, either holds a NUL character, the text is too
    // long, or nothing was there to remove.
    bool Change(const std::string& name, const RegistryValue* value);
    // The key file's text (four-blank indent).
    std::string Text() const;

private:
    boost::property_tree::ptree tree_;
};

} // namespace platform
