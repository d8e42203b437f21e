#pragma once
// The recordings that could not be converted to WAV, each as it stood then (size, time of
// its last change, inode), kept across starts in a small file of the recorder's own: a
// recording that cannot be converted is tried once, not at every start, until it changes.
// The unfinished recordings that hold no recording are remembered in the same way, in a file
// of their own, so that each is said once. Only the transfer thread uses it.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>

class ConversionMemory
{
public:
    // What a memory keeps: the failures of conversion, or the unfinished recordings (".zyr.tmp")
    // left where they are because they hold no recording. Each has its own file.
    struct Kind
    {
        const char* logName;      // the name its log lines begin with
        const char* name;         // its file's name in the user's cache folder
        const char* fallbackName; // its file's name beside the recordings
        const char* what;         // what it keeps, in the user's words
    };
    static constexpr Kind kNotConverted = {"ConversionMemory", "not-converted", ".ZyRecorder-not-converted",
                                           "the recordings that do not convert are"};
    static constexpr Kind kNotRecovered = {"OrphanMemory", "not-recovered", ".ZyRecorder-not-recovered",
                                           "the unfinished recordings left where they are are"};

    // The file that keeps the memory; empty: the default place, in the user's cache folder
    // (or, where that cannot be made, beside the recording, the one place left).
    explicit ConversionMemory(std::string file = {}, const Kind& kind = kNotConverted);

    // Whether the recording open on fd (or as stat gave it) failed as it stands now.
    bool FailedBefore(int fd, const std::string& path);
    bool FailedBefore(const struct stat& st, const std::string& path);
    // Remembers that the recording open on fd (or as stat gave it), as it stands, failed.
    void NoteFailed(int fd, const std::string& path);
    void NoteFailed(const struct stat& st, const std::string& path);
    // Forgets the recording (it converted, or is gone).
    void Forget(const std::string& path);

    // The default file in the user's cache folder.
    static std::string DefaultFile(const Kind& kind = kNotConverted);
    // The name of the file beside the recordings where the cache folder cannot be had.
    static constexpr const char* kFallbackName = kNotConverted.fallbackName;

private:
    struct Stamp
    {
        off_t size;
        struct timespec modified;
        ino_t inode;
    };
    void Load(const std::string& file);
    void Save(const std::string& file);
    int Write(const std::string& file) const;
    std::string FileFor(const std::string& recording) const;

    std::string file_;
    Kind kind_;
    std::map<std::string, Stamp> failed_;
    std::map<std::string, bool> loaded_; // the files read so far
    // The files the log has said will not keep the memory: said once a run.
    std::map<std::string, bool> said_;
};
