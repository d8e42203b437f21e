#include "recorder/FollowRecording.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/QVLogger.h"
#include "recorder/FolderCheck.h"

namespace {

// A folder taken away again and again right at the end is followed this many times more.
constexpr int kFollowsAtTheEnd = 3;

} // namespace

bool FollowOpenRecording(RecordingFile& file, std::string& path, std::string& title, const char* who,
                         const char* what, std::string* whyNot, int* errorNot)
{
    if (whyNot)
        whyNot->clear();
    if (errorNot)
        *errorNot = 0;
    std::string now;
    // A folder named through a link (or "..") is where the file is, though its name differs.
    if (path.empty() || !file.WhereNow(now) || now == path || (!now.empty() && file.IsAt(path)))
        return false;
    if (!now.empty()) {
        AppLog().Printf("%s - The folder of %s was moved during the %s: the %s ends at %s\n", who,
                        path.c_str(), what, what, now.c_str());
        path = now;
        return true;
    }
    // Deleted with its folder: the descriptor still holds the whole recording.
    const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
    std::string why = MakeMissingFolder(folder, who);
    int error = why.empty() ? 0 : ENOENT;
    RecordingFile again;
    std::string newTitle, newPath;
    if (why.empty()) {
        error = CreateUniqueRecording(again, folder, title, newTitle, newPath);
        errno = 0;
        if (error == 0 && !file.CopyTo(again))
            error = errno != 0 ? errno : EIO;
        if (error != 0)
            why = strerror(error);
    }
    if (!why.empty()) {
        if (again.IsOpen()) {
            again.Close();
            unlink(newPath.c_str());
        }
        AppLog().Printf("%s - %s was deleted during the %s and cannot be written again into %s: %s\n", who,
                        path.c_str(), what, folder.c_str(), why.c_str());
        if (whyNot)
            *whyNot = why;
        if (errorNot)
            *errorNot = error;
        return false;
    }
    AppLog().Printf("%s - %s was deleted during the %s: the %s is written again as %s\n", who, path.c_str(),
                    what, what, newPath.c_str());
    file = std::move(again);
    path = newPath;
    title = newTitle;
    return true;
}

int NameOpenRecording(RecordingFile& file, std::string& path, std::string& title, const char* who,
                      const char* what, std::string& final, std::string* why)
{
    if (why)
        why->clear();
    const auto folderOf = [&] { return std::filesystem::path(path).parent_path().string() + "/"; };
    int err = RenameToUniqueName(path, folderOf(), title, final);
    // ENOTDIR: the folder was deleted and a file now stands in its place; it is not made again,
    // and that is said with the reason as when the folder itself cannot be made.
    for (int again = 0; (err == ENOENT || err == ENOTDIR) && again < kFollowsAtTheEnd; ++again) {
        int lost = 0;
        if (!FollowOpenRecording(file, path, title, who, what, why, &lost))
            return why && !why->empty() ? lost : err;
        errno = 0;
        if (!file.Sync())
            return errno != 0 ? errno : EIO;
        err = RenameToUniqueName(path, folderOf(), title, final);
    }
    return err;
}
