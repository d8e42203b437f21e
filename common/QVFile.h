#pragma once
// The locked file under a recording-file object. Opening takes an exclusive OFD lock, the
// Linux form of opening without sharing: a second opener (in any process) fails. A file the
// user may read but not write (its mode, a read-only folder or mount) is opened for reading
// under a shared lock instead, so that it can still be listed, played and exported; every
// change to it then fails as a write does. Every
// failure throws QVFile::Exception naming the operation. One recursive lock makes each
// operation atomic; sequences are made atomic by the owner's lock, always taken first.
// Replace swaps in a fully written replacement file (see QVFileReplacement).
#include "platform/FileIO.h"
#include "platform/UniqueFd.h"
#include <cstdint>
#include <mutex>
#include <string>

#include "common/TextException.h"

class QVFileReplacement;

class QVFile
{
public:
    struct Exception : TextException
    {
        using TextException::TextException;
    };
    // Opening found the file locked by another opener (a recorder writing it, a player
    // playing it): no fault of the file, which opens once the lock is gone.
    struct InUse : Exception
    {
        using Exception::Exception;
    };
    enum Origin { kBegin, kCurrent, kEnd };

    QVFile() = default;
    virtual ~QVFile();
    QVFile(const QVFile&) = delete;
    QVFile& operator=(const QVFile&) = delete;

    void OpenExisting(const std::string& path);
    void Close();
    size_t Read(void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    int64_t Seek(int64_t distance, Origin origin);
    int64_t GetPos();
    int64_t GetFileSize();
    void SetEOF(int64_t position = -1);
    // The creation time, which Linux cannot set, is kept in the attribute user.zyr.created.
    void SetFileTime(int64_t unixSeconds);
    std::string GetPath() const;
    bool IsOpen() const;
    // Open for reading only: writing was refused.
    bool IsReadOnly() const;

    // Renames the replacement over this file's path and continues on the new file.
    void Replace(QVFileReplacement& replacement);
    // The descriptor, for a replacement that copies attributes; -1 when closed.
    int Descriptor() const;

private:
    void RequireOpen(const char* notOpenText) const;
    void RequireWritable(const char* failedText) const;

    mutable std::recursive_mutex lock_;
    int fd_ = -1;
    bool readOnly_ = false;
    std::string path_;
};

using platform::WriteFully;

// Opens an existing regular file (no link followed) and locks it as QVFile does: for reading
// and writing under an exclusive lock, or, where writing is refused, for reading under a
// shared one (readOnly then set). An empty descriptor when neither can be had; inUse, when
// given, tells whether only the lock was refused.
platform::UniqueFd OpenLockedRecording(const std::string& path, bool& readOnly, bool* inUse = nullptr);

// The creation time kept for a file (the attribute, else the modification time); 0 when
// the file cannot be read.
int64_t GetFileCreationTime(const std::string& path);
