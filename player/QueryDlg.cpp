/*
 * Implements the query dialog against a DialogLogic table of controls. OnInitDialog resets the
 * date limit and loads the query into the table, and the event handlers update the table. OnOK
 * checks the table and copies it back into query. Lists and date pickers hold their values as
 * text, so DateIndex and Time parse them back into numbers.
 */
#include "player/QueryDlg.h"

#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>

#include "common/QVSysUtils.h"

const std::array<QueryDlg::DateChoice, 8>& QueryDlg::DateChoices()
{
    // The date list's text holds an index into this array, and code is what goes into the query's
    // timeCode; kDateRange is the only code that shows the date pickers.
    static const std::array<DateChoice, 8> choices = {{{231, " ", 0},
                                                       {229, "In the last hour", 1},
                                                       {218, "Today", 2},
                                                       {212, "This Week", 4},
                                                       {213, "Last Week", 5},
                                                       {217, "This Month", 6},
                                                       {215, "Last Month", 7},
                                                       {232, "Date range", kDateRange}}};
    return choices;
}

namespace {

// -1 indeterminate, 0 clear, anything else checked.
int TriOf(int32_t value)
{
    // Any other value, such as 2, maps to checked.
    return value == -1 ? -1 : (value == 0 ? 0 : 1);
}

} // namespace

void QueryDlg::OnInitDialog(int64_t now)
{
    // The dialog always opens on "Today", whatever the caller's query said.
    query.timeCode = 2;
    query.startTime = -1;
    query.endTime = -1;
    // The -1 times make LoadControls show now in both date pickers.
    LoadControls(now);
    controls_.Enable(kRemove, false);
}

void QueryDlg::LoadControls(int64_t now)
{
    std::vector<std::string> locations;
    for (const std::string& folder : query.folders)
        locations.push_back(QVSysUtils::StripLongPathPrefix(folder));
    SetLocations(locations);
    controls_.Check(kSubfolders, query.includeSubfolders);
    controls_.SetText(kFileName, query.fileName);
    controls_.SetText(kCallerId, query.callerId);
    controls_.SetText(kExtension, query.extension);
    int dateIndex = -1;
    const auto& choices = DateChoices();
    // A timeCode that matches no choice leaves the index at -1, which means no selection.
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].code == query.timeCode)
            dateIndex = static_cast<int>(i);
    SetDateIndex(dateIndex);
    // A time of -1 is shown as now: with startTime -1 and now 5000, the After picker shows 5000.
    controls_.SetText(kAfter, std::to_string(query.startTime == -1 ? now : query.startTime));
    controls_.SetText(kBefore, std::to_string(query.endTime == -1 ? now : query.endTime));
    controls_.SetTriState(kImportant, TriOf(query.important));
    controls_.SetTriState(kEncrypted, TriOf(query.encrypted));
    controls_.SetTriState(kComment, TriOf(query.withNotes));
    controls_.SetText(kPassword, password);
    controls_.Check(kRecordPassword, recordPassword != 0);
    controls_.Check(kMakeHome, makeHome != 0);
}

void QueryDlg::SetLocations(const std::vector<std::string>& folders)
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string& folder : folders)
        rows.push_back({folder});
    controls_.SetRows(kLocationList, std::move(rows));
    // The visible location edit mirrors the first folder and is cleared when there is none.
    controls_.SetText(kLocation, folders.empty() ? std::string() : folders.front());
}

std::vector<std::string> QueryDlg::Locations() const
{
    std::vector<std::string> folders;
    for (const auto& row : controls_.Rows(kLocationList))
        if (!row.empty())
            folders.push_back(row.front());
    return folders;
}

int QueryDlg::DateIndex() const
{
    const std::string& text = controls_.Text(kDateLimit);
    // Empty text means no selection; text that is not a number gives 0 through atoi, which is the
    // first choice.
    return text.empty() ? -1 : std::atoi(text.c_str());
}

int64_t QueryDlg::Time(Control id) const
{
    // Text that cannot be parsed gives 0.
    return std::atoll(controls_.Text(id).c_str());
}

void QueryDlg::SetDateIndex(int index)
{
    controls_.SetText(kDateLimit, std::to_string(index));
    const auto& choices = DateChoices();
    // An out-of-range index such as -1 hides the date pickers, just as any choice other than a
    // date range does.
    const bool range =
        index >= 0 && index < static_cast<int>(choices.size()) && choices[index].code == kDateRange;
    for (int id : {kAfterLabel, kAfter, kBeforeLabel, kBefore})
        controls_.Show(id, range);
}

void QueryDlg::OnDateLimitChanged(int index)
{
    SetDateIndex(index);
}

void QueryDlg::OnDateLimitFocus()
{
    // Index 0 is the blank choice with code 0, so the date pickers are hidden.
    OnDateLimitChanged(0);
}

void QueryDlg::OnBrowse(const std::function<std::optional<std::string>()>& pickFolder)
{
    // A missing picker counts as Cancel.
    std::optional<std::string> folder = pickFolder ? pickFolder() : std::nullopt;
    if (!folder || folder->empty())
        return;
    // The chosen folder is made a long full path and then stripped for display; it replaces the
    // earlier location rather than adding to it.
    SetLocations({QVSysUtils::StripLongPathPrefix(QVSysUtils::GetLongFullPath(*folder))});
}

QueryDlg::OkResult QueryDlg::OnOK()
{
    // These three values are stored before any check, so they keep the user's input even when OK
    // is refused.
    password = controls_.Text(kPassword);
    recordPassword = controls_.Checked(kRecordPassword) ? 1 : 0;
    makeHome = controls_.Checked(kMakeHome) ? 1 : 0;
    const auto& choices = DateChoices();
    const int dateIndex = DateIndex();
    // An invalid selection stores code 0.
    const int32_t code =
        dateIndex >= 0 && dateIndex < static_cast<int>(choices.size()) ? choices[dateIndex].code : 0;
    const int64_t after = Time(kAfter);
    const int64_t before = Time(kBefore);
    // Dates are compared only for a date range. With after 200 and before 100, kDateRange refuses
    // OK, while Today accepts and stores both times.
    if (code == kDateRange && after > before)
        return OkResult::kDatesOutOfOrder;
    // From here query is changed, so a missing location below still leaves the date and text
    // fields updated.
    query.timeCode = code;
    query.startTime = after;
    query.endTime = before;
    query.fileName = controls_.Text(kFileName);
    query.callerId = controls_.Text(kCallerId);
    query.extension = controls_.Text(kExtension);
    std::vector<std::string> folders;
    for (const std::string& location : Locations())
        folders.push_back(QVSysUtils::GetLongFullPath(location));
    if (folders.empty())
        return OkResult::kNoLocation;
    query.includeSubfolders = controls_.Checked(kSubfolders);
    query.folders = folders;
    query.important = controls_.TriState(kImportant);
    query.encrypted = controls_.TriState(kEncrypted);
    query.withNotes = controls_.TriState(kComment);
    // Only an accepted OK trims the password; a refused one leaves it as typed.
    boost::algorithm::trim(password);
    return OkResult::kAccepted;
}
