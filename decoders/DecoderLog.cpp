/*
 * Keeps the decoders' setting source, setting store, cached settings and logger in function-local
 * statics, and formats, masks and writes every log line and dump. A setting comes from the source
 * when one is set and otherwise from the store. Setting either one drops the cache, so
 * GetDecoderSettings reads again. The log is the plug-in's, once its function has been stored
 * atomically, and otherwise a log of the decoders' own made on first use. Key-digit masking and
 * small text helpers complete the file.
 */
#include "decoders/DecoderLog.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/HexDump.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "decoders/LogSecrets.h"

namespace {

std::function<std::string(const std::string&)>& Source()
{
    // Function-local statics are built on their first call, so they do not depend on the order in
    // which other files' statics are initialised.
    static std::function<std::string(const std::string&)> source;
    return source;
}

std::optional<DecoderSettings>& Cache()
{
    static std::optional<DecoderSettings> cache;
    return cache;
}

std::function<std::string(const std::string&)>& Store()
{
    static std::function<std::string(const std::string&)> store;
    return store;
}

// Constant-initialised, so the plug-in may set it from its own static initialisation.
std::atomic<CQVLogger& (*)()> g_logger{nullptr};

CQVLogger& OwnLogger()
{
    // Not left to static destruction: decoding threads may still log then.
    static CQVLogger* const log = [] {
        auto* l = new CQVLogger();
        l->SetFolder(QVSysUtils::GetLogFolder());
        l->SetName("Decoders");
        l->SetSizeLimit(0x1400000);
        return l;
    }();
    return *log;
}

} // namespace

std::string DecoderSetting(const std::string& key)
{
    // The source wins over the store; with neither set, every setting is empty, which atoi reads
    // as 0 and EqualsNoCase does not match with "true".
    if (Source())
        return Source()(key);
    if (Store())
        return Store()(key);
    return {};
}

void SetDecoderSettingStore(std::function<std::string(const std::string&)> store)
{
    Store() = std::move(store);
    Cache().reset();
}

CQVLogger& DecoderLogger()
{
    // The acquire pairs with the release in SetDecoderLogger, so a thread that sees the pointer
    // also sees what was set up before it was stored.
    if (auto* logger = g_logger.load(std::memory_order_acquire))
        return logger();
    return OwnLogger();
}

void SetDecoderLogger(CQVLogger& (*logger)())
{
    g_logger.store(logger, std::memory_order_release);
}

void SetDecoderSettingSource(std::function<std::string(const std::string&)> source)
{
    Source() = std::move(source);
    Cache().reset();
}

const DecoderSettings& GetDecoderSettings()
{
    auto& cache = Cache();
    // Filled once; a DecoderDebugLevel of "2abc" reads as 2 through atoi.
    if (!cache) {
        DecoderSettings s;
        s.cid2did = EqualsNoCase(DecoderSetting("CID2DID"), "true");
        s.callerIdLcdLine = std::atoi(DecoderSetting("CallerID_LCDLine").c_str());
        s.debugLevel = std::atoi(DecoderSetting("DecoderDebugLevel").c_str());
        cache = s;
    }
    return *cache;
}

// Every line and every dump of the decoders passes the secrets mask here, whichever decoder
// wrote it and whatever shape the captured line had.
void DecoderLog(const char* format, ...)
{
    CQVLogger& log = DecoderLogger();
    // A disabled log skips the formatting and the masking altogether.
    if (!log.IsEnabled())
        return;
    va_list args;
    va_start(args, format);
    const std::string text = VFormatText(format, args);
    va_end(args);
    log.Print(MaskLogSecrets(text));
}

void DecoderDump(const char* title, const void* data, int count, int bytesPerLine)
{
    CQVLogger& log = DecoderLogger();
    if (!log.IsEnabled())
        return;
    // A copy is masked, so the caller's buffer stays as it was; a count of zero or less hands the
    // original pointer on unmasked.
    const std::string shown =
        count > 0 ? MaskDumpSecrets(std::string(static_cast<const char*>(data), static_cast<size_t>(count)))
                  : std::string();
    log.Print(FormatHexDump(title, count, count > 0 ? shown.data() : data, bytesPerLine));
}

char LogDigit(char digit)
{
    // At debug level 2 or more, digits are logged as pressed.
    if (GetDecoderSettings().debugLevel >= 2)
        return digit;
    const bool key = std::isdigit(static_cast<unsigned char>(digit)) || digit == '*' || digit == '#' ||
                     (digit >= 'A' && digit <= 'D');
    // '7' and '#' become 'x', while 'E' and ' ' stay as they are.
    return key ? 'x' : digit;
}

std::string LogDigits(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = LogDigit(c);
    return out;
}

std::string TrimChars(const char* set, const std::string& text)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string::npos)
        return {};
    // TrimChars(" ", "  ab  ") finds first 2 and last 3, giving "ab".
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative
        // values.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    // Equal sizes plus a case-insensitive prefix match amount to case-insensitive equality.
    return a.size() == b.size() && StartsWithNoCase(a, b);
}
