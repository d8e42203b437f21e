#include "config/VoIPPPage.h"

namespace zyrconfig {

CVoIPPPage::CVoIPPPage(std::string path) : file_(std::move(path)) {}

void CVoIPPPage::OnInitDialog()
{
    avaya_ = file_.GetBool("AvayaH323");
    skipFirmware_ = file_.GetBool("SkipFirmwareCheck");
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
    const std::pair<const char*, bool> values[] = {
        {"AvayaH323", avaya_},        {"SkipFirmwareCheck", skipFirmware_}, {"FilterOnMAC", filter_ == 0},
        {"FilterOnIP", filter_ == 1}, {"FilterOnURI", filter_ == 2},
    };
    for (const auto& [key, on] : values)
        if (std::string error = file_.SetBool(key, on); !error.empty())
            return error;
    return {};
}

} // namespace zyrconfig
