/*
 * Implements the recording object. Open tries three readers in turn: the full legacy loader, then
 * the legacy encryption header on its own, then the version-6 container. It fills a table of
 * chunks keyed by four-byte tag, and a chunk's data are read from the file only when first asked
 * for. Edits go through SetChunkData, which marks a chunk dirty. Save, or Close with save, settles
 * the passphrase, appends any buffered audio and hands the object to ZyRFileV6::Save. Audio is
 * read as the raw WAVE chunk and decoded by a codec made from the header's format; the activity
 * log and score forms live in zlib-compressed chunks, and passphrases shared by all recordings sit
 * in one process-wide store with its own mutex.
 */
#include "common/ZyRFile.h"

#include <zlib.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "common/CallDirection.h"
#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/CodecIntelADPCM.h"
#include "common/CodecMuLaw.h"
#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "common/ZyRFileV6.h"
#include "platform/LargeBuffer.h"
#include "platform/SysInfo.h"

namespace {

// Inflated "LOG1"/"SCR1" texts are bounded: a stated length that a zlib stream of this
// size cannot produce is refused before anything is allocated.
constexpr uint64_t kMaxInflated = 32u << 20;
constexpr uint64_t kMaxRatio = 1100; // zlib's best case is about 1032:1
// Samples decoded at a time: small enough to stay in the cache.
constexpr size_t kDecodeBatchSamples = 16384;

// Process-wide passphrase state: the default passphrase and the shared list, guarded by the mutex
// that the static passphrase functions and ChooseSavePassphrase take.
struct PassphraseStore
{
    std::mutex lock;
    std::string defaultPassphrase;
    std::vector<std::string> list;
};

// A function-local static, so it is built on first use, only once even when threads reach it
// together, and never during static initialisation.
PassphraseStore& Store()
{
    static PassphraseStore store;
    return store;
}

// Reverses Deflate. The first four bytes hold the plain length, little-endian, and the rest is a
// zlib stream. Four bytes or fewer fail, so an empty chunk never inflates. With 100 bytes of data
// the stated length may be at most 96 × 1100 = 105600, and never more than kMaxInflated. The
// output is sized to the stated length before uncompress and then cut to what it produced.
bool Inflate(const std::vector<uint8_t>& data, std::string& text)
{
    if (data.size() <= 4)
        return false;
    const uint64_t stated = le::Get32(data.data());
    if (stated > kMaxInflated || stated > (data.size() - 4) * kMaxRatio)
        return false;
    text.assign(stated, '\0');
    uLongf produced = static_cast<uLongf>(stated);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &produced, data.data() + 4,
                   static_cast<uLong>(data.size() - 4)) != Z_OK)
        return false;
    text.resize(produced);
    return true;
}

// Produces the layout Inflate reads: the plain length in four little-endian bytes, then the zlib
// stream. The buffer is sized for zlib's worst case and trimmed to what compress wrote.
std::vector<uint8_t> Deflate(const std::string& text)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> out(4 + size);
    le::Put32(out.data(), static_cast<uint32_t>(text.size()));
    if (compress(out.data() + 4, &size, reinterpret_cast<const Bytef*>(text.data()),
                 static_cast<uLong>(text.size())) != Z_OK)
        throw std::runtime_error("Deflate - compression failed");
    out.resize(4 + size);
    return out;
}

// Prefix for log lines: year/month/day hours:minutes:seconds in local time, zero-padded except the
// year, ending in a space so the text follows directly.
std::string LocalTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm tm = {};
    localtime_r(&now, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace

// Starts with an empty save passphrase, so a Save with no passphrase chosen falls back to
// ApplyDefaultPassphrase.
ZyRFile::ZyRFile() : file_(std::make_shared<QVFile>()), legacy_(*this)
{
    InstallDefaultDirectionRule();
    ChooseSavePassphrase({});
}

// Closes without saving and swallows any exception, since a destructor must not throw.
ZyRFile::~ZyRFile()
{
    try {
        if (file_->IsOpen())
            Close(false);
    } catch (...) {
    }
}

bool ZyRFile::Open(const std::string& path)
{
    return Open(path, nullptr);
}

// inUse_ is cleared first so IsInUse describes only this attempt. On failure the file is closed
// and the object reset, so a failed Open leaves no tables behind.
bool ZyRFile::Open(const std::string& path, std::string* error)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    inUse_ = false;
    try {
        file_->OpenExisting(path);
        version_ = 0;
        // ChooseSavePassphrase runs both before and after the header load. LoadHeader's fallbacks
        // call ResetLocked, which clears the save passphrase, so the second call sets it again
        // from ownPassphrase_ as it stands after loading.
        ChooseSavePassphrase(ownPassphrase_);
        LoadHeader();
        ChooseSavePassphrase(ownPassphrase_);
        return true;
    } catch (const std::exception& e) {
        // Only QVFile::InUse marks the file as in use; any other failure leaves inUse_ false.
        inUse_ = dynamic_cast<const QVFile::InUse*>(&e) != nullptr;
        if (error)
            *error = e.what();
        else
            AppLog().Printf("*** ERROR *** ZyRFile: Can't open file %s. Error: %s\n", path.c_str(), e.what());
        file_->Close();
        ResetLocked();
        return false;
    }
}

// The legacy loader runs first; its message is kept, along with whether it failed on decryption.
// If the legacy encryption header alone still reads, that outcome is final and the container
// reader is never tried. Otherwise the container reader decides, and version_ becomes 6 only when
// it succeeds.
void ZyRFile::LoadHeader()
{
    version_ = 0;
    std::string legacyError;
    bool passphrase = false;
    try {
        legacy_.Load();
        return;
    } catch (const std::exception& e) {
        legacyError = e.what();
        passphrase = dynamic_cast<const DecryptionException*>(&e) != nullptr;
        // A failed legacy load may have filled part of the tables, so they are cleared before the
        // next reader starts.
        ResetLocked();
    }
    bool version5 = false;
    try {
        legacy_.LoadEncryptHeader();
        version5 = true;
    } catch (const std::exception&) {
    }
    // An encrypted header that reads wants its passphrase; a damaged one says what is wrong.
    if (version5 && passphrase)
        throw DecryptionException("decryption error");
    if (version5)
        throw std::runtime_error(legacyError);
    try {
        ZyRFileV6::LoadHeader(*this);
    } catch (const std::exception& e) {
        // A file with a legacy header but without the container's signature is a broken
        // legacy recording: what the legacy reader found says what is wrong with it.
        const bool legacy = !HasContainerSignature() && legacyError != ZyRLegacyLoader::kUnsupportedFormat;
        throw std::runtime_error(legacy ? legacyError : e.what());
    }
    version_ = 6;
    headerModified_ = false;
}

// Compares the first eight bytes with the container's signature. It seeks to the start, so the
// file position is changed afterwards.
bool ZyRFile::HasContainerSignature() const
{
    static constexpr uint8_t kSignature[8] = {'Z', 'Y', 'R', '6', 0, 0, 0, 0};
    uint8_t head[8] = {};
    file_->Seek(0, QVFile::kBegin);
    return file_->Read(head, 8) == 8 && std::memcmp(head, kSignature, 8) == 0;
}

// Refuses unless the version is 4 or 6 and the file is writable. With no save passphrase chosen,
// the process default decides whether the file is written encrypted. Buffered audio is appended to
// WAVE before the container is written, and the file's time is set to the recording's time when
// that is nonzero.
bool ZyRFile::Save()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    try {
        if (version_ != 4 && version_ != 6)
            throw Exception("No file version");
        if (file_->IsReadOnly())
            throw Exception("File is read-only");
        if (savePassphrase_.empty())
            ApplyDefaultPassphrase();
        SaveBufferedAudio();
        ZyRFileV6::Save(*this);
        const int64_t time = GetTime();
        if (time != 0)
            file_->SetFileTime(time);
        return true;
    } catch (const std::exception& e) {
        AppLog().Printf("*** ERROR *** ZyRFile: Can't save file %s. Error: %s\n", file_->GetPath().c_str(),
                        e.what());
        return false;
    }
}

// The codec is made before the empty check, so a missing WAVE chunk or an unsupported format
// throws even when nothing is buffered. The tail is padded with zero samples to a whole block:
// 1000 samples at 160 per block become 1120, seven blocks. Each pass encodes about 8 KiB, e.g.
// 8192 / 33 = 248 blocks of 33 bytes, then drops those samples. An encoder failure ends the loop,
// and whatever is left is discarded.
void ZyRFile::SaveBufferedAudio()
{
    if (!FindChunk("WAVE"))
        throw Exception("SaveBufferedAudio - no WAVE chunk");
    if (!codec_)
        CreateCodec();
    const size_t block = codec_->GetSamplesPerBlock(), bytes = codec_->GetBlockSize();
    if (samples_.empty())
        return;
    samples_.resize((samples_.size() + block - 1) / block * block, 0);
    while (samples_.size() >= block) {
        size_t blocks = std::min(samples_.size() / block, std::max<size_t>(1, 8192 / bytes));
        size_t n = blocks * block, m = blocks * bytes;
        std::vector<uint8_t> encoded(m);
        if (!codec_->Encode(n, samples_.data(), m, encoded.data()) || n == 0)
            break;
        ZyRFileV6::AppendChunkData(*this, "WAVE", encoded.data(), m);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    samples_.clear();
}

// Saves only when asked and some chunk is dirty; headerModified_ alone does not trigger a save.
// The object is reset whether or not a file was open, and the result is Save's, or true.
bool ZyRFile::Close(bool save)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    bool result = true;
    if (file_->IsOpen()) {
        const bool dirty =
            std::any_of(chunks_.begin(), chunks_.end(), [](const auto& e) { return e.second.dirty; });
        if (save && dirty)
            result = Save();
        file_->Close();
    }
    ResetLocked();
    return result;
}

void ZyRFile::Reset()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    ResetLocked();
}

// Clears the in-memory tables, the codec and the save passphrase. ownPassphrase_, loadPassphrase_
// and version_ are kept.
void ZyRFile::ResetLocked()
{
    header_.clear();
    chunks_.clear();
    codec_.reset();
    legacy_.Clear();
    ChooseSavePassphrase({});
}

std::string ZyRFile::GetPath() const
{
    return file_->GetPath();
}

bool ZyRFile::IsInUse() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return inUse_;
}

bool ZyRFile::IsEncrypted() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Encrypted either by the flag ApplyDefaultPassphrase sets or by an ENC1 record in the chunk
    // table.
    return encrypted_ || chunks_.count("ENC1") != 0;
}

bool ZyRFile::IsReadOnly() const
{
    return file_->IsReadOnly();
}

int ZyRFile::GetVersion() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return version_;
}

bool ZyRFile::IsHeaderModified() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return headerModified_;
}

void ZyRFile::SetPassphrase(const std::string& passphrase)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    ownPassphrase_ = passphrase;
    // A new passphrase for an open encrypted recording is the one its next save writes
    // under; the stored chunks are still read under the passphrase that opened it.
    if (file_->IsOpen() && IsEncrypted() && version_ == 6)
        ChooseSavePassphrase(passphrase);
}

std::string ZyRFile::GetPassphrase() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return ownPassphrase_;
}

// Sets the passphrase the next save writes under, with selector 2, the only selector
// ApplyDefaultPassphrase writes or accepts as matching.
void ZyRFile::ChooseSavePassphrase(const std::string& own)
{
    std::lock_guard<std::mutex> g(Store().lock);
    savePassphrase_ = own;
    saveSelector_ = 2;
}

// With a default passphrase, an open file whose passphrases or selectors differ from it in any way
// has every chunk loaded and marked dirty, so the next save rewrites all of them under the
// default. An 8-byte ENC1 record (selector 2, then the piece size) is set. Without a default, any
// trace of encryption causes the same full rewrite in plain form, and ENC1 is removed.
void ZyRFile::ApplyDefaultPassphrase()
{
    const std::string def = GetDefaultPassphrase();
    const bool open = file_->IsOpen();
    if (!def.empty()) {
        if (open &&
            (def != savePassphrase_ || saveSelector_ != 2 || def != ownPassphrase_ || loadSelector_ != 2)) {
            // Chunks are loaded while loadPassphrase_ still names the passphrase they are stored
            // under, before it is replaced below.
            LoadAllChunks();
            MarkAllDirty();
        }
        ownPassphrase_ = savePassphrase_ = loadPassphrase_ = def;
        saveSelector_ = loadSelector_ = 2;
        std::vector<uint8_t> enc(8);
        le::PutI32(enc.data(), 2);
        le::PutI32(enc.data() + 4, static_cast<int32_t>(ZyRFileV6::kPieceSize));
        SetChunkData("ENC1", enc);
        encrypted_ = true;
        return;
    }
    if (open && (!savePassphrase_.empty() || !ownPassphrase_.empty() || IsEncrypted())) {
        LoadAllChunks();
        MarkAllDirty();
    }
    // The keys change before the record goes, so whatever is written now is plain.
    encrypted_ = false;
    ownPassphrase_.clear();
    savePassphrase_.clear();
    loadPassphrase_.clear();
    if (FindChunk("ENC1"))
        RemoveChunk("ENC1");
}

// The pointer goes into std::map storage, so it stays valid while other chunks are added and is
// lost only when this chunk is erased or the table cleared.
ZyRFile::Chunk* ZyRFile::FindChunk(const std::string& tag)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = chunks_.find(tag);
    return it == chunks_.end() ? nullptr : &it->second;
}

// Tags are exactly four bytes and unique. The new chunk has offset 0, so it counts as not stored
// until a save writes it.
ZyRFile::Chunk& ZyRFile::AddChunk(const std::string& tag)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (tag.size() != 4)
        throw Exception("Chunk name must be 4 bytes long");
    if (chunks_.count(tag))
        throw Exception("Chunk already exists");
    Chunk& c = chunks_[tag];
    c.tag = tag;
    return c;
}

// Creates the chunk if needed and marks it dirty, so LoadChunkData never replaces these bytes with
// the stored ones.
void ZyRFile::SetChunkData(const std::string& tag, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Chunk* c = FindChunk(tag);
    if (!c)
        c = &AddChunk(tag);
    c->data = data;
    c->dirty = true;
}

// Loads on demand; a missing chunk throws after out has been emptied.
void ZyRFile::GetChunkData(const std::string& tag, std::vector<uint8_t>& out)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    out.clear();
    if (!FindChunk(tag))
        throw Exception("GetChunkData - chunk does not exist");
    LoadChunkData(tag);
    out = FindChunk(tag)->data;
}

// Nothing is read for a chunk never stored (offset 0), for a dirty one, whose memory copy wins, or
// for one whose data already have the stored length. A version-6 file reads any chunk from the
// container; a legacy file supplies only WAVE, and only while it is empty.
void ZyRFile::LoadChunkData(const std::string& tag)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Chunk* c = FindChunk(tag);
    if (!c)
        throw Exception("Chunk does not exist");
    if (c->offset == 0 || c->dirty || c->data.size() == c->length)
        return;
    if (version_ == 6)
        ZyRFileV6::LoadChunk(*this, tag, c->data);
    else if (tag == "WAVE" && c->data.empty())
        legacy_.LoadLegacyAudio(c->data);
}

// HDR1 is protected; every other tag, in a legacy file too, is deleted through the container code.
void ZyRFile::RemoveChunk(const std::string& tag)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (tag == "HDR1")
        throw Exception("Can't remove header");
    ZyRFileV6::DeleteChunk(*this, tag);
}

// False when no file is open. The names come in the map's order, sorted by tag.
bool ZyRFile::GetChunkNames(std::vector<std::string>& out) const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    out.clear();
    if (!file_->IsOpen())
        return false;
    for (const auto& [tag, c] : chunks_)
        out.push_back(tag);
    return true;
}

void ZyRFile::LoadAllChunks()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto& [tag, c] : chunks_)
        LoadChunkData(tag);
}

// Each chunk is loaded before it is flagged, because LoadChunkData skips dirty chunks. Flagged
// first, an unloaded chunk would be saved with empty data.
void ZyRFile::MarkAllDirty()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto& [tag, c] : chunks_) {
        LoadChunkData(tag);
        c.dirty = true;
    }
    headerModified_ = true;
}

void ZyRFile::CreateCodec()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    CreateCodecFor(GetFormat());
}

// The new codec replaces codec_ only once it is made, so a throw leaves the previous one in place.
// GSM 6.10 is also checked for a usable state after construction.
void ZyRFile::CreateCodecFor(int format)
{
    std::shared_ptr<Codec> codec;
    switch (format) {
    case kFormatALaw:
        codec = std::make_shared<CodecALaw>();
        break;
    case kFormatMuLaw:
        codec = std::make_shared<CodecMuLaw>();
        break;
    case kFormatImaAdpcm:
        codec = std::make_shared<CodecIntelADPCM>();
        break;
    case kFormatGsm610: {
        auto gsm = std::make_shared<CodecGSM610>();
        if (!gsm->HasState())
            throw Exception("CreateCodec - could not create codec");
        codec = gsm;
        break;
    }
    default:
        throw Exception("CreateCodec - unsupported audio format");
    }
    codec_ = codec;
}

std::shared_ptr<Codec> ZyRFile::GetCodec() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return codec_;
}

// Returns the encoded WAVE bytes, loading them from the file first if needed.
void ZyRFile::GetRawAudio(std::vector<uint8_t>& out)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!FindChunk("WAVE"))
        throw Exception("GetRawAudio - no WAVE chunk");
    LoadChunkData("WAVE");
    out = FindChunk("WAVE")->data;
}

// Decodes in batches through a small buffer that stays in the cache, appending to an
// output reserved once: the hour-long recordings the player opens are never written twice
// (no zero fill) and fault in huge pages.
void ZyRFile::DecodeAudio(const std::vector<uint8_t>& raw, std::vector<int16_t>& out)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (raw.empty())
        return;
    try {
        if (!codec_)
            CreateCodec();
        const size_t block = codec_->GetBlockSize(), samples = codec_->GetSamplesPerBlock();
        // A trailing partial block is dropped: 1000 bytes in 256-byte blocks decode as three
        // blocks.
        const size_t blocks = raw.size() / block;
        // Blocks per batch: with 505 samples per block, 16384 / 505 = 32 blocks, a 16160-sample
        // buffer. A block larger than the batch size still gives one block per batch.
        const size_t perBatch = std::max<size_t>(1, kDecodeBatchSamples / samples);
        std::vector<int16_t> batch(perBatch * samples);
        out.clear();
        platform::ReserveLarge(out, blocks * samples);
        for (size_t done = 0; done < blocks; done += perBatch) {
            const size_t count = std::min(perBatch, blocks - done);
            size_t src = count * block, dst = count * samples;
            // Only the dst samples, as read after the call, are appended from the batch buffer.
            codec_->Decode(src, raw.data() + done * block, dst, batch.data());
            out.insert(out.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(dst));
        }
    } catch (const std::exception& e) {
        // Any failure leaves out empty rather than partly filled, and the same message is rethrown
        // as std::runtime_error.
        out.clear();
        throw std::runtime_error(e.what());
    }
}

// Combines GetRawAudio and DecodeAudio, logging a failure and returning false. An empty WAVE chunk
// returns true and leaves out as it was.
bool ZyRFile::GetAudio(std::vector<int16_t>& out)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    try {
        std::vector<uint8_t> raw;
        GetRawAudio(raw);
        DecodeAudio(raw, out);
        return true;
    } catch (const std::exception& e) {
        AppLog().Printf("*** ERROR *** ZyRFile: Can't get audio from file %s. Error: %s\n",
                        file_->GetPath().c_str(), e.what());
        return false;
    }
}

void ZyRFile::LogAction(const std::string& action)
{
    LogAction("%s", action.c_str());
}

// Needs an open, writable file; either failure is only logged. The line carries the system user's
// name and goes through AppendLog, which saves the whole file.
void ZyRFile::LogAction(const char* format, ...)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!file_->IsOpen()) {
        AppLog().Printf("ZyR File - *** ERROR *** File is nmot opened for logging.\n");
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string action = VFormatText(format, args);
    va_end(args);
    if (file_->IsReadOnly()) {
        AppLog().Printf("ZyR File - *** ERROR *** Not logged: '%s', file '%s' is read-only.\n",
                        action.c_str(), file_->GetPath().c_str());
        return;
    }
    const std::string user = platform::UserName();
    const int status = AppendLog("User '%s': %s", user.c_str(), action.c_str());
    AppLog().Printf("ZyR File - Logged: '%s', to file: '%s', status: %d.\n", action.c_str(),
                    file_->GetPath().c_str(), status);
}

// Adds a timestamp and a closing newline, inflates the stored log, appends the line, recompresses
// the whole text and then saves the file. If the stored log does not inflate, nothing is written.
// A new LOG1 chunk has no data, so its first line becomes the whole text.
int ZyRFile::AppendLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = LocalTimeStamp() + VFormatText(format, args);
    va_end(args);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!FindChunk("LOG1"))
        AddChunk("LOG1");
    std::vector<uint8_t> data;
    GetChunkData("LOG1", data);
    std::string text;
    if (!data.empty() && !Inflate(data, text))
        return 0;
    SetChunkData("LOG1", Deflate(text + line));
    Save();
    return 0;
}

// Empty when there is no LOG1 chunk or its data do not inflate, which includes an empty chunk.
std::string ZyRFile::GetLogText()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::string text;
    if (!FindChunk("LOG1"))
        return text;
    std::vector<uint8_t> data;
    GetChunkData("LOG1", data);
    if (!Inflate(data, text))
        text.clear();
    return text;
}

// False with no forms when SCR1 is absent, the text does not parse or anything throws, e.g. a
// document without Score.Forms. Only "Form" children become forms, in document order.
bool ZyRFile::GetScoreForms(std::vector<std::shared_ptr<ZyRScoreForm>>& out)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    out.clear();
    try {
        if (!FindChunk("SCR1"))
            return false;
        std::vector<uint8_t> data;
        GetChunkData("SCR1", data);
        std::string text;
        // An empty chunk holds no document (false); data that do not inflate are let be.
        if (!data.empty() && !Inflate(data, text))
            return true;
        Tree tree;
        if (!ZyRFileV6::ParseXml(text, tree))
            return false;
        for (const auto& [key, form] : tree.get_child("Score.Forms")) {
            if (key != "Form")
                continue;
            auto f = std::make_shared<ZyRScoreForm>();
            f->Load(form);
            out.push_back(std::move(f));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> ZyRFile::GetPassphraseList()
{
    std::lock_guard<std::mutex> g(Store().lock);
    return Store().list;
}

void ZyRFile::SetPassphraseList(const std::vector<std::string>& list)
{
    std::lock_guard<std::mutex> g(Store().lock);
    Store().list = list;
}

// A duplicate is refused and leaves the list unchanged; new entries go at the end.
bool ZyRFile::AddPassphrase(const std::string& passphrase)
{
    std::lock_guard<std::mutex> g(Store().lock);
    auto& list = Store().list;
    if (std::find(list.begin(), list.end(), passphrase) != list.end())
        return false;
    list.push_back(passphrase);
    return true;
}

// Swaps rather than rotates: promoting c in [a, b, c] gives [c, b, a]. An absent entry, or one
// already first, changes nothing.
void ZyRFile::PromotePassphrase(const std::string& passphrase)
{
    std::lock_guard<std::mutex> g(Store().lock);
    auto& list = Store().list;
    auto it = std::find(list.begin(), list.end(), passphrase);
    if (it != list.end() && it != list.begin())
        std::iter_swap(list.begin(), it);
}

void ZyRFile::SetDefaultPassphrase(const std::string& passphrase)
{
    std::lock_guard<std::mutex> g(Store().lock);
    Store().defaultPassphrase = passphrase;
}

std::string ZyRFile::GetDefaultPassphrase()
{
    std::lock_guard<std::mutex> g(Store().lock);
    return Store().defaultPassphrase;
}
