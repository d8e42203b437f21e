#pragma once
// A recursive walk of a folder tree that hands every folder and file to a Reader: a set of
// callbacks that also carries the walk's start folder, file mask and depth limit. In each
// folder the subfolders come first (each with its own subfolders before its own files),
// then the folder's own files, so the deepest files are handed over first.
// Symbolic links are never followed (a link to a folder is neither entered nor handed
// over), so a link loop cannot make a walk endless. Paths are UTF-8 with '/'.
// A folder that cannot be listed (or whose items cannot be looked at) is handed to the
// reader's Unlisted and skipped with its subtree; the walk goes on with its siblings and
// its parent's files. Only the start folder failing makes the walk's result false.
#include <cstdint>
#include <string>
#include <vector>

// What a directory listing tells about one item.
struct FileListing
{
    std::string name;
    bool folder = false;
    int64_t created = 0;  // the kept creation time (see GetFileCreationTime), else modified
    int64_t modified = 0; // seconds since 1970
    int64_t size = 0;
};

// folder + "/" + name, without doubling the separator after "/".
std::string JoinPath(const std::string& folder, const std::string& name);

// The listing of one path, as a walk would hand it over; false when it is not there.
bool ListPath(const std::string& path, FileListing& out);

class DirScanner
{
public:
    class Reader
    {
    public:
        // The folder is normalised; depthLimit -1 walks the whole tree, 1 the folder only.
        Reader(const std::string& folder, std::string mask, int depthLimit);
        virtual ~Reader() = default;

        virtual bool Begin() { return true; }
        virtual void End() {}
        // Asked before each item; false ends the walk.
        virtual bool Continue(const std::string& /*path*/) { return true; }
        // A file matching the mask; the result becomes the result of the folder's file pass.
        virtual bool File(const std::string& /*folder*/, const FileListing& /*file*/) { return true; }
        // A direct subfolder, before it is entered; false ends the walk.
        virtual bool Folder(const std::string& /*parent*/, const FileListing& /*folder*/) { return true; }

        // A folder that could not be listed (error: the errno): logged with the reason and,
        // unless it is not there at all, kept in unlisted, so that nothing is concluded about
        // what lies under it.
        virtual void Unlisted(const std::string& folder, int error);

        bool Matches(const std::string& name) const;

        std::string folder;
        std::string
            mask; // a wildcard ("*.zyr"), compared without regard to case; "__NOFILES__" matches nothing
        int depth = 0;
        int depthLimit = -1;
        uint32_t fileCount = 0;
        uint32_t folderCount = 0;
        uint32_t count = 0;
        std::vector<std::string> unlisted; // folders skipped because they could not be listed
    };

    static constexpr const char* kNoFiles = "__NOFILES__";

    virtual ~DirScanner() = default;

    // Begin; then the subfolders and, when they succeeded, the files of the reader's folder;
    // End in every case. True when all succeeded.
    bool Scan(Reader& reader);
    // False when the folder cannot be listed or the reader ended the walk.
    virtual bool ScanSubfolders(Reader& reader, const std::string& folder);
    virtual bool ScanFiles(Reader& reader, const std::string& folder);

private:
    enum class Walk { kDone, kUnlisted, kStopped };
    Walk WalkSubfolders(Reader& reader, const std::string& folder);
};
