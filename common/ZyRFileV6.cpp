/*
 * Reads and writes the version-6 chunk layout for a ZyRFile, working directly on its chunk table,
 * header tree, passphrases, selectors and file. Loading runs LoadChunkInfo to map the chunk heads,
 * tolerating a cut-short audio chunk or a damaged length before it. LoadHeader then reads ENC1,
 * finds a passphrase and parses HDR1, and LoadChunk reads and decrypts bodies on demand from the
 * offsets found. Save, WriteChunk, AppendChunkData and DeleteChunk first convert a legacy object
 * or align its key. Commit then either overwrites dirty header chunks in place or has Rewrite
 * build a full replacement file. In the table, offset 0 marks a chunk with no bytes in the file,
 * and dirty marks data held in memory that must be written.
 */
#include "common/ZyRFileV6.h"

#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/LittleEndian.h"
#include "common/QVAESCipher.h"
#include "common/QVFileReplacement.h"
#include "common/QVLogger.h"

namespace {

using Chunk = ZyRFile::Chunk;

// Eight bytes: four tag characters and a zero word. LoadChunkInfo demands an exact match and
// Rewrite writes it first, so every stored chunk offset is at least 8.
constexpr uint8_t kSignature[8] = {'Z', 'Y', 'R', '6', 0, 0, 0, 0};

// Each of the four tag bytes must be an ASCII letter, digit or space; a position that fails this
// is taken as not being a chunk head.
bool ValidTag(const uint8_t* t)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = t[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' '))
            return false;
    }
    return true;
}

// Deepest element nesting of an XML text, estimated from its tags; enough to refuse a
// document that would recurse the parser off the stack.
size_t XmlDepth(const std::string& text)
{
    // Example: "<a><b/></a>" gives depth 1 at "<a", depth 2 at "<b" (deepest 2), 1 at "/>" and 0
    // at "</". Declarations and comments ("<?", "<!") are not counted, and depth never drops below
    // zero.
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<') {
            const char next = text[i + 1];
            if (next == '/')
                depth = depth ? depth - 1 : 0;
            else if (next != '?' && next != '!')
                deepest = std::max(deepest, ++depth);
        } else if (text[i] == '/' && text[i + 1] == '>') {
            depth = depth ? depth - 1 : 0;
        }
    }
    return deepest;
}

// Eight-byte chunk head: the first four bytes of tag, so tag must hold at least four characters,
// then the length in little-endian order. Callers pass the unpadded data length.
std::vector<uint8_t> Head(const std::string& tag, uint32_t length)
{
    std::vector<uint8_t> head(8);
    std::memcpy(head.data(), tag.data(), 4);
    le::Put32(head.data() + 4, length);
    return head;
}

} // namespace

bool ZyRFileV6::ParseXml(const std::string& text, ZyRFile::Tree& out)
{
    // The depth check runs before the parser sees the text. Parsing fills a local tree that is
    // swapped in only on success, so out is untouched when false is returned.
    if (XmlDepth(text) > kMaxXmlDepth)
        return false;
    try {
        std::istringstream in(text);
        ZyRFile::Tree tree;
        boost::property_tree::read_xml(in, tree);
        out.swap(tree);
        return true;
    } catch (const boost::property_tree::ptree_error&) {
        return false;
    }
}

std::vector<uint8_t> ZyRFileV6::EncryptChunkData(const std::string& passphrase, int selector,
                                                 const std::vector<uint8_t>& data)
{
    CQVAESCipher cipher;
    const std::string key = cipher.MakeKey(passphrase);
    // Data is zero-padded to Padded(size), and each kPieceSize piece is encrypted on its own with
    // the same key and selector. For example, 5000 bytes become 5008, encrypted as pieces of 4096
    // and 912. DecryptChunkData must see the same piece boundaries, so a body is always decrypted
    // from its start.
    std::vector<uint8_t> out(Padded(data.size()), 0);
    std::copy(data.begin(), data.end(), out.begin());
    for (size_t pos = 0; pos < out.size(); pos += kPieceSize) {
        const size_t n = std::min(kPieceSize, out.size() - pos);
        cipher.Encrypt(key, selector, out.data() + pos, n, out.data() + pos);
    }
    return out;
}

void ZyRFileV6::DecryptChunkData(const std::string& passphrase, int selector, std::vector<uint8_t>& data)
{
    CQVAESCipher cipher;
    const std::string key = cipher.MakeKey(passphrase);
    // Works in place on data the caller has already sized to the padded length; the last piece may
    // be shorter than kPieceSize.
    for (size_t pos = 0; pos < data.size(); pos += kPieceSize) {
        const size_t n = std::min(kPieceSize, data.size() - pos);
        cipher.Decrypt(key, selector, data.data() + pos, n, data.data() + pos);
    }
}

namespace {

// The head of a WAVE chunk at or after from, for a file whose chunk before it has a length
// that cannot be right; 0 when there is none. One that fits in the file is preferred to one
// that runs past its end (a recording cut short while its audio was written).
uint64_t FindWaveForward(QVFile& f, uint64_t from, uint64_t size)
{
    // Reads 64 KiB windows with 8 extra bytes, so a head that straddles two windows is still seen,
    // and i < kPiece checks each offset only once. A candidate fits when its padded length lies
    // within the bytes after its head; the first that does not fit is kept as the fallback. The
    // result 0 means none, and no real head can be at 0 because from lies past the signature.
    constexpr size_t kPiece = 1 << 16;
    std::vector<uint8_t> piece(kPiece + 8);
    uint64_t cutShort = 0;
    for (uint64_t at = from; at + 8 <= size; at += kPiece) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
        f.Seek(static_cast<int64_t>(at), QVFile::kBegin);
        const size_t got = f.Read(piece.data(), want);
        for (size_t i = 0; i + 8 <= got && i < kPiece; ++i) {
            if (std::memcmp(&piece[i], "WAVE", 4) != 0)
                continue;
            const uint64_t head = at + i;
            if (ZyRFileV6::Padded(le::Get32(&piece[i + 4])) <= size - head - 8)
                return head;
            if (cutShort == 0)
                cutShort = head;
        }
    }
    return cutShort;
}

} // namespace

// A chunk whose length runs past the file or lands on no chunk head has a damaged length:
// when the audio has not been found yet, it is looked for further on, so that a damaged log
// does not hide the call. The damaged chunk is left out (a later save drops its bytes).
bool ZyRFileV6::SkipDamagedChunk(ZyRFile& zf, const std::string& tag, uint64_t at, uint64_t size,
                                 uint64_t& pos)
{
    // Returns false for the header, the encryption record and the audio itself, and also when a
    // WAVE chunk is already in the table, so at most one audio chunk is searched for. The search
    // starts after the damaged chunk's own head. On success the damaged entry is erased and pos
    // moves to the found head, which the caller's loop reads next.
    if (tag == "HDR1" || tag == "ENC1" || tag == "WAVE" || zf.FindChunk("WAVE"))
        return false;
    const uint64_t wave = FindWaveForward(*zf.file_, at + 8, size);
    if (wave == 0)
        return false;
    AppLog().Printf("ZyRFileV6::LoadChunkInfo - chunk %s at %llu has a damaged length; it is dropped and the "
                    "audio read from %llu\n",
                    tag.c_str(), static_cast<unsigned long long>(at), static_cast<unsigned long long>(wave));
    zf.chunks_.erase(tag);
    pos = wave;
    return true;
}

void ZyRFileV6::LoadChunkInfo(ZyRFile& zf)
{
    // The table is rebuilt from the file alone; encrypted_ is set again later by LoadHeader when
    // ENC1 exists. pos never exceeds size because it is clamped below, so size - pos cannot wrap.
    zf.encrypted_ = false;
    zf.chunks_.clear();
    QVFile& f = *zf.file_;
    uint8_t head[8];
    f.Seek(0, QVFile::kBegin);
    if (f.Read(head, 8) != 8 || std::memcmp(head, kSignature, 8) != 0)
        throw Exception("LoadChunkInfo - not a zyr v6 file");
    const uint64_t size = static_cast<uint64_t>(f.GetFileSize());
    uint64_t pos = 8;
    std::string lastTag;
    uint64_t lastPos = 0;
    while (size - pos >= 8) {
        f.Seek(static_cast<int64_t>(pos), QVFile::kBegin);
        if (f.Read(head, 8) != 8)
            throw Exception("LoadChunkInfo - not a zyr v6 file");
        if (!ValidTag(head)) {
            // A bad tag means the previous chunk's length did not land on a head, so that chunk
            // gets one chance through SkipDamagedChunk. lastTag is cleared so the same chunk is
            // not tried twice.
            if (!lastTag.empty() && SkipDamagedChunk(zf, lastTag, lastPos, size, pos)) {
                lastTag.clear();
                continue;
            }
            throw Exception("LoadChunkInfo - invalid tag");
        }
        const std::string tag(reinterpret_cast<char*>(head), 4);
        uint64_t length = le::Get32(head + 4);
        const uint64_t room = size - pos - 8;
        if (Padded(length) > room) {
            // A recording cut short while its audio was written still plays.
            if (tag == "HDR1" || tag == "ENC1")
                throw Exception("LoadChunkInfo - chunk length error");
            if (tag != "WAVE") {
                if (SkipDamagedChunk(zf, tag, pos, size, pos)) {
                    lastTag.clear();
                    continue;
                }
                // A later chunk cut short (the log, the scores) is lost; the rest is whole.
                // It is left out of the table, so the next write drops its bytes.
                AppLog().Printf("ZyRFileV6::LoadChunkInfo - chunk %s is cut short (%llu of %llu bytes); "
                                "it is dropped\n",
                                tag.c_str(), static_cast<unsigned long long>(room),
                                static_cast<unsigned long long>(length));
                break;
            }
            // Example: in a 1000-byte file, a WAVE head at 500 claims 800 bytes. room is 492 and
            // 800 > 492, so length becomes 492; pos then becomes 500 + 8 + 496 = 1004, is clamped
            // to 1000, and the loop ends.
            length = room;
        }
        Chunk& c = zf.AddChunk(tag);
        c.offset = pos;
        c.length = static_cast<uint32_t>(length);
        lastTag = tag;
        lastPos = pos;
        pos += 8 + Padded(length);
        if (pos > size)
            pos = size;
    }
}

void ZyRFileV6::LoadChunk(ZyRFile& zf, const std::string& tag, std::vector<uint8_t>& out)
{
    Chunk* c = zf.FindChunk(tag);
    if (!c)
        throw Exception("LoadChunk - chunk does not exist");
    // Data already in memory is served when the chunk is dirty or its data is as long as its
    // stored length, which also covers any zero-length chunk. The address check lets a caller pass
    // c->data itself as out.
    if (c->dirty || c->data.size() == c->length) {
        if (&out != &c->data)
            out = c->data;
        return;
    }
    // Every chunk but ENC1 of an encrypted file is stored padded, so it is read and decrypted at
    // the padded size and then cut back to the length in its head. Plain chunks are read at
    // exactly their length. The result goes only to out; the table's copy is not filled here.
    const bool encrypted = zf.IsEncrypted() && tag != "ENC1";
    std::vector<uint8_t> bytes(encrypted ? Padded(c->length) : c->length, 0);
    QVFile& f = *zf.file_;
    f.Seek(static_cast<int64_t>(c->offset + 8), QVFile::kBegin);
    f.Read(bytes.data(), bytes.size()); // bytes past a clamped end stay zero
    if (encrypted)
        DecryptChunkData(zf.loadPassphrase_, zf.loadSelector_, bytes);
    bytes.resize(c->length);
    out = std::move(bytes);
}

void ZyRFileV6::LoadHeader(ZyRFile& zf, const std::string& passphrase)
{
    // Both passphrases are set before the read because LoadChunk decrypts with loadPassphrase_.
    // The text stops at the first zero byte, which drops the padding, and empty text is reported
    // as a decryption failure even for an unencrypted file. The tree is installed only after
    // parsing succeeds.
    zf.ownPassphrase_ = zf.loadPassphrase_ = passphrase;
    std::vector<uint8_t> data;
    LoadChunk(zf, "HDR1", data);
    if (data.empty())
        throw Exception("LoadHeader - XML header is empty");
    const auto zero = std::find(data.begin(), data.end(), 0);
    const std::string text(data.begin(), zero);
    ZyRFile::Tree tree;
    if (text.empty())
        throw DecryptionException("LoadHeader - Can't decrypt XML header.");
    if (!ParseXml(text, tree)) {
        if (zf.IsEncrypted())
            throw DecryptionException("LoadHeader - Can't decrypt XML header.");
        throw Exception("LoadHeader - Can't read XML header.");
    }
    zf.SetHeaderTree(tree);
}

void ZyRFileV6::LoadHeader(ZyRFile& zf)
{
    // ENC1 must hold at least 8 bytes, and its first little-endian int32 is the selector, as
    // ConvertLegacy and AlignEncryption write it. The object's own passphrase is tried first, then
    // each shared one in list order. Any std::exception from a try moves on to the next;
    // DecryptionException is thrown only when all fail or there are none.
    LoadChunkInfo(zf);
    if (!zf.FindChunk("HDR1"))
        throw Exception("LoadChunk - chunk does not exist");
    if (zf.FindChunk("ENC1")) {
        std::vector<uint8_t> enc;
        LoadChunk(zf, "ENC1", enc);
        if (enc.size() < 8)
            throw Exception("LoadHeader - Can't read ENC header.");
        zf.encrypted_ = true;
        zf.loadSelector_ = le::GetI32(enc.data());
    }
    if (!zf.IsEncrypted())
        return LoadHeader(zf, "");
    std::vector<std::string> candidates;
    if (!zf.ownPassphrase_.empty())
        candidates.push_back(zf.ownPassphrase_);
    for (const auto& p : ZyRFile::GetPassphraseList())
        candidates.push_back(p);
    for (const auto& p : candidates) {
        try {
            LoadHeader(zf, p);
            return;
        } catch (const std::exception&) {
        }
    }
    throw DecryptionException("Decryption error");
}

bool ZyRFileV6::EncryptsChunk(ZyRFile& zf, const std::string& tag)
{
    // ENC1 is never encrypted, and an encrypted file's chunks are encrypted only when a save
    // passphrase is set.
    return tag != "ENC1" && zf.IsEncrypted() && !zf.savePassphrase_.empty();
}

std::vector<uint8_t> ZyRFileV6::ChunkBytes(ZyRFile& zf, const Chunk& c)
{
    // The head records the unpadded size while the body is zero-padded. For example, 10 bytes of
    // data give a head saying 10 and 16 body bytes, 24 bytes in all. Encrypted bodies arrive
    // already padded.
    std::vector<uint8_t> bytes = Head(c.tag, static_cast<uint32_t>(c.data.size()));
    std::vector<uint8_t> body =
        EncryptsChunk(zf, c.tag) ? EncryptChunkData(zf.savePassphrase_, zf.saveSelector_, c.data) : c.data;
    body.resize(Padded(c.data.size()), 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

void ZyRFileV6::ConvertLegacy(ZyRFile& zf)
{
    // All chunk data is loaded before the offsets are reset, because afterwards offset 0 means
    // never stored and nothing could be read back. headerModified_ makes Save produce an HDR1 in
    // this format. The ENC1 record holds the save selector and kPieceSize; with no save passphrase
    // the file becomes plain. Every chunk then ends up dirty and unstored, so the next Commit
    // rewrites the whole file.
    zf.headerModified_ = true;
    zf.LoadAllChunks();
    if (!zf.savePassphrase_.empty()) {
        std::vector<uint8_t> enc(8);
        le::PutI32(enc.data(), zf.saveSelector_);
        le::PutI32(enc.data() + 4, static_cast<int32_t>(kPieceSize));
        zf.SetChunkData("ENC1", enc);
    } else {
        zf.chunks_.erase("ENC1");
        zf.encrypted_ = false;
    }
    for (auto& [tag, c] : zf.chunks_) {
        c.dirty = true;
        c.offset = 0;
    }
    zf.version_ = 6;
}

void ZyRFileV6::WriteHeader(ZyRFile& zf)
{
    std::ostringstream out;
    boost::property_tree::write_xml(
        out, zf.header_, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    const std::string text = out.str();
    zf.SetChunkData("HDR1", std::vector<uint8_t>(text.begin(), text.end()));
    zf.headerModified_ = false;
}

// A file read under another key length (or key) than it is written under is re-encrypted
// whole, with its "ENC1" record: chunks under two keys could never be read again.
void ZyRFileV6::AlignEncryption(ZyRFile& zf)
{
    // Returns early for a plain file, when no save passphrase is set, or when the selector and
    // passphrase already match. MarkAllDirty must run before loadSelector_ and loadPassphrase_
    // change, since reading the chunks still needs the old key. Afterwards the load values equal
    // the save values, so later reads of the rewritten file use the new key.
    if (!zf.IsEncrypted() || zf.savePassphrase_.empty())
        return;
    if (zf.loadSelector_ == zf.saveSelector_ && zf.loadPassphrase_ == zf.savePassphrase_)
        return;
    zf.MarkAllDirty(); // every chunk read under the key it is stored under

    std::vector<uint8_t> enc(8);
    le::PutI32(enc.data(), zf.saveSelector_);
    le::PutI32(enc.data() + 4, static_cast<int32_t>(kPieceSize));
    zf.SetChunkData("ENC1", enc);
    zf.loadSelector_ = zf.saveSelector_;
    zf.ownPassphrase_ = zf.loadPassphrase_ = zf.savePassphrase_;
}

void ZyRFileV6::Save(ZyRFile& zf)
{
    // A legacy object is converted, which makes Commit rewrite the whole file. Otherwise the key
    // is aligned first, so every dirty chunk is encrypted under one key. The header is serialized
    // only when something changed it.
    const bool legacy = zf.version_ != 6;
    if (legacy)
        ConvertLegacy(zf);
    else
        AlignEncryption(zf);
    if (zf.headerModified_)
        WriteHeader(zf);
    Commit(zf, legacy);
}

void ZyRFileV6::WriteChunk(ZyRFile& zf, const std::string& tag, const std::vector<uint8_t>& data)
{
    // Same preparation as Save. On a version-6 file a pending header change is not written here
    // and stays pending for Save.
    const bool legacy = zf.version_ != 6;
    if (legacy)
        ConvertLegacy(zf);
    else
        AlignEncryption(zf);
    zf.SetChunkData(tag, data);
    if (legacy && zf.headerModified_)
        WriteHeader(zf);
    Commit(zf, legacy);
}

void ZyRFileV6::AppendChunkData(ZyRFile& zf, const std::string& tag, const uint8_t* data, size_t count)
{
    // An empty chunk is added first so GetChunkData has one to read. The whole existing data is
    // then copied and written back with the new bytes, even when count is 0.
    if (!zf.FindChunk(tag))
        zf.AddChunk(tag);
    std::vector<uint8_t> bytes;
    zf.GetChunkData(tag, bytes);
    bytes.insert(bytes.end(), data, data + count);
    WriteChunk(zf, tag, bytes);
}

void ZyRFileV6::DeleteChunk(ZyRFile& zf, const std::string& tag)
{
    auto it = zf.chunks_.find(tag);
    if (it == zf.chunks_.end())
        throw Exception("zyr6.DeleteChunk - Chunk not found");
    // Whether the chunk had bytes in the file is noted before it is erased. A legacy object is
    // saved in full. On a version-6 file only a stored chunk forces a rewrite; one that was never
    // written just leaves the table.
    const bool stored = it->second.offset != 0;
    if (zf.version_ != 6) {
        zf.chunks_.erase(it);
        return Save(zf);
    }
    zf.chunks_.erase(it);
    if (stored)
        Commit(zf, true);
}

bool ZyRFileV6::IsLastChunk(ZyRFile& zf, const std::string& tag)
{
    // A missing tag counts as last. Unstored chunks have offset 0, so they never sit after a
    // stored one.
    const Chunk* c = zf.FindChunk(tag);
    if (!c)
        return true;
    return std::none_of(zf.chunks_.begin(), zf.chunks_.end(),
                        [&](const auto& e) { return e.second.offset > c->offset; });
}

// Only a file whose chunks account for every byte (not one cut short) is written in place.
bool ZyRFileV6::CanWriteInPlace(ZyRFile& zf)
{
    // Example: the 8-byte signature, an HDR1 of 100 bytes (8 + 112) and a WAVE of 1000 bytes (8 +
    // 1008) give 1144, which must equal the file size; a clamped WAVE or a dropped chunk makes
    // them differ. Each dirty chunk must also be an HDR1 or ENC1 that is already stored and whose
    // padded size is unchanged, so it fits exactly in its old place.
    uint64_t end = 8;
    for (const auto& [tag, c] : zf.chunks_)
        if (c.offset != 0)
            end += 8 + Padded(c.length);
    if (end != static_cast<uint64_t>(zf.file_->GetFileSize()))
        return false;
    for (auto& [tag, c] : zf.chunks_) {
        if (!c.dirty)
            continue;
        if ((tag != "HDR1" && tag != "ENC1") || c.offset == 0)
            return false;
        if (Padded(c.data.size()) != Padded(c.length))
            return false;
    }
    return true;
}

void ZyRFileV6::Commit(ZyRFile& zf, bool layoutChanged)
{
    // Nothing is written when no chunk is dirty and the layout is unchanged. When writing in
    // place, each dirty chunk overwrites its old head and body, and its stored length becomes the
    // new data size.
    const bool anyDirty =
        std::any_of(zf.chunks_.begin(), zf.chunks_.end(), [](const auto& e) { return e.second.dirty; });
    if (!anyDirty && !layoutChanged)
        return;
    if (layoutChanged || !CanWriteInPlace(zf))
        return Rewrite(zf);
    QVFile& f = *zf.file_;
    for (auto& [tag, c] : zf.chunks_) {
        if (!c.dirty)
            continue;
        const auto bytes = ChunkBytes(zf, c);
        f.Seek(static_cast<int64_t>(c.offset), QVFile::kBegin);
        f.Write(bytes.data(), bytes.size());
        c.length = static_cast<uint32_t>(c.data.size());
        c.dirty = false;
    }
}

// Chunks that keep their size keep their order; new chunks and chunks whose padded size
// changes follow at the end, the header first.
void ZyRFileV6::Rewrite(ZyRFile& zf)
{
    // Chunks that were never stored and are not dirty are skipped. A stored chunk keeps its place
    // when it is clean or its padded size is unchanged. Kept chunks are sorted by old offset;
    // moved ones follow, with HDR1 first and the rest in table order. Clean chunks are copied from
    // the old file by their stored padded length.
    std::vector<Chunk*> kept, moved;
    for (auto& [tag, c] : zf.chunks_) {
        if (c.offset == 0 && !c.dirty)
            continue;
        const bool keeps = c.offset != 0 && (!c.dirty || Padded(c.data.size()) == Padded(c.length));
        (keeps ? kept : moved).push_back(&c);
    }
    std::sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
    std::stable_partition(moved.begin(), moved.end(), [](auto* c) { return c->tag == "HDR1"; });
    kept.insert(kept.end(), moved.begin(), moved.end());

    QVFile& f = *zf.file_;
    QVFileReplacement out(f);
    out.Write(kSignature, sizeof kSignature);
    std::vector<uint64_t> offsets;
    for (Chunk* c : kept) {
        offsets.push_back(static_cast<uint64_t>(out.Size()));
        if (c->dirty) {
            const auto bytes = ChunkBytes(zf, *c);
            out.Write(bytes.data(), bytes.size());
        } else {
            const auto head = Head(c->tag, c->length);
            out.Write(head.data(), head.size());
            out.CopyFrom(f, static_cast<int64_t>(c->offset + 8), Padded(c->length));
        }
    }
    out.Commit(f);
    // Offsets are recorded as each chunk is written, but the table is updated only after
    // out.Commit returns, so an exception before then leaves the table describing the old file.
    for (size_t i = 0; i < kept.size(); ++i) {
        Chunk* c = kept[i];
        if (c->dirty)
            c->length = static_cast<uint32_t>(c->data.size());
        c->offset = offsets[i];
        c->dirty = false;
    }
}
