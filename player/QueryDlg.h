#pragma once
// The query dialog's behaviour: it edits its own copy of a query (where to look, a date
// limit, text filters and three tri-state flags) with the password, record-password and
// make-home values; the window shows Controls and reports the user's actions here. OK
// checks the dates and the location before it takes the controls into the query.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player/ZyRFilter.h"

class QueryDlg
{
public:
    enum Control {
        kLocationList = 1044,
        kAdd = 1045,
        kRemove = 1046,
        kLocation = 1112,
        kBrowse = 1059,
        kSubfolders = 1047,
        kMakeHome = 1113,
        kPassword = 1110,
        kRecordPassword = 1111,
        kFileName = 1048,
        kCallerId = 1049,
        kExtension = 1050,
        kDateLimit = 1051,
        kAfterLabel = 1057,
        kAfter = 1052,
        kBeforeLabel = 1058,
        kBefore = 1053,
        kImportant = 1054,
        kEncrypted = 1055,
        kComment = 1056,
        kSaveAs = 1009
    };
    struct DateChoice
    {
        int stringId;
        const char* text;
        int32_t code;
    };
    static constexpr int32_t kDateRange = 10;
    static constexpr const char* kCaption = "Query";
    static constexpr const char* kDatesOutOfOrder = "Dates are not in correct order.";            // 240
    static constexpr const char* kNoLocation = "You must provide source folders for the search."; // 237
    static const std::array<DateChoice, 8>& DateChoices();

    // What the window shows; the window writes the user's edits back before OK.
    struct Controls
    {
        std::vector<std::string> locations; // the hidden list box: at most one folder
        std::string location;               // the read-only box
        bool subfolders = false;
        bool makeHome = false;
        std::string password;
        bool recordPassword = false;
        std::string fileName, callerId, extension;
        int dateIndex = -1; // into DateChoices(), -1 none
        bool dateControlsShown = false;
        int64_t after = 0, before = 0;
        int important = -1, encrypted = -1, comment = -1; // -1 indeterminate, 0, 1
        bool removeEnabled = false;
    };

    enum class OkResult { kAccepted, kDatesOutOfOrder, kNoLocation };

    // Filled by the caller before the dialog runs, read back after OK.
    ZyRFilterConfig query;
    std::string password;
    int recordPassword = 0;
    int makeHome = 0;

    const Controls& View() const { return controls_; }
    Controls& Edit() { return controls_; }

    // now: the current time, shown in a date picker whose time is -1.
    void OnInitDialog(int64_t now);
    void OnDateLimitChanged(int index);
    // Whenever the list gets the focus it goes back to "no limit".
    void OnDateLimitFocus();
    // Browse (and Add): the folder picker's choice replaces the location; nothing on Cancel.
    void OnBrowse(const std::function<std::optional<std::string>()>& pickFolder);
    OkResult OnOK();

private:
    void LoadControls(int64_t now);
    void ShowDateControls();

    Controls controls_;
};
