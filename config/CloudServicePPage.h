#pragma once
// The Cloud Backup page: whether recordings are uploaded, which calls, and the proxy that
// reaches the service. cloud.xml is read when the page is first shown and written by its OK.
#include <memory>
#include <string>

#include "config/CloudServiceSettings.h"
#include "config/MyPropertyPage.h"

namespace zyrconfig {

class CCloudServicePPage : public CMyPropertyPage
{
public:
    enum Control {
        kEnable = 1012,
        kSiteLabel = 1021,
        kSiteCode = 1011,
        kUserLabel = 1013,
        kProxyUser = 1000,
        kPasswordLabel = 1014,
        kProxyPassword = 1001,
        kIncoming = 1003,
        kOutgoing = 1004,
        kUseProxy = 1006,
        kWindowsProxy = 1007,
        kOwnProxy = 1008,
        kAddressLabel = 1019,
        kAddress = 1009,
        kPortLabel = 1020,
        kPort = 1010,
    };
    static constexpr const char* kNoSiteCode = "You must enter your site code.";
    static constexpr const char* kNoAddress = "You must specify an address for the proxy server.";
    static constexpr const char* kNoPort = "You must specify a port to access the proxy server.";
    static constexpr const char* kBadAddress =
        "The proxy address must be four numbers from 0 to 255 joined by points.";
    static constexpr const char* kBadPort = "The proxy port must be a number from 1 to 65535.";

    explicit CCloudServicePPage(std::string path = CloudServiceSettings::DefaultPath());

    void OnInitDialog() override;
    bool Enabled(int control) const override;
    std::optional<PageError> Validate() const override;
    std::string OnOK() override;

    // The values as the controls show them; the address and port as typed.
    bool enabled = false;
    std::string siteCode;
    std::string proxyUserName;
    std::string proxyPassword;
    bool incoming = false;
    bool outgoing = false;
    bool useProxy = false;
    bool ownSettings = false;
    std::string address;
    std::string port;

    const CloudServiceSettings& Settings() const { return *settings_; }

protected:
    std::span<const int> ControlIds() const override;
    void ShowValues() override;
    void TakeCheck(int control, bool on) override;
    void TakeText(int control, const std::string& text) override;

private:
    bool* Flag(int control);
    std::string* Text(int control);

    std::unique_ptr<CloudServiceSettings> settings_;
};

} // namespace zyrconfig
