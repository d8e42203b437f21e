/*
 * Builds a RecordingSummary from a recording's first bytes, going further into the file only for a
 * container's chunk heads and chunk data. ReadRecordingSummary opens the file through
 * RecordingBytes and refuses the encrypted legacy prefix. It then either rebuilds a legacy header
 * as the XML text LegacyHeaderText writes, or walks a version-6 chunk table and reads the HDR1
 * chunk, trying each shared passphrase when an ENC1 chunk is present. A header text already in the
 * writer's form, as WrittenForm checks it, is kept as it stands; any other is parsed and written
 * again. Every doubt ends in kAskFull.
 */
#include "player/RecordingSummary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/CallDirection.h"
#include "common/Codec.h"
#include "common/CodecGSM610.h"
#include "common/LegacyComment.h"
#include "common/LegacyHeader.h"
#include "common/LittleEndian.h"
#include "common/QVAESCipher.h"
#include "common/QVFile.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFileV6.h"
#include "common/ZyRLegacyLoader.h"
#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

namespace {

using Outcome = RecordingSummary::Outcome;

// Enough for a legacy header, or a container's header and the head of its audio.
constexpr size_t kFirstRead = 2048;
// Deepest element nesting WrittenForm accepts; deeper text fails the check and takes the parsing
// path, and the recursion in Element stays bounded.
constexpr int kMaxWrittenDepth = 16;
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The file, opened as the recording-file code opens it (for writing under an exclusive lock,
// or for reading under a shared one where writing is refused), so that a file it could not
// open is left to it; and its first bytes.
class RecordingBytes
{
public:
    bool Open(const std::string& path)
    {
        bool readOnly = false;
        fd_ = OpenLockedRecording(path, readOnly);
        struct stat st = {};
        if (!fd_ || fstat(fd_.get(), &st) != 0)
            return false;
        size_ = static_cast<uint64_t>(st.st_size);
        // A 100-byte file keeps all 100 bytes in head_; a 1 MB file keeps 2048.
        headSize_ = static_cast<size_t>(std::min<uint64_t>(size_, kFirstRead));
        return platform::ReadFullyAt(fd_.get(), head_, headSize_, 0);
    }
    uint64_t Size() const { return size_; }
    // The first bytes, zero beyond the end of the file (as the legacy reader sees them).
    void Head(uint8_t* out, size_t count) const
    {
        std::memset(out, 0, count);
        std::memcpy(out, head_, std::min(count, headSize_));
    }
    // count bytes at offset, all inside the file.
    bool Read(uint64_t offset, uint8_t* out, size_t count)
    {
        // A request lying wholly inside the first bytes is served from head_; any other, even one
        // that starts inside head_, reads the file at the offset.
        if (offset + count <= headSize_) {
            std::memcpy(out, head_ + offset, count);
            return true;
        }
        return platform::ReadFullyAt(fd_.get(), out, count, static_cast<int64_t>(offset));
    }

private:
    platform::UniqueFd fd_;
    uint64_t size_ = 0;
    size_t headSize_ = 0;
    uint8_t head_[kFirstRead];
};

// The header writer's entity encoding: the five markup characters, and text of spaces only
// kept by a numeric first space.
void AppendEncoded(std::string& out, std::string_view s)
{
    // Example: three spaces become "&#32;" followed by two spaces; an empty value writes nothing.
    if (!s.empty() && s.find_first_not_of(' ') == std::string_view::npos) {
        out += "&#32;";
        out.append(s.size() - 1, ' ');
        return;
    }
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
            break;
        }
    }
}

// The header a legacy recording is presented with, built as the recording-file code builds
// its tree (a value equal to the one the tree already gives is not stored, so zeros and empty
// texts are left out) and written as the header writer writes that tree.
class LegacyHeaderText
{
public:
    // Attributes are written in the order they are added, which is the order of the calls in
    // LegacyText.
    void Attribute(const char* name, const std::string& value) { attributes_.emplace_back(name, value); }
    void Number(const char* name, int64_t value)
    {
        if (value != 0)
            Attribute(name, std::to_string(value));
    }
    void Text(const char* name, const std::string& value)
    {
        if (!value.empty())
            Attribute(name, value);
    }
    void Flag(const char* name, bool value)
    {
        if (value)
            Attribute(name, "true");
    }
    // The comment element, when stored before any attribute, comes before the header's.
    void Comment(const std::string& text)
    {
        if (text.empty())
            return;
        hasComment_ = true;
        // Decided once, when the comment is stored. In LegacyText this holds only when every
        // attribute meant to come before it (format, important, direction, caller, ring time,
        // terminal) was left out.
        commentFirst_ = attributes_.empty();
        comment_ = text;
    }
    void CommentCut(const std::string& text)
    {
        // The text is replaced only when a comment was stored, so a comment cut to empty text
        // writes <Comment/>, while a recording with no comment gets no element.
        if (hasComment_)
            comment_ = text;
    }
    void Bookmark(int start, int end)
    {
        hasBookmarks_ = true;
        // An empty or reversed range is kept as (0, 0), which Write turns into an empty
        // <Bookmarks/>.
        bookmark_ = start < end ? std::make_pair(start, end) : std::make_pair(0, 0);
    }

    std::string Write() const
    {
        // With nothing stored, the header text is empty, not a bare declaration.
        if (attributes_.empty() && !hasComment_ && !hasBookmarks_)
            return {};
        // Order of output: declaration, the comment when it came first, the Header element,
        // otherwise the comment, then bookmarks.
        std::string out = kDeclaration;
        if (hasComment_ && commentFirst_)
            WriteComment(out);
        if (!attributes_.empty()) {
            out += "<Header";
            for (const auto& [name, value] : attributes_) {
                out += ' ';
                out += name;
                out += "=\"";
                AppendEncoded(out, value);
                out += '"';
            }
            out += "/>";
        }
        if (hasComment_ && !commentFirst_)
            WriteComment(out);
        if (hasBookmarks_) {
            if (bookmark_.first < bookmark_.second)
                out += "<Bookmarks><Bookmark name=\"Bookmark\" start=\"" + std::to_string(bookmark_.first) +
                       "\" end=\"" + std::to_string(bookmark_.second) + "\"/></Bookmarks>";
            else
                out += "<Bookmarks/>";
        }
        return out;
    }

private:
    void WriteComment(std::string& out) const
    {
        if (comment_.empty()) {
            out += "<Comment/>";
            return;
        }
        out += "<Comment>";
        AppendEncoded(out, comment_);
        out += "</Comment>";
    }

    std::vector<std::pair<const char*, std::string>> attributes_;
    bool hasComment_ = false, commentFirst_ = false, hasBookmarks_ = false;
    std::string comment_;
    std::pair<int, int> bookmark_;
};

bool AllAlnum(const std::string& s)
{
    // An empty text passes, and Text then leaves it out anyway; any byte from 128 up fails.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return c < 128 && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    });
}

bool KnownFormat(int32_t format)
{
    switch (format) {
    case kFormatALaw:
    case kFormatMuLaw:
    case kFormatImaAdpcm:
        return true;
    case kFormatGsm610:
        // GSM 6.10 counts as known only when a newly made CodecGSM610 reports HasState; any other
        // format is left to the recording-file code.
        return CodecGSM610().HasState();
    default:
        return false;
    }
}

void AddComment(LegacyHeaderText& doc, const std::string& comment, bool& silenced)
{
    // The parsed comment may carry a bookmark range, the silenced mark and the user's own text;
    // the user text replaces the comment stored earlier.
    const LegacyComment c = ReadLegacyComment(comment);
    if (c.bookmark)
        doc.Bookmark(c.bookmark->first, c.bookmark->second);
    silenced = c.silenced;
    if (c.userText)
        doc.CommentCut(*c.userText);
}

std::string LegacyText(const LegacyHeader& h, int64_t fileSize)
{
    LegacyHeaderText doc;
    doc.Number("format", h.format);
    doc.Number("important", h.important);
    const std::string caller = LegacyHeader::Text(h.callerId);
    const int direction = EvaluateSharedCallDirection(caller, h.callType);
    // Only these four results give a direction attribute; any other leaves it out.
    if (direction == 2 || direction == 5)
        doc.Attribute("direction", "incoming");
    if (direction == 3 || direction == 7)
        doc.Attribute("direction", "outgoing");
    // A leading '<' or '>' is dropped from caller_id: "<1234" gives "1234".
    const bool marked = !caller.empty() && (caller[0] == '<' || caller[0] == '>');
    doc.Text("caller_id", marked ? caller.substr(1) : caller);
    // A ring time outside 1 to 359 is left out, like a zero.
    if (h.ringTime > 0 && h.ringTime < 360)
        doc.Number("ring_time", h.ringTime);
    doc.Text("terminal_id", LegacyHeader::Text(h.terminalId));
    const std::string comment = LegacyHeader::Text(h.comment);
    doc.Comment(comment);
    doc.Number("time", h.CorrectedStartTime());
    doc.Number("call_type", h.callType);
    int32_t duration = h.duration;
    // A version-4 header with no duration gets one estimated from the format and the audio size,
    // which is the file size minus the header size.
    if (h.version == 4 && duration == 0)
        duration = CQVRecordFileHdr::EstimateDuration(h.format, fileSize - h.headerSize);
    doc.Number("duration", duration);
    doc.Flag("complete", h.partFlag == 0);
    const std::string source = LegacyHeader::RawText(h.sourceName, sizeof h.sourceName);
    // Kept only when every byte is an ASCII letter or digit; any other byte drops the attribute.
    doc.Text("system", AllAlnum(source) ? source : std::string());
    bool silenced = false;
    // Runs after every attribute has been added, so the bookmarks and the silenced flag come last
    // and the comment's place is already settled.
    AddComment(doc, comment, silenced);
    doc.Flag("silenced", silenced);
    return doc.Write();
}

// A version-5 prefix the legacy reader takes for an encrypted recording.
bool HasEncryptedPrefix(const uint8_t* prefix)
{
    // Head pads with zeros, so a file shorter than the prefix reads as zeros here and fails the
    // version test.
    const int32_t version = le::GetI32(prefix), selector = le::GetI32(prefix + 4);
    if (version != 5 || selector < 0 || selector > 2)
        return false;
    const size_t length = CQVAESCipher::KeyLength(selector);
    for (size_t i = 0; i < length; ++i)
        if (static_cast<uint8_t>(prefix[8 + i] - CQVRecordFileHdr::kKeyTextOffset) >= 128)
            return false;
    return true;
}

Outcome ReadLegacy(RecordingBytes& file, const uint8_t* head, int32_t version, RecordingSummary& out)
{
    // Versions 2 to 4 take the header size from bytes 4 to 7, raised to at least
    // LegacyHeader::kSize; version 1 always uses kSizeV1.
    int32_t headerSize = le::GetI32(head + 4);
    if (version == 1)
        headerSize = static_cast<int32_t>(LegacyHeader::kSizeV1);
    else
        headerSize = std::max(headerSize, static_cast<int32_t>(LegacyHeader::kSize));
    const int64_t size = static_cast<int64_t>(file.Size());
    if (headerSize > size) {
        out.error = "FixHeaderLength - header larger than the file: the recording is cut short";
        return Outcome::kBroken;
    }
    LegacyHeader h =
        LegacyHeader::Parse(head, std::min<size_t>(static_cast<size_t>(headerSize), LegacyHeader::kSize));
    h.headerSize = headerSize; // as the legacy reader mends it
    // An audio part longer than 0xFFFFFFFF bytes also goes to the recording-file code.
    if (!KnownFormat(h.format) || size - headerSize > 0xFFFFFFFFll)
        return Outcome::kAskFull;
    // Called before LegacyText, whose direction attribute comes from EvaluateSharedCallDirection.
    InstallDefaultDirectionRule();
    out.headerText = LegacyText(h, size);
    out.values = ReadHeaderValues(out.headerText);
    // A legacy recording is presented with these two chunks, already in tag order.
    out.chunks = {"HDR1", "WAVE"};
    return Outcome::kRead;
}

struct ChunkHead
{
    std::string tag;
    uint64_t offset = 0;
    uint32_t length = 0;
};

bool ValidTag(const uint8_t* t)
{
    return std::all_of(t, t + 4, [](uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    });
}

// The chunk table of a whole container; false for anything the recording-file code would
// mend, drop or refuse.
bool ReadChunkTable(RecordingBytes& file, std::vector<ChunkHead>& chunks)
{
    const uint64_t size = file.Size();
    uint64_t pos = 8;
    // Each step needs 8 bytes for a chunk head; 1 to 7 trailing bytes end the walk without
    // failing. The length check below keeps pos at or under size, so size - pos never wraps.
    while (size - pos >= 8) {
        uint8_t head[8];
        if (!file.Read(pos, head, 8) || !ValidTag(head))
            return false;
        ChunkHead c{std::string(reinterpret_cast<char*>(head), 4), pos, le::Get32(head + 4)};
        // A chunk whose padded data runs past the end of the file refuses the whole table.
        if (ZyRFileV6::Padded(c.length) > size - pos - 8)
            return false;
        // A tag seen twice refuses the table.
        if (std::any_of(chunks.begin(), chunks.end(), [&](const ChunkHead& o) { return o.tag == c.tag; }))
            return false;
        pos += 8 + ZyRFileV6::Padded(c.length);
        chunks.push_back(std::move(c));
    }
    return true;
}

bool TakeHeaderText(std::string text, RecordingSummary& out)
{
    // Text the writer would reproduce unchanged is kept byte for byte, and its values are read
    // from it.
    if (IsWrittenHeaderText(text)) {
        out.values = ReadHeaderValues(text);
        out.headerText = std::move(text);
        return true;
    }
    ZyRFile::Tree tree;
    if (!ZyRFileV6::ParseXml(text, tree))
        return false;
    // An empty tree gives an empty header text. A parse failure above returns false before out is
    // touched.
    out.headerText = tree.empty() ? std::string() : HeaderTextOf(tree);
    out.values = ValuesOfTree(tree);
    return true;
}

const ChunkHead* FindChunk(const std::vector<ChunkHead>& chunks, const char* tag)
{
    const auto it =
        std::find_if(chunks.begin(), chunks.end(), [&](const ChunkHead& c) { return c.tag == tag; });
    return it == chunks.end() ? nullptr : &*it;
}

// The header under one passphrase, as the recording-file code tries it: text up to the
// first zero byte, which must be XML.
bool TryHeader(const std::vector<uint8_t>& stored, uint32_t length, const std::string* passphrase,
               int selector, RecordingSummary& out)
{
    // Copied for each attempt, since each passphrase must start from the stored bytes rather than
    // from an earlier attempt's output.
    std::vector<uint8_t> data = stored;
    if (passphrase)
        ZyRFileV6::DecryptChunkData(*passphrase, selector, data);
    // Drops the padding read for decryption; the text then ends at the first zero byte, and an
    // empty text counts as a failed attempt.
    data.resize(length);
    std::string text(data.begin(), std::find(data.begin(), data.end(), 0));
    return !text.empty() && TakeHeaderText(std::move(text), out);
}

Outcome ReadContainer(RecordingBytes& file, RecordingSummary& out)
{
    std::vector<ChunkHead> chunks;
    if (!ReadChunkTable(file, chunks))
        return Outcome::kAskFull;
    const ChunkHead* header = FindChunk(chunks, "HDR1");
    const ChunkHead* enc = FindChunk(chunks, "ENC1");
    // The score forms are read only by the recording-file code.
    if (!header || header->length == 0 || FindChunk(chunks, "SCR1"))
        return Outcome::kAskFull;
    int selector = 0;
    if (enc) {
        uint8_t record[8];
        // The ENC1 data must hold at least 8 bytes; its first four give the cipher selector,
        // accepted only from 0 to 2.
        if (enc->length < 8 || !file.Read(enc->offset + 8, record, 8))
            return Outcome::kAskFull;
        selector = le::GetI32(record);
        if (selector < 0 || selector > 2)
            return Outcome::kAskFull;
    }
    // An encrypted header is read with its padding, which is handed to decryption; a plain one
    // reads only its stated length.
    std::vector<uint8_t> stored(enc ? ZyRFileV6::Padded(header->length) : header->length);
    if (!file.Read(header->offset + 8, stored.data(), stored.size()))
        return Outcome::kAskFull;
    // Tags are gathered and sorted before the header is tried; only the kLocked result clears them
    // again.
    for (const auto& c : chunks)
        out.chunks.push_back(c.tag);
    std::sort(out.chunks.begin(), out.chunks.end());
    if (!enc)
        return TryHeader(stored, header->length, nullptr, 0, out) ? Outcome::kRead : Outcome::kAskFull;
    out.encrypted = true;
    // Passphrases are tried in GetPassphraseList's order; the first whose decrypted text yields a
    // header is kept in out.
    for (const std::string& passphrase : ZyRFile::GetPassphraseList()) {
        if (TryHeader(stored, header->length, &passphrase, selector, out)) {
            out.passphrase = passphrase;
            return Outcome::kRead;
        }
    }
    out.chunks.clear();
    return Outcome::kLocked;
}

// The header writer's form, element by element: a name, attributes set apart by one space
// with values in double quotes, then either "/>" or content (text first, then elements,
// nothing else) and the closing tag. Text and values hold no markup character but the five
// entities, and are not made of spaces alone (which the writer encodes otherwise).
class WrittenForm
{
public:
    explicit WrittenForm(std::string_view s) : s_(s) {}

    bool Check()
    {
        // The text must start with exactly the declaration the writer writes.
        if (s_.substr(0, std::strlen(kDeclaration)) != kDeclaration)
            return false;
        pos_ = std::strlen(kDeclaration);
        // A declaration with nothing after it is refused. Any number of top-level elements may
        // follow it, as Write places a comment, the Header element and the bookmarks side by side.
        if (pos_ == s_.size())
            return false;
        while (pos_ < s_.size())
            if (!Element(0))
                return false;
        return true;
    }

private:
    bool Name(std::string_view& out) { return ScanHeaderName(s_, pos_, out); }

    // Encoded text up to the next stop character; false on a character the writer encodes.
    bool Encoded(char stop, bool& onlySpace)
    {
        static constexpr std::string_view kEntities[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
        // onlySpace stays true only while every raw character is a space; any entity makes it
        // false.
        onlySpace = true;
        while (pos_ < s_.size() && s_[pos_] != stop) {
            const char c = s_[pos_];
            if (c == '<' || c == '>' || c == '"' || c == '\'' || c == '\0')
                return false;
            if (c == '&') {
                const auto known =
                    std::find_if(std::begin(kEntities), std::end(kEntities),
                                 [&](std::string_view e) { return s_.substr(pos_, e.size()) == e; });
                // Any other reference is refused, including the "&#32;" that AppendEncoded writes
                // for space-only text, so such headers take the parsing path.
                if (known == std::end(kEntities))
                    return false;
                pos_ += known->size();
                onlySpace = false;
                continue;
            }
            onlySpace = onlySpace && c == ' ';
            ++pos_;
        }
        // True only when the stop character was reached; running to the end of the text fails.
        return pos_ < s_.size();
    }

    bool Attributes()
    {
        while (pos_ < s_.size() && s_[pos_] == ' ') {
            ++pos_;
            std::string_view name;
            if (!Name(name) || s_.substr(pos_, 2) != "=\"")
                return false;
            pos_ += 2;
            const size_t start = pos_;
            bool onlySpace = false;
            // An empty value passes, as the writer writes one; a non-empty value of spaces alone
            // does not.
            if (!Encoded('"', onlySpace) || (onlySpace && pos_ > start))
                return false;
            ++pos_;
        }
        // The element must go on after its attributes.
        return pos_ < s_.size();
    }

    bool Element(int depth)
    {
        if (depth > kMaxWrittenDepth || s_[pos_] != '<')
            return false;
        ++pos_;
        std::string_view name;
        if (!Name(name) || !Attributes())
            return false;
        if (s_.substr(pos_, 2) == "/>") {
            pos_ += 2;
            return true;
        }
        if (s_[pos_] != '>')
            return false;
        ++pos_;
        bool content = false;
        // Optional text comes first and must not be spaces alone.
        if (pos_ < s_.size() && s_[pos_] != '<') {
            bool onlySpace = false;
            if (!Encoded('<', onlySpace) || onlySpace)
                return false;
            content = true;
        }
        while (pos_ < s_.size() && s_.substr(pos_, 2) != "</") {
            if (!Element(depth + 1))
                return false;
            content = true;
        }
        // An element opened with '>' but holding nothing is refused, since the writer writes that
        // as "/>".
        if (!content || s_.substr(pos_, 2) != "</")
            return false;
        pos_ += 2;
        std::string_view closing;
        // The closing name must repeat the opening one and be followed by '>'.
        if (!Name(closing) || closing != name || pos_ >= s_.size() || s_[pos_] != '>')
            return false;
        ++pos_;
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

} // namespace

bool IsWrittenHeaderText(std::string_view text)
{
    return WrittenForm(text).Check();
}

RecordingSummary::Outcome ReadRecordingSummary(const std::string& path, RecordingSummary& out)
{
    // out is reset first, so fields from an earlier call never carry into this result.
    out = RecordingSummary();
    RecordingBytes file;
    if (!file.Open(path))
        return Outcome::kAskFull;
    uint8_t head[LegacyHeader::kSize];
    file.Head(head, sizeof head);
    // Checked before the version, since 5 is no legacy version and such a file would otherwise
    // fall through to the signature test and be reported broken.
    if (HasEncryptedPrefix(head))
        return Outcome::kAskFull;
    const int32_t version = le::GetI32(head);
    if (version >= 1 && version <= 4)
        return ReadLegacy(file, head, version, out);
    static constexpr uint8_t kSignature[8] = {'Z', 'Y', 'R', '6', 0, 0, 0, 0};
    // Head pads with zeros, so a 4-byte file reading "ZYR6" would match the signature; the size
    // test refuses it.
    if (file.Size() < 8 || std::memcmp(head, kSignature, 8) != 0) {
        out.error = "LoadChunkInfo - not a zyr v6 file";
        return Outcome::kBroken;
    }
    return ReadContainer(file, out);
}
