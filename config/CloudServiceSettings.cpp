/*
 * Reads and writes cloud.xml's fields for CloudServiceSettings, turning each stored text into a
 * typed member and back. Load takes one snapshot of the file and parses each value with a lenient
 * reader that logs and falls back to 0 or empty. It deciphers the two passwords under a key read
 * once per load and ends in ApplyDefaults. Save runs ApplyDefaults, enciphers both passwords under
 * a key that may create the key file, puts every field into the file's current document, and
 * writes it only if its text changed.
 */
#include "config/CloudServiceSettings.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/TextException.h"
#include "config/AES.h"
#include "config/Base32.h"
#include "config/CloudKey.h"
#include "config/SettingsDocument.h"
#include "platform/Folders.h"

namespace zyrconfig {

namespace {

// Name, id and default port. ApplyDefaults takes id 1 when the stored id matches none of these.
const CloudProtocol kProtocols[] = {{"http", 1, 80}, {"https", 2, 443}, {"ftp", 3, 21}};

struct RecordOnToken
{
    const char* token;
    uint32_t bit;
};
// In the order they are written.
const RecordOnToken kTokens[] = {{"outgoing", CloudServiceSettings::kOutgoing},
                                 {"incoming", CloudServiceSettings::kIncoming},
                                 {"lost", CloudServiceSettings::kLost}};

// The text's leading decimal number; nothing when it is beyond 65535 or negative.
std::optional<uint16_t> PortFromText(const std::string& text)
{
    // Empty text and text that starts with no number both read as 0. Only a parsed number out of
    // range is refused.
    if (text.empty())
        return 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    if (value < 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string Bool(bool flag)
{
    return flag ? "true" : "false";
}

// The cloud key, read on first use and kept for the rest of one load or save, which has
// two passwords to decipher or encipher.
class KeyOnce
{
public:
    // makeFile is passed to CloudKey::Load, which may create the missing key file only when it is
    // true.
    explicit KeyOnce(bool makeFile) : makeFile_(makeFile) {}
    // Throws std::runtime_error naming the cause when there is no readable key.
    const std::string& Get()
    {
        // The key file is read at most once per KeyOnce, even when the read fails.
        if (!read_) {
            key_ = CloudKey::Load(&error_, makeFile_);
            read_ = true;
        }
        // A failed read is remembered, so each later Get throws the same reason again without
        // reading the file.
        if (!key_)
            throw std::runtime_error(error_);
        return *key_;
    }

private:
    bool makeFile_;
    bool read_ = false;
    std::optional<std::string> key_;
    std::string error_;
};

void RunCipher(bool encrypt, std::vector<uint8_t>& bytes, KeyOnce& keyOnce)
{
    const std::string& key = keyOnce.Get();
    CAES aes;
    // An all-zero chain block. Code-book mode does not use it, but MakeKey takes one.
    const uint8_t chain[CAES::kBlock] = {};
    aes.MakeKey(reinterpret_cast<const uint8_t*>(key.data()), chain, CloudKey::kLength, CAES::kBlock);
    if (encrypt)
        aes.Encrypt(bytes.data(), bytes.data(), bytes.size());
    else
        aes.Decrypt(bytes.data(), bytes.data(), bytes.size());
}

// The password a stored Base32 text holds; empty (logged under its key's name) when it
// does not decode.
std::string Decipher(const std::string& name, const std::string& text, KeyOnce& key)
{
    if (text.empty())
        return {};
    // Room is rounded up to whole cipher blocks. A 26-character text decodes to (130 + 7) / 8 = 17
    // bytes, rounded to 32, and the bytes the decode leaves are zero.
    const size_t m = (Base32DecodedSize(text.size()) + CAES::kBlock - 1) / CAES::kBlock * CAES::kBlock;
    std::vector<uint8_t> bytes(m, 0);
    // Empty text returned above, and room always suffices, so 0 here means a character outside the
    // alphabet.
    if (Base32Decode(text, bytes.data(), bytes.size()) == 0) {
        AppLog().Printf(
            "*** ERROR *** CloudServiceSettings: Unreadable encrypted field in configuration. name: %s.\n",
            name.c_str());
        return {};
    }
    try {
        RunCipher(false, bytes, key);
    } catch (const std::exception& e) {
        AppLog().Printf("*** ERROR *** CloudServiceSettings: Cannot decipher %s: %s.\n", name.c_str(),
                        e.what());
        return {};
    }
    // The password ends at the first zero byte. The NUL and the zero fill that Encipher adds are
    // cut off here.
    size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0)
        ++end;
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(end));
}

std::string Encipher(const std::string& plain, KeyOnce& key)
{
    // At least one zero byte always follows the text. 15 characters give 16 bytes, 16 give 32, and
    // an empty password still gives one 16-byte block.
    const size_t n = (plain.size() + CAES::kBlock) / CAES::kBlock * CAES::kBlock;
    std::vector<uint8_t> bytes(n, 0);
    std::copy(plain.begin(), plain.end(), bytes.begin());
    RunCipher(true, bytes, key);
    return Base32Encode(bytes.data(), bytes.size());
}

} // namespace

CloudServiceSettings::CloudServiceSettings() : CloudServiceSettings(DefaultPath()) {}

// The file is kept at mode 0640, like the key file beside it.
CloudServiceSettings::CloudServiceSettings(std::string path) : CSettings(std::move(path), 0640) {}

std::string CloudServiceSettings::DefaultPath()
{
    return QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "cloud.xml";
}

std::optional<CloudProtocol> CloudServiceSettings::FindProtocolByName(const std::string& name)
{
    for (const CloudProtocol& p : kProtocols)
        if (name == p.name)
            return p;
    return std::nullopt;
}

std::optional<CloudProtocol> CloudServiceSettings::FindProtocolById(int id)
{
    for (const CloudProtocol& p : kProtocols)
        if (id == p.id)
            return p;
    return std::nullopt;
}

std::optional<uint32_t> CloudServiceSettings::ParseAddress(const std::string& text)
{
    unsigned parts[4];
    int used = 0;
    // %*c skips any one character between the numbers, so "1,2,3,4" parses too. %u would take "-1"
    // as a huge value, so any '-' refuses the text.
    if (std::sscanf(text.c_str(), "%u%*c%u%*c%u%*c%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) !=
            4 ||
        text.find('-') != std::string::npos)
        return std::nullopt;
    uint32_t address = 0;
    for (unsigned part : parts) {
        // A part above 255 refuses the whole address rather than being cut to a byte.
        if (part > 255)
            return std::nullopt;
        address = address << 8 | part;
    }
    return address;
}

std::string CloudServiceSettings::AddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
           std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

std::string CloudServiceSettings::ReadEncrypted(const std::string& key) const
{
    // Reading never creates the key file, so a missing key only empties the field.
    KeyOnce cloudKey(false);
    return Decipher(key, GetValue(key), cloudKey);
}

std::string CloudServiceSettings::Encipher(const std::string& plain) const
{
    // The key file may be made here from the packaged default, since this text is about to be
    // stored.
    KeyOnce cloudKey(true);
    return zyrconfig::Encipher(plain, cloudKey);
}

uint16_t CloudServiceSettings::ReadPort(const std::string& key, const std::string& text)
{
    auto port = PortFromText(text);
    if (!port)
        AppLog().Printf("CloudServiceSettings: ### WARNING ### %s '%s' is no port number; taken as 0.\n",
                        key.c_str(), text.c_str());
    return port.value_or(0);
}

uint32_t CloudServiceSettings::ReadRecordOn(const std::string& text)
{
    uint32_t bits = 0;
    size_t start = 0;
    // The <= test also visits the text after the last ';'. "Outgoing;LOST;" gives 2 | 16 = 18,
    // with empty pieces skipped and case ignored.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string token = text.substr(start, end - start);
        start = end + 1;
        if (token.empty())
            continue;
        bool known = false;
        for (const RecordOnToken& t : kTokens) {
            if (strcasecmp(token.c_str(), t.token) == 0) {
                bits |= t.bit;
                known = true;
            }
        }
        // An unknown token is logged and skipped, and the other tokens still count.
        if (!known)
            AppLog().Printf(
                "CloudServiceSettings: Syntax error in setting for parameter 'RecordOn'. Token: '%s'.\n",
                token.c_str());
    }
    return bits;
}

void CloudServiceSettings::Load()
{
    Load(Read());
}

void CloudServiceSettings::Load(const Snapshot& values)
{
    // One key for the whole load, so both passwords are deciphered after a single read of the key
    // file.
    KeyOnce cloudKey(false);
    Enabled = strcasecmp(values.GetValue("Enabled").c_str(), "true") == 0;
    ServerName = values.GetValue("ServerName");
    auto protocol = FindProtocolByName(values.GetValue("ServerProtocol"));
    ServerProtocol = protocol ? protocol->id : 0;
    SiteCode = values.GetValue("SiteCode");
    ServerPort = ReadPort("ServerPort", values.GetValue("ServerPort"));
    EventScript = values.GetValue("EventScript");
    UserName = values.GetValue("UserName");
    Password = Decipher("Password", values.GetValue("Password"), cloudKey);
    // A missing or non-numeric value reads as 0, which ApplyDefaults turns into 5.
    ClientRetransmitDelay = std::atoi(values.GetValue("ClientRetransmitDelay").c_str());
    ProxyUserName = values.GetValue("ProxyUserName");
    ProxyPassword = Decipher("ProxyPassword", values.GetValue("ProxyPassword"), cloudKey);
    const std::string address = values.GetValue("ProxyAddress");
    ProxyAddress = ParseAddress(address).value_or(0);
    // A bad address is stored as 0, and the warning names the text as it was.
    if (!address.empty() && !ParseAddress(address))
        AppLog().Printf("CloudServiceSettings: ### WARNING ### ProxyAddress '%s' is no address.\n",
                        address.c_str());
    ProxyPort = ReadPort("ProxyPort", values.GetValue("ProxyPort"));
    UseProxy = values.GetBool("UseProxy");
    UseWindowsProxyProfile = values.GetBool("UseWindowsProxyProfile");
    RecordOn = ReadRecordOn(values.GetValue("RecordOn"));
    StagingArea = values.GetValue("StagingArea");
    // An empty staging area becomes css-stage under the common application data folder.
    if (StagingArea.empty())
        StagingArea = (platform::CommonAppDataFolder() / "Quorvane" / "css-stage").string();
    UploadTimeout = std::atoi(values.GetValue("UploadTimeout").c_str());
    ApplyDefaults();
}

void CloudServiceSettings::ApplyDefaults()
{
    if (ServerName.empty())
        ServerName = kDefaultServer;
    if (!FindProtocolById(ServerProtocol))
        ServerProtocol = 1;
    // 0 and 65535 both mean the protocol's default port: with https and port 0, ServerPort becomes
    // 443.
    if (ServerPort == 0 || ServerPort == 65535) {
        auto protocol = FindProtocolById(ServerProtocol);
        ServerPort = protocol ? protocol->defaultPort : 0;
    }
    if (EventScript.empty())
        EventScript = kDefaultEventScript;
    // A password is kept only together with a user name.
    if (UserName.empty())
        Password.clear();
    if (ClientRetransmitDelay == 0)
        ClientRetransmitDelay = 5;
}

std::string CloudServiceSettings::Save()
{
    // The current file is read again so that its document, with anything this class does not set,
    // is written back with these fields put in.
    const std::optional<std::string> text = TextToSave(ReadSettingsFile(Path()));
    if (!text)
        return Path() + " does not parse; it was left as it is.";
    return WriteIfChanged(Path(), *text, 0640);
}

std::optional<std::string> CloudServiceSettings::TextToSave(SettingsFile file)
{
    ApplyDefaults();
    // An unreadable file gets no text at all, so Save leaves it as it is rather than replacing it.
    if (file.state == FileState::Unreadable)
        return std::nullopt;
    // A missing file or one in any state other than Ready starts from a fresh document.
    if (file.state != FileState::Ready)
        file = FreshSettingsFile();
    std::string password, proxyPassword;
    // Cleared first, so PasswordsNotSaved describes only this save.
    passwordsNotSaved_.clear();
    try {
        KeyOnce cloudKey(true);
        password = zyrconfig::Encipher(Password, cloudKey);
        proxyPassword = zyrconfig::Encipher(ProxyPassword, cloudKey);
    } catch (const std::exception& e) {
        passwordsNotSaved_ = std::string("The passwords were not saved: ") + e.what();
        AppLog().Printf("CloudServiceSettings: *** ERROR *** %s\n", passwordsNotSaved_.c_str());
    }
    const bool withPasswords = passwordsNotSaved_.empty();
    std::string recordOn;
    // Tokens follow kTokens' order, so RecordOn 6 is written as "outgoing;incoming;".
    for (const RecordOnToken& t : kTokens)
        if (RecordOn & t.bit)
            recordOn += std::string(t.token) + ";";
    const std::pair<const char*, std::string> values[] = {
        {"Enabled", Bool(Enabled)},
        {"ServerName", ServerName},
        {"ServerProtocol", FindProtocolById(ServerProtocol)->name},
        {"SiteCode", SiteCode},
        {"ServerPort", std::to_string(ServerPort)},
        {"EventScript", EventScript},
        {"UserName", UserName},
        {"Password", password},
        {"ClientRetransmitDelay", std::to_string(ClientRetransmitDelay)},
        {"UseProxy", Bool(UseProxy)},
        {"UseWindowsProxyProfile", Bool(UseWindowsProxyProfile)},
        {"ProxyUserName", ProxyUserName},
        {"ProxyPassword", proxyPassword},
        {"ProxyAddress", AddressText(ProxyAddress)},
        {"ProxyPort", std::to_string(ProxyPort)},
        {"RecordOn", recordOn},
        {"StagingArea", StagingArea},
        {"UploadTimeout", std::to_string(UploadTimeout)},
    };
    for (const auto& [key, text] : values) {
        const bool password = std::string(key) == "Password" || std::string(key) == "ProxyPassword";
        // When the passwords could not be enciphered, their keys are not put, so the document
        // keeps the values it already had.
        if (withPasswords || !password)
            PutText(*file.Section(), key, text);
    }
    return DocumentText(file.doc);
}

} // namespace zyrconfig
