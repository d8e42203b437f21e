/*
 * Holds the editor's pages and builds each one the first time it is asked for. It also decides
 * when the user may leave a page or press OK. Show checks the page being left before it switches.
 * Ok checks the current page, then runs OnOK on every page that was built and the settings' Save
 * inside one SaveTransaction, and commits. The first failure from any of these becomes a single
 * Error that names a page. error_ is reset at the start of both Show and Ok, so it only ever
 * describes the latest call.
 */
#include "config/ConfigSheet.h"

#include "common/QVLogger.h"
#include "config/SaveTransaction.h"

namespace zyrconfig {

ConfigSheet::ConfigSheet(ZyRSettings& settings, Files files) : settings_(settings), files_(std::move(files))
{
    Build(kGeneral);
}

PageLogic& ConfigSheet::Build(Page page)
{
    // Each page is constructed and given OnInitDialog once; later calls return the same object, so
    // a page's edits survive switching away and back.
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
        // Any other Page value, kAdministration included, gets the SecurityPage.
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
    // These casts rely on the switch in Build creating the matching type for each Page value.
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
    // Only the page being left is checked; the other built pages were checked when they were left.
    if (auto refused = pages_[current_]->Validate()) {
        error_ = Error{current_, refused->control, refused->message};
        return false;
    }
    return true;
}

bool ConfigSheet::Show(Page page)
{
    error_.reset();
    // Reselecting the shown page is always accepted, without validation.
    if (page == current_)
        return true;
    if (!TakeCurrent())
        return false;
    // The page is built before it becomes current, so the dereference of pages_[current_] in
    // TakeCurrent finds an object.
    Build(page);
    current_ = page;
    return true;
}

// Every page's files and the model's files and registry values are written aside first
// and put in place only when all of them could be: a refused OK changes nothing.
bool ConfigSheet::Ok()
{
    error_.reset();
    notice_.clear();
    if (!TakeCurrent())
        return false;
    // The constructor makes this the active transaction. Its destructor discards whatever was
    // staged, so every early return through Refuse leaves no temporary files.
    SaveTransaction save;
    for (int p = 0; p < kPageCount; ++p) {
        // Pages never shown were never built and have nothing to store.
        if (!pages_[p])
            continue;
        // The first page whose OnOK reports a failure stops the loop, and that page is named
        // rather than the current one.
        if (std::string failed = pages_[p]->OnOK(); !failed.empty())
            return Refuse(static_cast<Page>(p), {failed});
    }
    if (std::vector<std::string> failures = settings_.Save(); !failures.empty())
        return Refuse(current_, failures);
    if (std::vector<std::string> failures = save.Commit(); !failures.empty())
        return Refuse(current_, failures);
    AppLog().Printf("ZyRConfig - Settings saved.\n");
    // Checked first because calling Cloud() on a page that was never shown would build it.
    if (pages_[kCloud])
        notice_ = Cloud().Settings().PasswordsNotSaved();
    return true;
}

bool ConfigSheet::Refuse(Page page, const std::vector<std::string>& failures)
{
    std::string text;
    for (const std::string& f : failures)
        text += (text.empty() ? "" : "\n") + f;
    AppLog().Printf("ZyRConfig - Nothing was saved: %s\n", text.c_str());
    // Control 0 is passed because the failures do not belong to one control.
    error_ = Error{page, 0, text + "\nNothing was saved."};
    return false;
}

} // namespace zyrconfig
