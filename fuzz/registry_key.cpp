// A registry key file from untrusted bytes: read values, set a number and a text, delete
// one. A file that does not parse must be left byte for byte (and every change refused);
// in one that parses, what was set reads back and the values not changed keep theirs.
// The key is parsed and changed in memory through the document the key's file goes
// through (RegistryDocument), and what it would write is read back; one input in
// kFileEvery goes through the key's real file instead (in a private folder).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/FuzzFolders.h"
#include "platform/Registry.h"

namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR";
constexpr const char* kNames[] = {"ProcessDTMF", "Path", "DTMFStopKey", "fuzz"};
constexpr unsigned kFileEvery = 64;

bool Same(const std::optional<platform::RegistryValue>& a, const std::optional<platform::RegistryValue>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->type == b->type && a->text == b->text && a->number == b->number;
}

// The same steps on a key in memory or on its file.
template <class Key> bool Change(Key& key)
{
    platform::RegistryValue number;
    number.type = platform::RegistryType::Number;
    number.number = 7;
    platform::RegistryValue text;
    text.text = "a <b> & \"c\"";
    const bool changed = key.Change("FuzzNumber", &number);
    key.Change("FuzzText", &text);
    key.Change("FuzzText", nullptr);
    return changed;
}

struct FileKey
{
    platform::RegistryKey& key;
    bool Change(const std::string& name, const platform::RegistryValue* value)
    {
        if (!value)
            return key.DeleteValue(name);
        return value->type == platform::RegistryType::Number ? key.SetNumber(name, value->number)
                                                             : key.SetString(name, value->text);
    }
};

void CheckChanged(const std::optional<platform::RegistryValue>* before,
                  const std::optional<platform::RegistryDocument>& after)
{
    if (!after)
        std::abort();
    const auto number = after->QueryValue("fuzznumber");
    if (!number || number->type != platform::RegistryType::Number || number->number != 7 ||
        after->QueryValue("FuzzText"))
        std::abort();
    for (size_t i = 0; i < std::size(kNames); ++i)
        if (!Same(before[i], after->QueryValue(kNames[i])))
            std::abort();
}

int InMemory(std::string_view text)
{
    std::optional<platform::RegistryDocument> document = platform::RegistryDocument::Parse(text);
    if (!document)
        return 0; // nothing to change: RegistryKey refuses every change of such a file
    std::optional<platform::RegistryValue> before[std::size(kNames)];
    for (size_t i = 0; i < std::size(kNames); ++i)
        before[i] = document->QueryValue(kNames[i]);
    if (!Change(*document))
        std::abort();
    CheckChanged(before, platform::RegistryDocument::Parse(document->Text()));
    return 0;
}

int OnFile(std::string_view text)
{
    static const std::filesystem::path file = [] {
        PrivateFolders();
        return platform::RegistryKey::KeyFile(kKey);
    }();
    if (!PutFuzzFile(file, &text))
        return 0;
    auto key = platform::RegistryKey::Open(kKey);
    if (!key)
        std::abort();
    std::optional<platform::RegistryValue> before[std::size(kNames)];
    for (size_t i = 0; i < std::size(kNames); ++i)
        before[i] = key->QueryValue(kNames[i]);
    FileKey onFile{*key};
    if (!Change(onFile)) {
        if (FuzzFileText(file) != text)
            std::abort();
        return 0;
    }
    CheckChanged(before, key->Read());
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned count = 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    return ++count % kFileEvery == 0 ? OnFile(text) : InMemory(text);
}
