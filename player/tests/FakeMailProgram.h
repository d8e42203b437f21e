#pragma once
// A mail program for the tests, made under <root>/bin: it keeps its arguments
// (NUL-separated) in <root>/mail/args, the whole message it was given in
// <root>/mail/message.eml and the last attached file in <root>/mail/attached, then ends with
// the status it was made with. Python's email package reads the message back into
// <root>/mail/parts (subject, body, names, attachment-N). A held one then stays running, as a
// mail program does with its compose window, until <root>/mail/release exists (or <root>/mail
// is gone with a test that failed).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

namespace mailtest {

// The command to give as the mail command; sets FAKE_MAIL_OUT for it.
inline std::string FakeMailProgram(const std::filesystem::path& root, int status, bool held = false)
{
    const std::filesystem::path script =
        root / ("bin/fake mail " + std::to_string(status) + (held ? " held" : ""));
    TempTree::WriteAll(
        script,
        "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$FAKE_MAIL_OUT/args.new\"\n"
        "cp \"$ZYR_MAIL_MESSAGE\" \"$FAKE_MAIL_OUT/message.eml\"\n"
        "for a in \"$@\"; do [ -f \"$a\" ] && cp \"$a\" \"$FAKE_MAIL_OUT/attached\"; done\n"
        "mv \"$FAKE_MAIL_OUT/args.new\" \"$FAKE_MAIL_OUT/args\"\n" +
            std::string(
                held ? "while [ ! -e \"$FAKE_MAIL_OUT/release\" ] && [ -d \"$FAKE_MAIL_OUT\" ]; do sleep "
                       "0.05; done\n"
                     : "") +
            "exit " + std::to_string(status) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("FAKE_MAIL_OUT", (root / "mail").c_str(), 1);
    std::filesystem::create_directories(root / "mail");
    return script.string();
}

inline std::vector<std::string> MailArgs(const std::filesystem::path& root)
{
    std::vector<std::string> args;
    const std::string raw = TempTree::ReadAll(root / "mail/args");
    for (size_t at = 0; at < raw.size();) {
        const size_t end = raw.find('\0', at);
        args.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

inline void ReadMessageInPython(const std::filesystem::path& root)
{
    std::string out;
    ASSERT_EQ(tooltest::RunTool("(python3 '" + std::string(ZYR_SOURCE_DIR) +
                                    "/player/tests/tools/mail_parts.py' '" +
                                    (root / "mail/message.eml").string() + "' '" +
                                    (root / "mail/parts").string() + "' 2>&1)",
                                &out),
              0)
        << out;
}

} // namespace mailtest
