#include "player/QueryDlg.h"

#include <boost/algorithm/string/trim.hpp>

#include "common/QVSysUtils.h"

const std::array<QueryDlg::DateChoice, 8>& QueryDlg::DateChoices()
{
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

void QueryDlg::OnInitDialog(int64_t now)
{
    // The dialog always opens on "Today", whatever the caller's query said.
    query.timeCode = 2;
    query.startTime = -1;
    query.endTime = -1;
    LoadControls(now);
    controls_.removeEnabled = false;
}

void QueryDlg::LoadControls(int64_t now)
{
    controls_.locations.clear();
    for (const std::string& folder : query.folders)
        controls_.locations.push_back(QVSysUtils::StripLongPathPrefix(folder));
    controls_.location = controls_.locations.empty() ? std::string() : controls_.locations.front();
    controls_.subfolders = query.includeSubfolders;
    controls_.fileName = query.fileName;
    controls_.callerId = query.callerId;
    controls_.extension = query.extension;
    controls_.dateIndex = -1;
    const auto& choices = DateChoices();
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].code == query.timeCode)
            controls_.dateIndex = static_cast<int>(i);
    ShowDateControls();
    controls_.after = query.startTime == -1 ? now : query.startTime;
    controls_.before = query.endTime == -1 ? now : query.endTime;
    auto tri = [](int32_t v) { return v == -1 ? -1 : (v == 0 ? 0 : 1); };
    controls_.important = tri(query.important);
    controls_.encrypted = tri(query.encrypted);
    controls_.comment = tri(query.withNotes);
    controls_.password = password;
    controls_.recordPassword = recordPassword != 0;
    controls_.makeHome = makeHome != 0;
}

void QueryDlg::ShowDateControls()
{
    const auto& choices = DateChoices();
    controls_.dateControlsShown = controls_.dateIndex >= 0 &&
                                  controls_.dateIndex < static_cast<int>(choices.size()) &&
                                  choices[controls_.dateIndex].code == kDateRange;
}

void QueryDlg::OnDateLimitChanged(int index)
{
    controls_.dateIndex = index;
    ShowDateControls();
}

void QueryDlg::OnDateLimitFocus()
{
    OnDateLimitChanged(0);
}

void QueryDlg::OnBrowse(const std::function<std::optional<std::string>()>& pickFolder)
{
    std::optional<std::string> folder = pickFolder ? pickFolder() : std::nullopt;
    if (!folder || folder->empty())
        return;
    const std::string shown = QVSysUtils::StripLongPathPrefix(QVSysUtils::GetLongFullPath(*folder));
    controls_.locations.assign(1, shown);
    controls_.location = shown;
}

QueryDlg::OkResult QueryDlg::OnOK()
{
    password = controls_.password;
    recordPassword = controls_.recordPassword ? 1 : 0;
    makeHome = controls_.makeHome ? 1 : 0;
    const auto& choices = DateChoices();
    const int32_t code = controls_.dateIndex >= 0 && controls_.dateIndex < static_cast<int>(choices.size())
                             ? choices[controls_.dateIndex].code
                             : 0;
    if (code == kDateRange && controls_.after > controls_.before)
        return OkResult::kDatesOutOfOrder;
    query.timeCode = code;
    query.startTime = controls_.after;
    query.endTime = controls_.before;
    query.fileName = controls_.fileName;
    query.callerId = controls_.callerId;
    query.extension = controls_.extension;
    std::vector<std::string> folders;
    for (const std::string& location : controls_.locations)
        folders.push_back(QVSysUtils::GetLongFullPath(location));
    if (folders.empty())
        return OkResult::kNoLocation;
    query.includeSubfolders = controls_.subfolders;
    query.folders = folders;
    query.important = controls_.important;
    query.encrypted = controls_.encrypted;
    query.withNotes = controls_.comment;
    boost::algorithm::trim(password);
    return OkResult::kAccepted;
}
