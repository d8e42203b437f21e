// Preloaded into a program under test: right before the program's first rename of an unfinished
// recording (".zyr.tmp") to its final name (".zyr"), after the recording's last write, the act
// that ZYR_BEFORE_KEEP names is done, as a user's act landing at exactly that moment would be:
//   "remove <folder>"       the folder is deleted with everything in it;
//   "rename <from>|<to>"    a folder is renamed;
//   "unlink"                the recording itself is deleted;
//   "replace <folder>"      the folder is deleted and a file is put in its place.
// The recording's path is then written into the file ZYR_BEFORE_KEEP_DONE names, so the test
// knows the act was done, and on which recording.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static atomic_int done;

static int EndsWith(const char* text, const char* end)
{
    const size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

static int RemoveOne(const char* path, const struct stat* st, int flag, struct FTW* ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    remove(path);
    return 0;
}

static void Act(const char* act, const char* recording)
{
    if (strncmp(act, "remove ", 7) == 0) {
        nftw(act + 7, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    } else if (strncmp(act, "rename ", 7) == 0) {
        char from[4096];
        const char* bar = strchr(act + 7, '|');
        if (bar && (size_t)(bar - act - 7) < sizeof from) {
            memcpy(from, act + 7, (size_t)(bar - act - 7));
            from[bar - act - 7] = '\0';
            rename(from, bar + 1);
        }
    } else if (strncmp(act, "replace ", 8) == 0) {
        nftw(act + 8, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
        const int fd = open(act + 8, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    } else if (strcmp(act, "unlink") == 0) {
        unlink(recording);
    }
    const char* mark = getenv("ZYR_BEFORE_KEEP_DONE");
    if (mark) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (write(fd, recording, strlen(recording)) < 0) {
            }
            close(fd);
        }
    }
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    const char* act = getenv("ZYR_BEFORE_KEEP");
    if (act && EndsWith(oldpath, ".zyr.tmp") && EndsWith(newpath, ".zyr") && atomic_exchange(&done, 1) == 0)
        Act(act, oldpath);
    typedef int (*Next)(int, const char*, int, const char*, unsigned int);
    static Next next;
    if (!next)
        next = (Next)dlsym(RTLD_NEXT, "renameat2");
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}
