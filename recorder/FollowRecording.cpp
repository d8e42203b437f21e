#include "recorder/FollowRecording.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/QVLogger.h"
#include "recorder/FolderCheck.h"

bool FollowOpenRecording(RecordingFile& file, std::string& path, std::string& title, const char* who,
                         const char* what, std::string* whyNot)
{
    if (whyNot)
        whyNot->clear();
    std::string now;
    if (path.empty() || !file.WhereNow(now) || now == path)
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
    RecordingFile again;
    std::string newTitle, newPath;
    if (why.empty()) {
        if (int err = CreateUniqueRecording(again, folder, title, newTitle, newPath); err != 0)
            why = strerror(err);
        else if (!file.CopyTo(again))
            why = strerror(errno != 0 ? errno : EIO);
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
        return false;
    }
    AppLog().Printf("%s - %s was deleted during the %s: the %s is written again as %s\n", who, path.c_str(),
                    what, what, newPath.c_str());
    file = std::move(again);
    path = newPath;
    title = newTitle;
    return true;
}
