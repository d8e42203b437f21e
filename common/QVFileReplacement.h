#pragma once
// A new version of a file, written beside it under a hidden temporary name and made
// durable before it takes the file's place. Until Commit the original is untouched; a
// replacement that is dropped uncommitted removes its temporary file. A crash at any point
// leaves either the old file or the new one, whole.
#include <cstdint>
#include <string>

class QVFile;

class QVFileReplacement
{
public:
    // Creates the temporary file in the folder of `original` (which must be open), with
    // its mode, and locks it. Throws QVFile::Exception.
    explicit QVFileReplacement(QVFile& original);
    ~QVFileReplacement();
    QVFileReplacement(const QVFileReplacement&) = delete;
    QVFileReplacement& operator=(const QVFileReplacement&) = delete;

    void Write(const void* data, size_t count);
    // Writes `count` bytes copied from `source` at `offset`; bytes past its end are zero.
    void CopyFrom(QVFile& source, int64_t offset, uint64_t count);
    int64_t Size() const { return size_; }
    // Syncs and renames over `target`'s path; `target` continues on the new file.
    void Commit(QVFile& target);

private:
    friend class QVFile;
    int ReleaseDescriptor();

    int fd_ = -1;
    std::string tempPath_;
    int64_t size_ = 0;
};
