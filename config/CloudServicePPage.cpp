/*
 * Backs the Cloud Backup property page with a CloudServiceSettings. OnInitDialog loads cloud.xml
 * into the page's public fields, ShowValues and the Take methods move those fields to and from the
 * controls by id, and OnOK copies them back into the settings and saves. Flag and Text map control
 * ids to fields, so ShowValues, TakeCheck and TakeText share one table. The address and port stay
 * text until Validate or OnOK parse them, and both proxy radio buttons share the one ownSettings
 * flag.
 */
#include "config/CloudServicePPage.h"

#include <cctype>

#include "common/IPAddressText.h"

namespace zyrconfig {

namespace {

std::string Trimmed(const std::string& text)
{
    size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(start, end - start);
}

// A port as typed: digits only, nothing beyond 65535; an empty edit is 0.
std::optional<uint16_t> PortValue(const std::string& text)
{
    const std::string t = Trimmed(text);
    if (t.empty())
        return 0;
    // More than five characters is refused before the loop, so the sum stays far inside unsigned.
    // "99999" reaches only 99999 and then fails the 65535 test.
    if (t.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : t) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? std::optional<uint16_t>(static_cast<uint16_t>(value)) : std::nullopt;
}

// An address as typed, first number in the highest byte: empty is 0. Four numbers and
// nothing else; a fifth number, a port or a letter after them is refused, not left out.
std::optional<uint32_t> AddressValue(const std::string& text)
{
    const auto parts = TypedIPv4Address(text);
    if (!parts)
        return std::nullopt;
    uint32_t address = 0;
    for (uint8_t part : *parts)
        address = address << 8 | part;
    return address;
}

} // namespace

CCloudServicePPage::CCloudServicePPage(std::string path)
    : settings_(std::make_unique<CloudServiceSettings>(std::move(path)))
{
}

void CCloudServicePPage::OnInitDialog()
{
    settings_->Load();
    const CloudServiceSettings& s = *settings_;
    enabled = s.Enabled;
    siteCode = s.SiteCode;
    incoming = (s.RecordOn & CloudServiceSettings::kIncoming) != 0;
    outgoing = (s.RecordOn & CloudServiceSettings::kOutgoing) != 0;
    useProxy = s.UseProxy;
    // The check box means the page's own proxy settings, the opposite of the stored profile flag.
    ownSettings = !s.UseWindowsProxyProfile;
    // A zero address or port shows as an empty edit, and an empty edit parses back to 0.
    address = s.ProxyAddress ? CloudServiceSettings::AddressText(s.ProxyAddress) : std::string();
    port = s.ProxyPort ? std::to_string(s.ProxyPort) : std::string();
    proxyUserName = s.ProxyUserName;
    proxyPassword = s.ProxyPassword;
}

bool CCloudServicePPage::Enabled(int control) const
{
    // Proxy controls need both the service and the proxy on. The address, port and credentials
    // also need the page's own settings chosen.
    const bool proxy = enabled && useProxy;
    const bool own = proxy && ownSettings;
    switch (control) {
    case kSiteCode:
    case kSiteLabel:
    case kIncoming:
    case kOutgoing:
    case kUseProxy:
        return enabled;
    case kWindowsProxy:
    case kOwnProxy:
        return proxy;
    case kAddress:
    case kPort:
    case kAddressLabel:
    case kPortLabel:
    case kProxyUser:
    case kProxyPassword:
    case kUserLabel:
    case kPasswordLabel:
        return own;
    // Controls not listed, such as kEnable itself, stay enabled whatever is checked.
    default:
        return true;
    }
}

std::optional<PageError> CCloudServicePPage::Validate() const
{
    // What is typed must be a value whether or not it is checked below: a number that does
    // not fit is refused rather than cut.
    if (!AddressValue(address))
        return PageError{kAddress, kBadAddress};
    // These two checks run even when the service is off, so a bad entry in a disabled edit still
    // stops OK.
    if (!PortValue(port))
        return PageError{kPort, kBadPort};
    // With the service off, the site code and empty proxy fields are not required.
    if (!enabled)
        return std::nullopt;
    if (siteCode.empty())
        return PageError{kSiteCode, kNoSiteCode};
    if (useProxy && ownSettings) {
        // Both texts already parsed above, so the dereferences hold a value. Here 0 means the edit
        // was left empty.
        if (*AddressValue(address) == 0)
            return PageError{kAddress, kNoAddress};
        if (*PortValue(port) == 0)
            return PageError{kPort, kNoPort};
    }
    return std::nullopt;
}

std::string CCloudServicePPage::OnOK()
{
    CloudServiceSettings& s = *settings_;
    // Only the user name is trimmed. The password is kept exactly as typed.
    proxyUserName = Trimmed(proxyUserName);
    s.Enabled = enabled;
    s.SiteCode = siteCode;
    // Only the two bits this page shows are cleared and set, so kLost and any other stored bits
    // survive the save.
    s.RecordOn &= ~static_cast<uint32_t>(CloudServiceSettings::kOutgoing | CloudServiceSettings::kIncoming);
    if (outgoing)
        s.RecordOn |= CloudServiceSettings::kOutgoing;
    if (incoming)
        s.RecordOn |= CloudServiceSettings::kIncoming;
    s.UseProxy = useProxy;
    s.UseWindowsProxyProfile = !ownSettings;
    // A text that does not parse keeps the stored value. Validate refuses such text before OK,
    // whatever the checks.
    s.ProxyAddress = AddressValue(address).value_or(s.ProxyAddress);
    s.ProxyPort = PortValue(port).value_or(s.ProxyPort);
    s.ProxyUserName = proxyUserName;
    s.ProxyPassword = proxyPassword;
    return s.Save();
}

namespace {

// The order in which ShowValues fills the controls. kWindowsProxy and kOwnProxy map to neither a
// flag nor a text and are checked separately after the loop.
const int kControls[] = {
    CCloudServicePPage::kEnable,        CCloudServicePPage::kSiteLabel,    CCloudServicePPage::kSiteCode,
    CCloudServicePPage::kUserLabel,     CCloudServicePPage::kProxyUser,    CCloudServicePPage::kPasswordLabel,
    CCloudServicePPage::kProxyPassword, CCloudServicePPage::kIncoming,     CCloudServicePPage::kOutgoing,
    CCloudServicePPage::kUseProxy,      CCloudServicePPage::kWindowsProxy, CCloudServicePPage::kOwnProxy,
    CCloudServicePPage::kAddressLabel,  CCloudServicePPage::kAddress,      CCloudServicePPage::kPortLabel,
    CCloudServicePPage::kPort};

} // namespace

std::span<const int> CCloudServicePPage::ControlIds() const
{
    return kControls;
}

// The check boxes and the edits with the value each shows.
bool* CCloudServicePPage::Flag(int control)
{
    switch (control) {
    case kEnable:
        return &enabled;
    case kIncoming:
        return &incoming;
    case kOutgoing:
        return &outgoing;
    case kUseProxy:
        return &useProxy;
    default:
        return nullptr;
    }
}

std::string* CCloudServicePPage::Text(int control)
{
    switch (control) {
    case kSiteCode:
        return &siteCode;
    case kAddress:
        return &address;
    case kPort:
        return &port;
    case kProxyUser:
        return &proxyUserName;
    case kProxyPassword:
        return &proxyPassword;
    default:
        return nullptr;
    }
}

void CCloudServicePPage::ShowValues()
{
    // Flag is tried first, so an id has either a check state or a text, never both.
    for (int control : kControls) {
        if (bool* flag = Flag(control))
            controls_.Check(control, *flag);
        else if (std::string* text = Text(control))
            controls_.SetText(control, *text);
    }
    // Exactly one of the two radio buttons is checked, chosen by ownSettings.
    controls_.Check(kOwnProxy, ownSettings);
    controls_.Check(kWindowsProxy, !ownSettings);
}

void CCloudServicePPage::TakeCheck(int control, bool on)
{
    // A radio button only changes ownSettings when it becomes checked. Its partner's uncheck is
    // ignored, so the flag follows the last choice.
    if (bool* flag = Flag(control))
        *flag = on;
    else if (on && (control == kOwnProxy || control == kWindowsProxy))
        ownSettings = control == kOwnProxy;
}

void CCloudServicePPage::TakeText(int control, const std::string& text)
{
    if (std::string* value = Text(control))
        *value = text;
}

} // namespace zyrconfig
