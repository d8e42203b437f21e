#pragma once
// What the wizard's pages share for one run: the adapter chosen (its System ID), the
// telephone server's address, and a failure that ends the wizard. Created empty when the
// wizard starts; an existing plug-in settings file is not read back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "setup/PluginApi.h"

namespace zyrsetup {

// The serial number of the plug-in's VoIP capture interface.
constexpr int kVoIPSerial = 1110000000;

// The wizard buttons a page allows.
enum WizardButton { PSWIZB_BACK = 1, PSWIZB_NEXT = 2, PSWIZB_FINISH = 4 };

struct WizardFailure
{
    std::string message; // shown with an error icon
    std::string detail;  // the cause, for the log and the message's details
    int exitCode = 2;
};

struct WizardState
{
    WizardState(PluginApi& api, std::string settingsFile) : plugin(api), settingsPath(std::move(settingsFile))
    {
    }

    PluginApi& plugin;
    std::string settingsPath; // the plug-in's voip-sip.xml
    const std::string companyName = "Quorvane";
    std::string systemId;                 // the adapter's identifier; empty when none is chosen
    std::array<uint8_t, 4> server{};      // in the order typed, first field first
    std::optional<WizardFailure> failure; // set when the wizard must end
};

} // namespace zyrsetup
