#pragma once
// The plug-in's settings file as the wizard writes it, whole, twice: the setup pass (all
// 160 channels, no phone filter, so that every phone in the traffic is reported) when the
// phone page opens, and the final pass (one channel, the chosen phone by its MAC address)
// when the page is left with a phone chosen. Written atomically; an existing file that
// does not parse is left as it is and reported, never replaced.
#include <string>

#include "common/XMLSettings.h"
#include "setup/WizardState.h"

namespace zyrsetup {

// One phone of the phone page, its texts as the plug-in reported them.
struct PhoneRow
{
    std::string uri;     // the extension
    std::string address; // "ip:port", IPv6 as "[addr]:port"
    std::string mac;
    std::string vlan;
};

struct PhoneAddress
{
    std::string ip;
    std::string port;
};

// Splits at the last ':' and removes the brackets of an IPv6 address; a text without
// ':' is all port.
PhoneAddress SplitPhoneAddress(const std::string& text);

// <common>/Quorvane/Configuration/voip-sip.xml
std::string DefaultPluginSettingsPath();

XMLSettings SetupPassDocument(const WizardState& state);
XMLSettings FinalPassDocument(const WizardState& state, const PhoneRow& phone);

// Creates the folder and writes the document over the file. Returns the cause of a
// failure, empty when written.
std::string WritePluginSettings(const std::string& path, XMLSettings& doc);

// The message shown when the file cannot be written; the wizard then ends.
constexpr const char* kSaveFailedMessage = "Could not save XML configuration file.  he Wizard will now exit.";

} // namespace zyrsetup
