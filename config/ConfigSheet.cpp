#include "config/ConfigSheet.h"

#include "common/QVLogger.h"

namespace zyrconfig {

ConfigSheet::ConfigSheet(ZyRSettings& settings, Files files) : settings_(settings), files_(std::move(files))
{
    Build(kGeneral);
}

PageLogic& ConfigSheet::Build(Page page)
{
    if (!pages_[page]) {
        switch (page) {
        case kGeneral:
            pages_[page] = std::make_unique<GeneralPage>(settings_);
            break;
        case kCloud:
            pages_[page] = std::make_unique<CloudServicePage>(files_.cloud);
            break;
        case kVoIP:
            pages_[page] = std::make_unique<VoIPPage>(files_.plugin);
            break;
        case kDTMF:
            pages_[page] = std::make_unique<DTMFPage>(settings_);
            break;
        default:
            pages_[page] = std::make_unique<SecurityPage>(settings_);
            break;
        }
        pages_[page]->OnInitDialog();
    }
    return *pages_[page];
}

GeneralPage& ConfigSheet::General()
{
    return static_cast<GeneralPage&>(Build(kGeneral));
}
CloudServicePage& ConfigSheet::Cloud()
{
    return static_cast<CloudServicePage&>(Build(kCloud));
}
VoIPPage& ConfigSheet::VoIP()
{
    return static_cast<VoIPPage&>(Build(kVoIP));
}
DTMFPage& ConfigSheet::DTMF()
{
    return static_cast<DTMFPage&>(Build(kDTMF));
}
SecurityPage& ConfigSheet::Administration()
{
    return static_cast<SecurityPage&>(Build(kAdministration));
}

bool ConfigSheet::TakeCurrent()
{
    if (auto refused = pages_[current_]->Validate()) {
        error_ = Error{current_, refused->control, refused->message};
        return false;
    }
    return true;
}

bool ConfigSheet::Show(Page page)
{
    error_.reset();
    if (page == current_)
        return true;
    if (!TakeCurrent())
        return false;
    Build(page);
    current_ = page;
    return true;
}

bool ConfigSheet::Ok()
{
    error_.reset();
    if (!TakeCurrent())
        return false;
    for (int p = 0; p < kPageCount; ++p) {
        if (!pages_[p])
            continue;
        if (std::string failed = pages_[p]->OnOK(); !failed.empty()) {
            error_ = Error{static_cast<Page>(p), 0, failed};
            return false;
        }
    }
    std::vector<std::string> failures = settings_.Save();
    if (!failures.empty()) {
        std::string text;
        for (const std::string& f : failures)
            text += (text.empty() ? "" : "\n") + f;
        error_ = Error{current_, 0, text};
        return false;
    }
    AppLog().Printf("ZyRConfig - Settings saved.\n");
    return true;
}

} // namespace zyrconfig
