// Text conversions of QVSysUtils: UTF-8, UTF-16 and the legacy Windows-1252 texts.
#include "common/QVSysUtils.h"

namespace QVSysUtils {
namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned codes, which are dropped.
constexpr char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Encodes one code point as 1 to 4 bytes, chosen by its range. For example, 0xE9 becomes 0xC3
// 0xA9. There is no check here for surrogates or values above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at i; returns false (and advances by one) on an invalid sequence.
bool NextUtf8(const std::string& s, size_t& i, char32_t& c)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = b(i);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation byte or a byte from 0xF8 up gives 0, which is invalid. So
    // does a sequence cut short by the end of the text.
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return false;
    }
    c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            // Only one byte is skipped, so the following byte is tried as a new lead.
            ++i;
            return false;
        }
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, which is below the minimum 0x80), code points
    // beyond U+10FFFF, and surrogate code points.
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

} // namespace

bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    char32_t c = 0;
    while (i < text.size())
        if (!NextUtf8(text, i, c))
            return false;
    return true;
}

std::string NarrowToWide(const std::string& text)
{
    // Valid UTF-8 is returned unchanged. Otherwise every byte is read as Windows-1252, including
    // bytes that were part of valid UTF-8 sequences. Bytes below 0x80 and from 0xA0 up keep their
    // value as code points, so "caf\xE9" becomes "caf" followed by C3 A9.
    if (IsValidUtf8(text))
        return text;
    std::string out;
    for (unsigned char ch : text) {
        char32_t c = ch;
        if (ch >= 0x80 && ch < 0xA0)
            c = kCp1252High[ch - 0x80];
        if (c != 0)
            AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToWide(const std::string& text)
{
    std::u16string out;
    size_t i = 0;
    char32_t c = 0;
    while (i < text.size()) {
        // Invalid bytes are dropped without a replacement character.
        if (!NextUtf8(text, i, c))
            continue;
        AppendUtf16(out, c);
    }
    return out;
}

std::u16string PathBytesToWide(const std::string& bytes)
{
    std::u16string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t at = i;
        char32_t c = 0;
        if (!NextUtf8(bytes, i, c))
            c = 0xDC00 + static_cast<unsigned char>(bytes[at]);
        AppendUtf16(out, c);
    }
    return out;
}

std::string WideToPathBytes(const std::u16string& wide)
{
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        // A surrogate from 0xDC80 to 0xDCFF turns back into its original byte; for example, U+DCFF
        // gives 0xFF. Any other unpaired surrogate is dropped.
        if (c >= 0xDC80 && c <= 0xDCFF)
            out += static_cast<char>(c - 0xDC00);
        else if (pair || (c < 0xD800 || c > 0xDFFF))
            out += WideToUtf8(wide.substr(i, pair ? 2 : 1));
        // Steps over the low half of a pair that has just been written.
        i += pair ? 1 : 0;
    }
    return out;
}

std::string WideToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // An unpaired high or low surrogate is dropped.
                continue;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace QVSysUtils
