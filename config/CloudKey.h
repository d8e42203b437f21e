#pragma once
// The key of cloud.xml's two enciphered fields. It is not built into the program: it lives
// in a key file that the group of the machine-wide folder may read (root:zyr 0640, laid
// down by the install), <common>/Quorvane/Configuration/cloud.key, which the cloud plug-in
// reads too. When that file is missing it is made (mode 0640) from the packaged default,
// <prefix>/share/zyr/cloud.key, so a site can put its own key in place. A key file that
// exists but cannot be read is an error, never a reason to take the packaged default.
#include <optional>
#include <string>

namespace zyrconfig {

struct CloudKey
{
    static constexpr size_t kLength = 16;

    static std::string KeyFile();
    static std::string DefaultKeyFile();
    // The 16 key bytes, or nothing with the reason in error. Only a key that is about to
    // encipher something makes the missing key file; reading never writes.
    static std::optional<std::string> Load(std::string* error = nullptr, bool makeFile = true);
};

} // namespace zyrconfig
