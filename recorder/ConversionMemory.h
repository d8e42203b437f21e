#pragma once
// The recordings that could not be converted to WAV, each as it stood then (size, time of
// its last change, inode), kept across starts in a small file of the recorder's own: a
// recording that cannot be converted is tried once, not at every start, until it changes.
// Only the transfer thread uses it.
#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>

class ConversionMemory
{
public:
    // The file that keeps the memory; empty: the default place, in the user's cache folder
    // (or, where that cannot be made, beside the recording, the one place left).
    explicit ConversionMemory(std::string file = {});

    // Whether the recording open on fd failed to convert as it stands now.
    bool FailedBefore(int fd, const std::string& path);
    // Remembers that the recording open on fd, as it stands, does not convert.
    void NoteFailed(int fd, const std::string& path);
    // Forgets the recording (it converted, or is gone).
    void Forget(const std::string& path);

    // The default file in the user's cache folder.
    static std::string DefaultFile();
    // The name of the file beside the recordings where the cache folder cannot be had.
    static constexpr const char* kFallbackName = ".ZyRecorder-not-converted";

private:
    struct Stamp
    {
        off_t size;
        struct timespec modified;
        ino_t inode;
    };
    void Load(const std::string& file);
    bool Save(const std::string& file) const;
    std::string FileFor(const std::string& recording) const;

    std::string file_;
    std::map<std::string, Stamp> failed_;
    std::map<std::string, bool> loaded_; // the files read so far
};
