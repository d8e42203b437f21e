/*
 * Builds and writes the plug-in's XML settings file. SetupPassDocument and FinalPassDocument both
 * start from PutCommon and differ in channel count and phone filtering; the final pass adds the
 * chosen phone's keys, suffixed with the serial number, with its address split by
 * SplitPhoneAddress. WritePluginSettings refuses to overwrite an existing file that fails to load
 * and reports every failure as text rather than by exception.
 */
#include "setup/PluginSettingsFile.h"

#include <filesystem>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/Folders.h"

namespace zyrsetup {

namespace {

std::string ServerText(const std::array<uint8_t, 4>& a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// The keys both passes write, in the file's order, up to CaptureDevice.
void PutCommon(XMLSettings& doc, const WizardState& state, bool setupMode)
{
    doc.Put("profile.<xmlattr>.version", 1);
    doc.Put("profile.section.<xmlattr>.name", std::string("settings"));
    doc.Put("profile.section.SetupMode", std::string(setupMode ? "true" : "false"));
    doc.Put("profile.section.SIPTrunkMode", std::string("false"));
    doc.Put("profile.section.SerialNo", kVoIPSerial);
    doc.Put("profile.section.EnableLogging", std::string("true"));
    doc.Put("profile.section.VoIPType", 0);
    doc.Put("profile.section.CaptureDevice", state.systemId);
}

} // namespace

PhoneAddress SplitPhoneAddress(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return {"", text};
    std::string ip = text.substr(0, colon);
    // Brackets go only when both are present; "[a:1" keeps its lone bracket.
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']')
        ip = ip.substr(1, ip.size() - 2);
    return {ip, text.substr(colon + 1)};
}

std::string DefaultPluginSettingsPath()
{
    return QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "voip-sip.xml";
}

XMLSettings SetupPassDocument(const WizardState& state)
{
    XMLSettings doc;
    PutCommon(doc, state, true);
    // All channels and no MAC filter, unlike the final pass's single channel.
    doc.Put("profile.section.NoChannels", 160);
    doc.Put("profile.section.IPFilter", std::string("ip"));
    doc.Put("profile.section.ServerIPAddr", ServerText(state.server));
    return doc;
}

XMLSettings FinalPassDocument(const WizardState& state, const PhoneRow& phone)
{
    XMLSettings doc;
    PutCommon(doc, state, false);
    doc.Put("profile.section.NoChannels", 1);
    doc.Put("profile.section.FilterOnMAC", std::string("true"));
    doc.Put("profile.section.IPFilter", std::string("ip"));
    doc.Put("profile.section.ServerIPAddr", ServerText(state.server));
    const std::string suffix = std::to_string(kVoIPSerial);
    const PhoneAddress address = SplitPhoneAddress(phone.address);
    doc.Put("profile.section.PhoneURI_" + suffix, phone.uri);
    doc.Put("profile.section.PhonePort_" + suffix, address.port);
    doc.Put("profile.section.PhoneIP_" + suffix, address.ip);
    doc.Put("profile.section.PhoneVLAN_" + suffix, phone.vlan);
    doc.Put("profile.section.PhoneMAC_" + suffix, phone.mac);
    return doc;
}

std::string WritePluginSettings(const std::string& path, XMLSettings& doc)
{
    std::error_code ec;
    // With the error_code overload a failed check reads as no file, and the write goes ahead.
    if (std::filesystem::exists(path, ec)) {
        XMLSettings existing(path);
        if (!existing.Loaded()) {
            AppLog().Printf("ZyRSetup - *** ERROR *** '%s' does not parse; it was left as it is.\n",
                            path.c_str());
            return path + " does not parse; it was left as it is.";
        }
    }
    // The folder is created first, since saving into a missing folder would fail.
    platform::CreateFolders(std::filesystem::path(path).parent_path());
    try {
        // Any exception from Save becomes the returned cause, prefixed with the path.
        doc.Save(path);
    } catch (const std::exception& e) {
        return path + ": " + e.what();
    }
    // Empty means the file was written.
    return {};
}

} // namespace zyrsetup
