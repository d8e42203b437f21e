#pragma once
// The editor's property sheet without its window: the five pages in tab order, which of
// them have been shown, leaving a page, OK and Cancel. A page is built (and reads its file)
// when it is first shown; a page never shown stores nothing. OK takes the current page's
// values, runs every shown page's OK in tab order (VoIP and Cloud Backup write their files
// there), then saves the settings model, all inside one SaveTransaction: every file is
// written aside and put in place only when everything could be stored. Any failure keeps
// the sheet open with its text, and nothing has changed.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/CloudServicePPage.h"
#include "config/DTMFPPage.h"
#include "config/GeneralPPage.h"
#include "config/SecurityPPage.h"
#include "config/VoIPPPage.h"
#include "config/ZyRSettings.h"

namespace zyrconfig {

class CZyRConfigDlg
{
public:
    enum Page { kGeneral, kCloud, kVoIP, kDTMF, kAdministration, kPageCount };
    static constexpr std::array<const char*, kPageCount> kCaptions = {"General", " Cloud Backup", "VoIP",
                                                                      "DTMF", "Administration"};
    static constexpr const char* kCaption = "ZyRConfig";

    struct Files
    {
        std::string plugin = PluginSettingsFile();
        std::string cloud = CloudServiceSettings::DefaultPath();
    };

    explicit CZyRConfigDlg(ZyRSettings& settings) : CZyRConfigDlg(settings, Files()) {}
    CZyRConfigDlg(ZyRSettings& settings, Files files);

    // Shows a page (building it on its first showing). False when the current page's
    // values are refused; then the current page stays and LastError says why.
    bool Show(Page page);
    Page Current() const { return current_; }
    bool Shown(Page page) const { return pages_[page] != nullptr; }

    CGeneralPPage& General();
    CCloudServicePPage& Cloud();
    CVoIPPPage& VoIP();
    CDTMFPPage& DTMF();
    CSecurityPPage& Administration();

    // True when everything was stored; false keeps the sheet open, with LastError set.
    bool Ok();
    // Cancel stores nothing.
    void Cancel() {}

    struct Error
    {
        Page page;
        int control; // 0 when no control is at fault (a file could not be written)
        std::string message;
    };
    const std::optional<Error>& LastError() const { return error_; }
    // After an OK that stored everything it could: what it left out and why (the cloud
    // passwords without a readable key); empty otherwise.
    const std::string& Notice() const { return notice_; }

private:
    CMyPropertyPage& Build(Page page);
    bool TakeCurrent();
    bool Refuse(Page page, const std::vector<std::string>& failures);

    ZyRSettings& settings_;
    Files files_;
    Page current_ = kGeneral;
    std::array<std::unique_ptr<CMyPropertyPage>, kPageCount> pages_;
    std::optional<Error> error_;
    std::string notice_;
};

} // namespace zyrconfig
