#pragma once
// The message the Cloud Backup page refuses its proxy address and port with, read apart from
// the page's code; null when the two texts are taken. The editor's own order: what is typed
// must be a value, then the values the proxy needs when the cloud uses it.
#include <array>
#include <optional>
#include <string>

#include "config/CloudServicePPage.h"
#include "tests/support/AddressTexts.h"

namespace zyrtest {

inline const char* ExpectedProxyRefusal(bool enabled, bool useProxy, bool own, const std::string& address,
                                        const std::string& port)
{
    using zyrconfig::CCloudServicePPage;
    std::array<int, 4> parts{};
    if (!ReadAddress(address, parts))
        return CCloudServicePPage::kBadAddress;
    const std::optional<int> number = ReadPort(port);
    if (!number)
        return CCloudServicePPage::kBadPort;
    if (enabled && useProxy && own) {
        if (parts == std::array<int, 4>{})
            return CCloudServicePPage::kNoAddress;
        if (*number == 0)
            return CCloudServicePPage::kNoPort;
    }
    return nullptr;
}

} // namespace zyrtest
