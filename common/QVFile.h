#pragma once
// The locked file under a recording-file object. Opening takes an exclusive OFD lock, the
// Linux form of opening without sharing: a second opener (in any process) fails. Every
// failure throws QVFile::Exception naming the operation. One recursive lock makes each
// operation atomic; sequences are made atomic by the owner's lock, always taken first.
// Replace swaps in a fully written replacement file (see QVFileReplacement).
#include "platform/FileIO.h"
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

    // Renames the replacement over this file's path and continues on the new file.
    void Replace(QVFileReplacement& replacement);
    // The descriptor, for a replacement that copies attributes; -1 when closed.
    int Descriptor() const;

private:
    void RequireOpen(const char* notOpenText) const;

    mutable std::recursive_mutex lock_;
    int fd_ = -1;
    std::string path_;
};

using platform::WriteFully;

// The creation time kept for a file (the attribute, else the modification time); 0 when
// the file cannot be read.
int64_t GetFileCreationTime(const std::string& path);
