/*
 * Holds the filter choice and the two check boxes of the VoIP page. OnInitDialog loads them from
 * the plug-in's file through CSettings, the controls change them through TakeCheck, and OnOK
 * writes all five flags back to that file.
 */
#include "config/VoIPPPage.h"

namespace zyrconfig {

CVoIPPPage::CVoIPPPage(std::string path) : file_(std::move(path)) {}

void CVoIPPPage::OnInitDialog()
{
    // GetBool is true only for the exact text "true"; a missing key falls back to the registry,
    // and otherwise reads as false.
    avaya_ = file_.GetBool("AvayaH323");
    skipFirmware_ = file_.GetBool("SkipFirmwareCheck");
    // The first true flag wins in the order MAC, IP, URI: FilterOnIP and FilterOnURI both true
    // give 1. None true gives 0.
    if (file_.GetBool("FilterOnMAC"))
        filter_ = 0;
    else if (file_.GetBool("FilterOnIP"))
        filter_ = 1;
    else if (file_.GetBool("FilterOnURI"))
        filter_ = 2;
    else
        filter_ = 0;
}

std::string CVoIPPPage::OnOK()
{
    // All three filter flags are written, so exactly one of them is "true".
    const std::pair<const char*, bool> values[] = {
        {"AvayaH323", avaya_},        {"SkipFirmwareCheck", skipFirmware_}, {"FilterOnMAC", filter_ == 0},
        {"FilterOnIP", filter_ == 1}, {"FilterOnURI", filter_ == 2},
    };
    // Each SetBool reads and writes the file again; the first error stops the loop and the later
    // keys are not written.
    for (const auto& [key, on] : values)
        if (std::string error = file_.SetBool(key, on); !error.empty())
            return error;
    return {};
}

namespace {

// The filter radio buttons in the order of Filter().
const int kFilters[] = {CVoIPPPage::kByMAC, CVoIPPPage::kByIP, CVoIPPPage::kByURI};
const int kControls[] = {CVoIPPPage::kByMAC, CVoIPPPage::kByIP, CVoIPPPage::kByURI, CVoIPPPage::kAvayaH323,
                         CVoIPPPage::kSkipFirmware};

} // namespace

std::span<const int> CVoIPPPage::ControlIds() const
{
    return kControls;
}

void CVoIPPPage::ShowValues()
{
    // kFilters is indexed by the filter number, so each button's check state follows filter_.
    for (int index = 0; index < 3; ++index)
        controls_.Check(kFilters[index], filter_ == index);
    controls_.Check(kAvayaH323, avaya_);
    controls_.Check(kSkipFirmware, skipFirmware_);
}

void CVoIPPPage::TakeCheck(int control, bool on)
{
    if (control == kAvayaH323)
        SetAvayaH323(on);
    else if (control == kSkipFirmware)
        SetSkipFirmwareCheck(on);
    // A filter radio button changes the filter only when turned on; its uncheck is ignored.
    for (int index = 0; index < 3; ++index)
        if (on && control == kFilters[index])
            SetFilter(index);
}

} // namespace zyrconfig
