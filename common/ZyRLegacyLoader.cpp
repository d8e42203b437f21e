/*
 * Maps a recording in the older format onto its owning ZyRFile. Load reads the fixed binary
 * header, either plain or decrypted with the selector and key text stored in a version-5 prefix,
 * checks that a known passphrase matches that key, and turns the header fields into XML header
 * attributes. It then records HDR1, ENC1 when the file is encrypted, and a WAVE chunk over the
 * bytes after the header, and sets version_ to 4 so a later version-6 write converts the file.
 * selector_, keyText_, header_ and audioOffset_ carry state from Load to LoadLegacyAudio, which
 * reads and decrypts that audio span.
 */
#include "common/ZyRLegacyLoader.h"

#include <cctype>
#include <cstring>

#include "common/CallDirection.h"
#include "common/LegacyComment.h"
#include "common/LittleEndian.h"
#include "common/QVAESCipher.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"

namespace {

// Only ASCII letters and digits pass; bytes of 128 and above are refused before std::isalnum sees
// them. An empty string passes.
bool AllAlnum(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 128 || !std::isalnum(c))
            return false;
    return true;
}

} // namespace

ZyRLegacyLoader::ZyRLegacyLoader(ZyRFile& owner) : owner_(owner) {}

void ZyRLegacyLoader::Clear()
{
    // Called at the start of LoadEncryptHeader and when it fails, so a file that turns out to be
    // plain keeps no key text.
    selector_ = 0;
    keyText_.clear();
    header_ = LegacyHeader::Zeroed();
    audioOffset_ = 0;
}

void ZyRLegacyLoader::Load()
{
    // encrypted_ is cleared before probing. The WAVE chunk spans from the end of the header to the
    // end of the file, floored at 0 bytes, and its length must fit in a uint32.
    owner_.encrypted_ = false;
    ReadLegacyHeader();
    owner_.AddChunk("HDR1");
    if (owner_.encrypted_)
        owner_.AddChunk("ENC1");
    const int64_t size = owner_.file_->GetFileSize();
    ZyRFile::Chunk& wave = owner_.AddChunk("WAVE");
    wave.offset = static_cast<uint64_t>(audioOffset_);
    const int64_t bytes = std::max<int64_t>(0, size - audioOffset_);
    if (bytes > 0xFFFFFFFFll)
        throw ZyRFile::Exception("Load - audio too long");
    wave.length = static_cast<uint32_t>(bytes);
    owner_.version_ = 4;
}

void ZyRLegacyLoader::ReadLegacyHeader()
{
    // Only a ZyRFile::Exception from LoadEncryptHeader marks the file as plain. A damaged
    // encrypted header or an unmatched passphrase throws out of this method.
    bool encrypted = false;
    try {
        LoadEncryptHeader();
        encrypted = true;
    } catch (const ZyRFile::Exception&) {
    }
    owner_.encrypted_ = encrypted;
    if (encrypted) {
        // The header's key is in the prefix: a damaged header is said as damaged, whether or
        // not the passphrase is known, and never taken for one that needs a passphrase.
        DecryptHeader();
        CheckPassword();
    }
    LoadHeaderFromFile();
}

void ZyRLegacyLoader::DecryptHeader()
{
    QVFile& f = *owner_.file_;
    // Decrypts with the key text and selector from the prefix, so no passphrase is needed to check
    // the header. The header is accepted only when the decryptor returns a full kSize bytes and
    // the parsed headerSize equals that count; otherwise header_ is zeroed before the throw.
    f.Seek(LegacyHeader::kPrefixSize, QVFile::kBegin);
    uint8_t enc[LegacyHeader::kSize] = {};
    uint8_t bytes[LegacyHeader::kSize] = {};
    if (f.Read(enc, sizeof enc) != sizeof enc)
        throw ZyRFile::Exception("DecryptHeader - header larger than the file: the recording is cut short");
    const size_t n = CQVAESCipher().Decrypt(keyText_, selector_, enc, sizeof enc, bytes);
    header_ = LegacyHeader::Parse(bytes, sizeof bytes);
    if (n != sizeof bytes || static_cast<int64_t>(n) != header_.headerSize) {
        header_ = LegacyHeader::Zeroed();
        throw ZyRFile::Exception("DecryptHeader - the encrypted header is not a recording header");
    }
}

void ZyRLegacyLoader::LoadEncryptHeader()
{
    Clear();
    uint8_t prefix[LegacyHeader::kPrefixSize] = {};
    QVFile& f = *owner_.file_;
    f.Seek(0, QVFile::kBegin);
    const size_t got = f.Read(prefix, sizeof prefix);
    // The prefix is read as an int32 version (must be 5), an int32 selector (0 to 2), then
    // KeyLength(selector) key bytes from offset 8, each stored shifted by kKeyTextOffset. A byte
    // that unshifts to 128 or more rejects the file, and the key text ends at its first zero.
    const int32_t version = le::GetI32(prefix), selector = le::GetI32(prefix + 4);
    if (got != sizeof prefix || version != 5 || selector < 0 || selector > 2)
        throw ZyRFile::Exception("LoadEncryptHeader - not an encrypted zyr file");
    const size_t length = CQVAESCipher::KeyLength(selector);
    std::string key(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(prefix[8 + i] - CQVRecordFileHdr::kKeyTextOffset);
        if (c >= 128) {
            Clear();
            throw ZyRFile::Exception("LoadEncryptHeader - not an ecrypted zyr file");
        }
        key[i] = static_cast<char>(c);
    }
    selector_ = selector;
    keyText_ = key.substr(0, key.find('\0'));
    owner_.encrypted_ = true;
}

// The object's own passphrase first, then the shared list; a list entry that matches moves
// to the front of the list and becomes the object's own, so the file stays under it.
void ZyRLegacyLoader::CheckPassword()
{
    CQVAESCipher cipher;
    // A passphrase matches when the key MakeKey derives from it starts with keyText_; empty key
    // text never matches and ends in DecryptionException. The loop walks a copy of the shared list
    // while PromotePassphrase reorders the list itself.
    auto matches = [&](const std::string& p) {
        return !keyText_.empty() && cipher.MakeKey(p).compare(0, keyText_.size(), keyText_) == 0;
    };
    if (!owner_.ownPassphrase_.empty() && matches(owner_.ownPassphrase_))
        return;
    auto list = ZyRFile::GetPassphraseList();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!matches(list[i]))
            continue;
        owner_.ownPassphrase_ = list[i];
        ZyRFile::PromotePassphrase(list[i]);
        return;
    }
    throw ZyRFile::DecryptionException("CheckPassword - no matching password");
}

void ZyRLegacyLoader::LoadHeaderFromFile()
{
    QVFile& f = *owner_.file_;
    uint8_t bytes[LegacyHeader::kSize] = {};
    // For a plain file, the first 8 bytes give the version and header size, FixHeaderLength
    // corrects the size, and then at most kSize bytes are read and parsed again. Audio starts at
    // headerSize, which may lie past the kSize bytes parsed. An encrypted file has a fixed-size
    // header right after the prefix.
    if (owner_.encrypted_) {
        // DecryptHeader has read and checked it.
        audioOffset_ = static_cast<int64_t>(LegacyHeader::kPrefixSize + LegacyHeader::kSize);
    } else {
        f.Seek(0, QVFile::kBegin);
        f.Read(bytes, 8);
        header_ = LegacyHeader::Parse(bytes, 8);
        FixHeaderLength();
        const size_t rest =
            std::min<size_t>(static_cast<size_t>(header_.headerSize), LegacyHeader::kSize) - 8;
        f.Read(bytes + 8, rest);
        header_ = LegacyHeader::Parse(bytes, 8 + rest);
        FixHeaderLength();
        audioOffset_ = header_.headerSize;
    }
    ConvertToXml();
}

void ZyRLegacyLoader::FixHeaderLength()
{
    // Version 1 has a fixed size, versions 2 to 4 take at least kSize, and other versions are
    // unsupported. A header longer than the file means the recording is cut short.
    const int32_t v = header_.version;
    if (v == 1)
        header_.headerSize = static_cast<int32_t>(LegacyHeader::kSizeV1);
    else if (v >= 2 && v <= 4)
        header_.headerSize = std::max(header_.headerSize, static_cast<int32_t>(LegacyHeader::kSize));
    else
        throw ZyRFile::Exception(kUnsupportedFormat);
    if (header_.headerSize > owner_.file_->GetFileSize())
        throw ZyRFile::Exception("FixHeaderLength - header larger than the file: the recording is cut short");
}

void ZyRLegacyLoader::ConvertToXml()
{
    ZyRFile& zf = owner_;
    // SetFormat runs first, so an unsupported format throws before any other attribute is set.
    // Directions 2 and 5 set incoming, 3 and 7 set outgoing, and any other leaves the direction
    // unset. A leading < or > is stripped from the caller id, and ring times outside 1 to 359 are
    // not stored. The raw comment is stored here and may be replaced in ConvertComment.
    zf.SetFormat(header_.format);
    zf.SetImportant(header_.important);
    const std::string caller = LegacyHeader::Text(header_.callerId);
    const int direction = EvaluateSharedCallDirection(caller, header_.callType);
    if (direction == 2 || direction == 5)
        zf.SetIncoming();
    if (direction == 3 || direction == 7)
        zf.SetOutgoing();
    const bool marked = !caller.empty() && (caller[0] == '<' || caller[0] == '>');
    zf.SetCallerId(marked ? caller.substr(1) : caller);
    if (header_.ringTime > 0 && header_.ringTime < 360)
        zf.SetRingTime(header_.ringTime);
    zf.SetTerminalId(LegacyHeader::Text(header_.terminalId));
    const std::string comment = LegacyHeader::Text(header_.comment);
    zf.SetHeaderString("Comment", comment);
    zf.SetTime(header_.CorrectedStartTime());
    zf.SetCallType(header_.callType);
    int32_t duration = header_.duration;
    // For version 4, a zero duration is estimated from the number of audio bytes after the header.
    if (header_.version == 4 && duration == 0)
        duration =
            CQVRecordFileHdr::EstimateDuration(header_.format, zf.file_->GetFileSize() - header_.headerSize);
    zf.SetDuration(duration);
    zf.SetPartFlag(header_.partFlag);
    const std::string source = LegacyHeader::RawText(header_.sourceName, sizeof header_.sourceName);
    zf.SetHeaderString(std::string(ZyRFile::kAttr) + "system", AllAlnum(source) ? source : std::string());
    ConvertComment(comment);
    // headerModified_ is cleared so that loading alone does not count as a change; ConvertLegacy
    // sets it again at save time.
    zf.headerModified_ = false;
}

void ZyRLegacyLoader::ConvertComment(const std::string& comment)
{
    ZyRFile& zf = owner_;
    // A bookmark pair becomes one entry named Bookmark, which SetBookmarks drops if its start is
    // not before its end. The silenced flag is always written, and user text, when present,
    // replaces the raw comment.
    const LegacyComment c = ReadLegacyComment(comment);
    if (c.bookmark)
        zf.SetBookmarks({{"Bookmark", c.bookmark->first, c.bookmark->second}});
    zf.SetSilenced(c.silenced);
    if (c.userText)
        zf.SetHeaderString("Comment", *c.userText);
}

void ZyRLegacyLoader::LoadLegacyAudio(std::vector<uint8_t>& out)
{
    // A short read shrinks out to the bytes actually read. When key text is set, the whole buffer
    // is decrypted in one call with the prefix key and selector.
    out.clear();
    ZyRFile::Chunk* wave = owner_.FindChunk("WAVE");
    if (!wave)
        throw ZyRFile::Exception("Can't find chunk 'WAVE'");
    if (wave->length == 0)
        return;
    QVFile& f = *owner_.file_;
    out.resize(wave->length);
    f.Seek(static_cast<int64_t>(wave->offset), QVFile::kBegin);
    out.resize(f.Read(out.data(), out.size()));
    if (!keyText_.empty())
        CQVAESCipher().Decrypt(keyText_, selector_, out.data(), out.size(), out.data());
}
