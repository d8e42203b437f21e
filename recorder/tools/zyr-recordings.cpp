// Lists recordings with their caller ID, direction and duration:
//     zyr-recordings FOLDER|FILE...
// Exit status: 0 all listed, 1 some path is no recording that opens, 2 usage.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/QVLogger.h"
#include "recorder/RecordingSummary.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zyr-recordings FOLDER|FILE...\n");
        return 2;
    }
    // A tool run by hand says what went wrong on standard error; it writes nothing into the
    // programs' log folder, which may be the machine's own.
    AppLog().SetEnabled(false);
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files;
        if (std::filesystem::is_directory(argv[i]))
            files = RecordingsIn(argv[i]);
        else
            files.push_back(argv[i]);
        for (const std::string& f : files) {
            auto summary = SummariseRecording(f);
            if (summary) {
                std::printf("%s\n", FormatSummary(*summary).c_str());
            } else {
                std::fprintf(stderr, "%s: %s\n", f.c_str(), WhyNotSummarised(f).c_str());
                ++failures;
            }
        }
    }
    return failures ? 1 : 0;
}
