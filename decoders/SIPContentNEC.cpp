// The NEC 2MLV1 body: label=value records, then the events they carry and the caller's
// number read from the display lines.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdlib>

#include "decoders/DecoderLog.h"
#include "decoders/SIPContent.h"

namespace {

// The keys a dialled-digit value may carry; DigitKey takes the first of them found anywhere in the
// value.
const char* const kDigitKeys = "0123456789*#";

// Lowercases byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool HasDigit(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Finds the first record with this label, searching from index 0. The result is null when
// FindNECRecord returns an index at or past the end. The pointer points into m.necRecords, so it
// must not be kept across an append to that vector.
const std::string* Record(const SIPMessage& m, const char* label, bool cutDigits)
{
    const size_t at = FindNECRecord(m, label, 0, cutDigits);
    return at < m.necRecords.size() ? &m.necRecords[at].second : nullptr;
}

// Adds at most one key per message. A value holding "up" (case-sensitive) is skipped, so "key 7
// up" adds nothing and "key 7" adds '7'.
void DigitKey(SIPMessage& m)
{
    const std::string* v = Record(m, "Event-Digitkey", false);
    if (!v || v->find("up") != std::string::npos)
        return; // a key release
    const size_t at = v->find_first_of(kDigitKeys);
    if (at == std::string::npos) {
        DecoderLog("### WARNING: Decode_SIP_CONTENT_NEC_2MLV1(): Dialled digit field is empty.\n");
        return;
    }
    m.dialledDigits += (*v)[at];
    DecoderLog("Dialled digit '%c'\n", LogDigit((*v)[at]));
}

// "off" is tested before "on", so a value holding both counts as off hook (2). When neither
// appears, hookState keeps its earlier value.
void Handset(SIPMessage& m)
{
    const std::string* v = Record(m, "Event-Handset", false);
    if (!v)
        return;
    if (v->find("off") != std::string::npos) {
        m.hookState = 2;
        DecoderLog("Handset off hook\n");
    } else if (v->find("on") != std::string::npos) {
        m.hookState = 1;
        DecoderLog("Handset on hook\n");
    } else {
        DecoderLog("### WARNING: Decode_SIP_CONTENT_NEC_2MLV1(): incomplete On/Off hook status.\n");
    }
}

// Matches are case-sensitive, and "T1" and "T16" must be the whole value. Any other value, the
// empty one included, sets tone 2.
void Tone(SIPMessage& m)
{
    const std::string* v = Record(m, "Ind-Tone", false);
    if (!v)
        return;
    if (v->find("DT") != std::string::npos || *v == "T1") {
        m.tone = 1;
        DecoderLog("Tone: Dial\n");
    } else if (v->find("No-Tone") != std::string::npos || *v == "T16") {
        m.tone = 3;
        DecoderLog("Tone: Off\n");
    } else {
        m.tone = 2;
        DecoderLog("Tone: Other\n");
    }
}

// Finds where the last run of digits that follows a non-digit begins; the character at position 0
// is never tested. For "R1-0", the first non-digit after 0 is 2 and the next digit is 3, so s=3
// and the tail "0" means off. For "R10" no non-digit follows, so s stays 0 and "R10" means on.
void Ringer(SIPMessage& m)
{
    const std::string* v = Record(m, "Ind-Ringer", true);
    if (!v)
        return;
    // The last run of digits that follows a non-digit, or the whole value.
    size_t s = 0;
    for (;;) {
        size_t nonDigit = s + 1;
        while (nonDigit < v->size() && std::isdigit(static_cast<unsigned char>((*v)[nonDigit])))
            ++nonDigit;
        if (nonDigit >= v->size())
            break;
        size_t digit = nonDigit + 1;
        while (digit < v->size() && !std::isdigit(static_cast<unsigned char>((*v)[digit])))
            ++digit;
        if (digit >= v->size())
            break;
        s = digit;
    }
    // s never exceeds the size, so substr cannot throw. An empty value gives "" and counts as
    // ringing.
    const bool off = s <= v->size() && v->substr(s) == "0";
    m.ringer = off ? 2 : 1;
    DecoderLog(off ? "Ringer off\n" : "Ringer on\n");
}

// useSDP is cleared on every call. It turns on only for "local" in any case, and then only when
// the setting is unset or exactly "true".
void SdpKind(SIPMessage& m)
{
    const std::string* v = Record(m, "Ind-SdpKind", true);
    m.useSDP = false;
    if (!v || Lower(*v) != "local")
        return;
    const std::string setting = DecoderSetting("UseSDPKind");
    m.useSDP = setting.empty() || setting == "true";
}

} // namespace

void DisplayCallerID(SIPMessage& m); // below

// Records are appended in body order and m.necRecords is not cleared here, so FindNECRecord from 0
// returns the first occurrence of a label. The helpers run only after the loop, when every record
// is in place.
void Decode_SIP_CONTENT_NEC_2MLV1(SIPMessage& m, const std::string& body, int64_t ts)
{
    DecoderLog("%" PRId64 ": Decoding NEC2MLV1 block\n", ts);
    size_t pos = 0;
    for (int index = 0; pos < body.size(); ++index) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos)
            end = body.size();
        const std::string line = TrimChars(kBlanks, body.substr(pos, end - pos));
        // When the last line has no '\n', pos becomes size+1 and the loop ends. A trailing '\n'
        // therefore adds no empty line.
        pos = end + 1;
        const bool digitKey = line.rfind("Event-Digitkey", 0) == 0;
        DecoderLog("%" PRId64 " %02d: '%s'\n", ts, index, digitKey ? LogDigits(line).c_str() : line.c_str());
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            DecoderLog("### WARNING: Decode_SIP_CONTENT_NEC_2MLV1() : No record label!\n");
            continue;
        }
        const std::string label = TrimChars(" \t\v\f", line.substr(0, eq));
        if (label.empty()) {
            DecoderLog("### WARNING: Decode_SIP_CONTENT_NEC_2MLV1() : Empty record label!\n");
            continue;
        }
        // Only the first '=' splits, so values may hold '='. For example, "Ind-Tone = DT" is
        // stored as ("Ind-Tone", "DT").
        m.necRecords.emplace_back(label, TrimChars(" \t\v\f", line.substr(eq + 1)));
    }
    DisplayCallerID(m);
    DigitKey(m);
    Handset(m);
    Tone(m);
    Ringer(m);
    SdpKind(m);
}

namespace {

// Carries state across display lines. label holds a line kept by PassCID2DID for a later one, and
// done stops the loop in DisplayCallerID.
struct DisplaySearch
{
    SIPMessage& m;
    bool ringing = false;
    std::string label; // dialled-number label kept from an earlier line
    bool done = false;

    // One pass over a display text; false when the record is left.
    bool Pass(std::string& text, int line, bool& prefix);
    bool PassCID2DID(const std::string& text, bool prefix);
    bool PassPlain(const std::string& text, int line);
};

// Texts of 2 characters or fewer are skipped. text and prefix are changed in place, so a second
// call sees the lead already removed and retrimmed. For example, "call from 0123" becomes " 0123",
// which is not all digits; the second pass trims it to "0123".
bool DisplaySearch::Pass(std::string& text, int line, bool& prefix)
{
    text = TrimChars(" \t", text);
    if (text.size() <= 2)
        return true;
    const char* lead = ringing ? "call from" : "redial ";
    if (StartsWithNoCase(text, lead)) {
        text.erase(0, std::string(lead).size());
        prefix = true;
    }
    return GetDecoderSettings().cid2did ? PassCID2DID(text, prefix) : PassPlain(text, line);
}

// A line with any letter is passed over. A number is taken only from a line without a lead, once
// an earlier line left a label. The number is the last 12 characters cut to start at their first
// digit, or "<number withheld>" when no digit remains there. For example, "2001" followed by
// "0123456789" gives DID "2001" and CID "0123456789".
bool DisplaySearch::PassCID2DID(const std::string& text, bool prefix)
{
    const bool letters =
        std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
    if (letters || text.find("login") != std::string::npos)
        return true;
    if (!prefix && !label.empty() && HasDigit(text)) {
        std::string number = text.size() > 12 ? text.substr(text.size() - 12) : text;
        const size_t digit = number.find_first_of("0123456789");
        number = digit == std::string::npos ? std::string() : number.substr(digit);
        m.callerId = number.empty() ? "<number withheld>" : number;
        m.did = label;
        DecoderLog("Got DID: '%s'.\n", m.did.c_str());
        DecoderLog("Got CID: '%s'.\n", m.callerId.c_str());
        done = true;
        return false;
    }
    label = text.substr(0, text.find("  "));
    DecoderLog("DID label: '%s'.\n", label.c_str());
    return true;
}

// The text is already lowercased by the caller. Besides the two whole-text cases, only the
// configured caller-ID line is scanned: trailing colons are skipped and the last digit run is
// taken if it has at least 3 digits. For example, "ext 4567:" gives "4567". A shorter run returns
// false without setting done, so later lines are still searched.
bool DisplaySearch::PassPlain(const std::string& text, int line)
{
    if (text == "no number info") {
        m.callerId = "<number withheld>";
        done = true;
        return false;
    }
    if (AllDigits(text)) {
        m.callerId = text;
        DecoderLog("Got caller ID: '%s'.\n", text.c_str());
        done = true;
        return false;
    }
    if (line != GetDecoderSettings().CallerIDLine())
        return true;
    const size_t last = text.find_last_not_of(':');
    if (last == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[last])))
        return false;
    size_t first = last;
    while (first > 0 && std::isdigit(static_cast<unsigned char>(text[first - 1])))
        --first;
    if (last - first + 1 < 3)
        return false;
    m.callerId = text.substr(first, last - first + 1);
    DecoderLog("Got caller ID (line %d): '%s'.\n", line, m.callerId.c_str());
    done = true;
    return false;
}

// Takes the digits directly after the first "no:" of the lowercased value. "no: 123" gives an
// empty caller ID, because the blank ends the run.
void FallbackCurrentNumber(SIPMessage& m)
{
    const std::string* v = Record(m, "Info-CurrentNo2", false);
    if (!v)
        return;
    const std::string value = Lower(*v);
    const size_t at = value.find("no:");
    if (at == std::string::npos)
        return;
    size_t end = at + 3;
    while (end < value.size() && std::isdigit(static_cast<unsigned char>(value[end])))
        ++end;
    m.callerId = value.substr(at + 3, end - at - 3);
    DecoderLog("Got caller ID: '%s'.\n", m.callerId.c_str());
}

} // namespace

// Returns at once when a caller ID is already known. ringing is true when any Ind-Ringer record
// exists, and it picks the lead Pass strips.
void DisplayCallerID(SIPMessage& m)
{
    if (!m.callerId.empty())
        return;
    DecoderLog("Looking for Caller ID\n");
    DisplaySearch search{m, false, {}, false};
    search.ringing = FindNECRecord(m, "Ind-Ringer", 0, true) < m.necRecords.size();
    for (size_t i = FindNECRecord(m, "Ind-DispLineN", 0, false); i < m.necRecords.size() && !search.done;
         i = FindNECRecord(m, "Ind-DispLineN", i + 1, false)) {
        const std::string value = Lower(m.necRecords[i].second);
        const size_t c1 = value.find(':');
        const size_t c2 = c1 == std::string::npos ? c1 : value.find(':', c1 + 1);
        if (c2 == std::string::npos || value.substr(c1 + 1, c2 - c1 - 1) != "dsp" || c2 + 1 >= value.size())
            continue;
        const int line = std::atoi(value.substr(0, c1).c_str());
        std::string text = value.substr(c2 + 1);
        bool prefix = false;
        if (search.Pass(text, line, prefix))
            search.Pass(text, line, prefix);
    }
    if (m.callerId.empty())
        FallbackCurrentNumber(m);
}
