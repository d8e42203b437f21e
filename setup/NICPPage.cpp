/*
 * Builds the adapter page's rows from the plug-in's interface list and keeps its selection in step
 * with the remembered system identifier. Load opens the plug-in, reads every adapter, closes it,
 * then reselects the remembered one; Save writes the first selected row back; Select and Load
 * rewrite the control table through UpdateControls before announcing the change.
 */
#include "setup/NICPPage.h"

#include "common/QVSysUtils.h"

namespace zyrsetup {

void NICPPage::Load()
{
    rows_.clear();
    selection_.Clear();
    PluginApi& plugin = State().plugin;
    plugin.Open();
    char identifier[PluginApi::kTextBuffer] = {};
    char name[PluginApi::kTextBuffer] = {};
    // The call for index 0 also yields the count that bounds the loop.
    const int count = plugin.GetIntfName(kVoIPSerial, 0, identifier, name);
    for (int i = 0; i < count; ++i) {
        // Cleared so that a call that writes nothing leaves empty texts, not the previous
        // adapter's.
        identifier[0] = name[0] = 0;
        plugin.GetIntfName(kVoIPSerial, i, identifier, name);
        rows_.push_back({QVSysUtils::NarrowToWide(name), QVSysUtils::NarrowToWide(identifier)});
    }
    plugin.Close();
    std::string& remembered = State().systemId;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].systemId == remembered) {
            selection_.Select(static_cast<int>(i));
            break;
        }
    }
    // No row matched, so the remembered identifier is dropped rather than kept for an absent
    // adapter.
    if (!selection_.First())
        remembered.clear();
    UpdateControls();
    ControlsChanged();
}

void NICPPage::Save()
{
    std::string& remembered = State().systemId;
    remembered.clear();
    // With no selection the identifier stays empty; with several, the lowest row wins.
    if (auto row = selection_.First())
        remembered = rows_[static_cast<size_t>(*row)].systemId;
}

int NICPPage::GetButtons() const
{
    return selection_.ExactlyOne() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK;
}

void NICPPage::UpdateControls()
{
    std::vector<std::vector<std::string>> rows;
    for (const Row& row : rows_)
        rows.push_back({row.name, row.systemId});
    controls_.SetRows(kAdapterList, std::move(rows));
    controls_.SetSelected(kAdapterList, selection_.Rows());
}

void NICPPage::Select(const std::set<int>& rows)
{
    selection_.Set(rows, rows_.size());
    UpdateControls();
    ControlsChanged();
}

} // namespace zyrsetup
