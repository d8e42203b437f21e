#pragma once
// The VoIP page: how the plug-in filters the tap's packets, and two fixes of the plug-in.
// It reads and writes the plug-in's voip-sip.xml itself, and only once it has been shown.
#include "config/MyPropertyPage.h"
#include "config/Settings.h"

namespace zyrconfig {

class CVoIPPPage : public CMyPropertyPage
{
public:
    enum Control { kByMAC = 1030, kByIP = 1031, kByURI = 1032, kAvayaH323 = 1025, kSkipFirmware = 1026 };

    explicit CVoIPPPage(std::string path = PluginSettingsFile());

    void OnInitDialog() override;
    std::string OnOK() override;

    // Radio index: 0 by MAC, 1 by IP, 2 by URI.
    int Filter() const { return filter_; }
    void SetFilter(int index) { filter_ = index >= 0 && index <= 2 ? index : 0; }
    bool AvayaH323() const { return avaya_; }
    bool SkipFirmwareCheck() const { return skipFirmware_; }
    void SetAvayaH323(bool on) { avaya_ = on; }
    void SetSkipFirmwareCheck(bool on) { skipFirmware_ = on; }

protected:
    std::span<const int> ControlIds() const override;
    void ShowValues() override;
    void TakeCheck(int control, bool on) override;

private:
    CSettings file_;
    int filter_ = 0;
    bool avaya_ = false;
    bool skipFirmware_ = false;
};

} // namespace zyrconfig
