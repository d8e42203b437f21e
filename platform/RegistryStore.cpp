/*
 * Two stores are provided. KeyFiles hands each call to a RegistryKey opened for the path.
 * RegistryTexts keeps key file texts in the caller's map: each read or change parses the text into
 * a RegistryDocument, and a change writes the document's new text back. RegistryTexts remembers
 * each key path's file path in files_, so that lookup runs once per key.
 */
#include "platform/RegistryStore.h"

#include "platform/Registry.h"

namespace platform {

namespace {

class KeyFiles : public RegistryStore
{
public:
    bool Exists(const std::string& keyPath) const override { return RegistryKey::Open(keyPath).has_value(); }
    std::optional<RegistryDocument> Read(const std::string& keyPath) const override
    {
        auto key = RegistryKey::Open(keyPath);
        return key ? key->Read() : std::nullopt;
    }
    bool Change(const std::string& keyPath, const std::string& name, const RegistryValue* value) override
    {
        // The second argument asks Open to create a missing key, so a change to an absent key
        // makes it first.
        auto key = RegistryKey::Open(keyPath, true);
        if (!key)
            return false;
        if (!value)
            return key->DeleteValue(name);
        return value->type == RegistryType::Number ? key->SetNumber(name, value->number)
                                                   : key->SetString(name, value->text);
    }
};

} // namespace

RegistryStore& RegistryStore::Files()
{
    // A function-local static gives every caller the same store, built on first use.
    static KeyFiles files;
    return files;
}

bool RegistryStore::SetNumber(const std::string& keyPath, const std::string& name, uint32_t number)
{
    RegistryValue value;
    value.type = RegistryType::Number;
    value.number = number;
    return Change(keyPath, name, &value);
}

const std::string& RegistryTexts::File(const std::string& keyPath) const
{
    auto found = files_.find(keyPath);
    if (found == files_.end())
        found = files_.emplace(keyPath, RegistryKey::KeyFile(keyPath).string()).first;
    return found->second;
}

bool RegistryTexts::Exists(const std::string& keyPath) const
{
    const std::string& file = File(keyPath);
    return !file.empty() && texts_.count(file) != 0;
}

std::optional<RegistryDocument> RegistryTexts::Read(const std::string& keyPath) const
{
    const auto found = texts_.find(File(keyPath));
    if (found == texts_.end())
        return std::nullopt;
    return RegistryDocument::Parse(found->second);
}

bool RegistryTexts::Change(const std::string& keyPath, const std::string& name, const RegistryValue* value)
{
    const std::string& file = File(keyPath);
    if (file.empty() || name.empty() || (value && value->text.size() > RegistryKey::kMaxStringBytes))
        return false;
    const auto found = texts_.find(file);
    // A missing text starts as an empty document, so the change makes the key. A text that does
    // not parse leaves Parse empty, so the change fails and the stored text stays as it was.
    auto document = found == texts_.end() ? std::optional<RegistryDocument>(RegistryDocument())
                                          : RegistryDocument::Parse(found->second);
    if (!document || !document->Change(name, value))
        return false;
    // Only a change that succeeded rewrites the stored text.
    texts_[file] = document->Text();
    return true;
}

} // namespace platform
