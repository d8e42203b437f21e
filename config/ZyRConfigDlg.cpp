/*
 * Runs the property sheet's logic without a window. Pages are built lazily into pages_, and
 * current_ tracks the page shown. Show validates the current page before leaving it. Ok validates
 * it, opens one SaveTransaction, runs OnOK of every built page in tab order, saves the model and
 * commits. Refuse turns any failure into error_.
 */
#include "config/ZyRConfigDlg.h"

#include "common/QVLogger.h"
#include "config/SaveTransaction.h"

namespace zyrconfig {

CZyRConfigDlg::CZyRConfigDlg(ZyRSettings& settings, Files files)
    : settings_(settings), files_(std::move(files))
{
    // The first page is current from the start, so it is built and read at once.
    Build(kGeneral);
}

CMyPropertyPage& CZyRConfigDlg::Build(Page page)
{
    // Each page is built and initialised once; showing it again keeps its edited values.
    if (!pages_[page]) {
        switch (page) {
        case kGeneral:
            pages_[page] = std::make_unique<CGeneralPPage>(settings_);
            break;
        case kCloud:
            pages_[page] = std::make_unique<CCloudServicePPage>(files_.cloud);
            break;
        case kVoIP:
            pages_[page] = std::make_unique<CVoIPPPage>(files_.plugin);
            break;
        case kDTMF:
            pages_[page] = std::make_unique<CDTMFPPage>(settings_);
            break;
        // Covers kAdministration and any other value.
        default:
            pages_[page] = std::make_unique<CSecurityPPage>(settings_);
            break;
        }
        pages_[page]->OnInitDialog();
    }
    return *pages_[page];
}

CGeneralPPage& CZyRConfigDlg::General()
{
    return static_cast<CGeneralPPage&>(Build(kGeneral));
}
CCloudServicePPage& CZyRConfigDlg::Cloud()
{
    return static_cast<CCloudServicePPage&>(Build(kCloud));
}
CVoIPPPage& CZyRConfigDlg::VoIP()
{
    return static_cast<CVoIPPPage&>(Build(kVoIP));
}
CDTMFPPage& CZyRConfigDlg::DTMF()
{
    return static_cast<CDTMFPPage&>(Build(kDTMF));
}
CSecurityPPage& CZyRConfigDlg::Administration()
{
    return static_cast<CSecurityPPage&>(Build(kAdministration));
}

bool CZyRConfigDlg::TakeCurrent()
{
    if (auto refused = pages_[current_]->Validate()) {
        error_ = Error{current_, refused->control, refused->message};
        return false;
    }
    return true;
}

bool CZyRConfigDlg::Show(Page page)
{
    error_.reset();
    // Showing the current page again skips validation.
    if (page == current_)
        return true;
    // The target page is built only after the current page's values pass.
    if (!TakeCurrent())
        return false;
    Build(page);
    current_ = page;
    return true;
}

// Every page's files and the model's files and registry values are written aside first
// and put in place only when all of them could be: a refused OK changes nothing.
bool CZyRConfigDlg::Ok()
{
    error_.reset();
    notice_.clear();
    if (!TakeCurrent())
        return false;
    // The transaction stays active for every OnOK and for the model's Save. Returning early
    // through Refuse destroys it, which removes what was staged.
    SaveTransaction save;
    for (int p = 0; p < kPageCount; ++p) {
        if (!pages_[p])
            continue;
        // The first page whose OnOK fails stops the loop; later pages are not run.
        if (std::string failed = pages_[p]->OnOK(); !failed.empty())
            return Refuse(static_cast<Page>(p), {failed});
    }
    // The model is saved after the pages, so its read of the plug-in file sees what the VoIP page
    // staged.
    if (std::vector<std::string> failures = settings_.Save(); !failures.empty())
        return Refuse(current_, failures);
    if (std::vector<std::string> failures = save.Commit(); !failures.empty())
        return Refuse(current_, failures);
    AppLog().Printf("ZyRConfig - Settings saved.\n");
    // Cloud() does not build a page here, because the check makes sure it was already shown.
    if (pages_[kCloud])
        notice_ = Cloud().Settings().PasswordsNotSaved();
    return true;
}

bool CZyRConfigDlg::Refuse(Page page, const std::vector<std::string>& failures)
{
    std::string text;
    for (const std::string& f : failures)
        text += (text.empty() ? "" : "\n") + f;
    AppLog().Printf("ZyRConfig - Nothing was saved: %s\n", text.c_str());
    // Control 0 marks a failure that is not tied to one control; each failure text is on its own
    // line.
    error_ = Error{page, 0, text + "\nNothing was saved."};
    return false;
}

} // namespace zyrconfig
