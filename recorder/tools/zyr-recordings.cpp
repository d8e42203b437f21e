// Lists recordings with their caller ID, direction and duration:
//     zyr-recordings FOLDER|FILE...
#include <cstdio>
#include <filesystem>
#include <string>

#include "recorder/RecordingSummary.h"

int main(int argc, char** argv)
{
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
                std::fprintf(stderr, "%s: not a recording that opens\n", f.c_str());
                ++failures;
            }
        }
    }
    return failures ? 1 : 0;
}
