// A registry key file from untrusted bytes: read values, set a number and a text, delete
// one. A file that does not parse must be left byte for byte (and every change refused);
// in one that parses, what was set reads back and the values not changed keep theirs.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/FuzzFolders.h"
#include "platform/Registry.h"

namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR";
constexpr const char* kNames[] = {"ProcessDTMF", "Path", "DTMFStopKey", "fuzz"};

bool Same(const std::optional<platform::RegistryValue>& a, const std::optional<platform::RegistryValue>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->type == b->type && a->text == b->text && a->number == b->number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path file = [] {
        PrivateFolders();
        return platform::RegistryKey::KeyFile(kKey);
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!PutFuzzFile(file, &text))
        return 0;
    auto key = platform::RegistryKey::Open(kKey);
    if (!key)
        std::abort();
    std::optional<platform::RegistryValue> before[std::size(kNames)];
    for (size_t i = 0; i < std::size(kNames); ++i)
        before[i] = key->QueryValue(kNames[i]);
    const bool changed = key->SetNumber("FuzzNumber", 7);
    key->SetString("FuzzText", "a <b> & \"c\"");
    key->DeleteValue("FuzzText");
    if (!changed) {
        if (FuzzFileText(file) != text)
            std::abort();
        return 0;
    }
    const auto number = key->QueryValue("fuzznumber");
    if (!number || number->type != platform::RegistryType::Number || number->number != 7 ||
        key->QueryValue("FuzzText"))
        std::abort();
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (!Same(before[i], key->QueryValue(kNames[i])))
            std::abort();
    return 0;
}
