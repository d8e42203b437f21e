#pragma once
// The query dialog's behaviour: it edits its own copy of a query (where to look, a date
// limit, text filters and three tri-state flags) with the password, record-password and
// make-home values in its table of controls; the window shows the table, reports the
// user's actions here and writes the user's values into the table before an action that
// reads them. OK checks the dates and the location before it takes the table into the query.
// In the table a list's text is the index of its selection and a date picker's its time in
// seconds since 1970; the hidden list of locations has one row per folder (at most one).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/DialogLogic.h"
#include "player/ZyRFilter.h"

class QueryDlg : public DialogLogic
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

    enum class OkResult { kAccepted, kDatesOutOfOrder, kNoLocation };

    // Filled by the caller before the dialog runs, read back after OK.
    ZyRFilterConfig query;
    std::string password;
    int recordPassword = 0;
    int makeHome = 0;

    // The table's values as the logic reads them: the date list's selection (into
    // DateChoices(), -1 none), a date picker's time, the folders of the hidden list.
    int DateIndex() const;
    int64_t Time(Control id) const;
    std::vector<std::string> Locations() const;
    bool DateControlsShown() const { return controls_.Visible(kAfter); }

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
    void SetDateIndex(int index);
    void SetLocations(const std::vector<std::string>& folders);
};
