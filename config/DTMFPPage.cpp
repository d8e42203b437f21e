/*
 * Edits the DTMF settings through three selection indices held apart from the settings. The
 * constructor maps the stored values to indices, the setters and TakeSelection range-check new
 * selections, and OnOK writes back only the valid indices. -1 marks a value that the lists do not
 * offer. The stop and restart controls are enabled only while the mute action is selected.
 */
#include "config/DTMFPPage.h"

namespace zyrconfig {

namespace {

int Checked(int index, size_t count)
{
    // Any index outside [0, count) becomes -1: Checked(4, 4) is -1 and Checked(-2, 4) is -1.
    return index >= 0 && index < static_cast<int>(count) ? index : -1;
}

} // namespace

CDTMFPPage::CDTMFPPage(ZyRSettings& settings)
    : settings_(settings), action_(Checked(settings.ProcessDTMF, kActions.size())),
      stop_(KeyIndex(settings.DTMFStopKey)), restart_(KeyIndex(settings.DTMFRestartKey))
{
}

// Compares the first character of each entry; a key such as 'A' that is not in kKeys gives -1.
int CDTMFPPage::KeyIndex(char key)
{
    for (size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i][0] == key)
            return static_cast<int>(i);
    return -1;
}

void CDTMFPPage::SetAction(int index)
{
    action_ = Checked(index, kActions.size());
}
void CDTMFPPage::SetStopKeyIndex(int index)
{
    stop_ = Checked(index, kKeys.size());
}
void CDTMFPPage::SetRestartKeyIndex(int index)
{
    restart_ = Checked(index, kKeys.size());
}

bool CDTMFPPage::Enabled(int control) const
{
    switch (control) {
    case kStopLabel:
    case kStopList:
    case kRestartLabel:
    case kRestartList:
        // kMuteAction is 3, the fourth entry of kActions.
        return action_ == kMuteAction;
    default:
        return true;
    }
}

std::string CDTMFPPage::OnOK()
{
    // A list that shows nothing (a value the lists do not offer) keeps the stored value.
    if (action_ >= 0)
        settings_.ProcessDTMF = action_;
    if (stop_ >= 0)
        settings_.DTMFStopKey = kKeys[static_cast<size_t>(stop_)][0];
    if (restart_ >= 0)
        settings_.DTMFRestartKey = kKeys[static_cast<size_t>(restart_)][0];
    return {};
}

namespace {

const int kControls[] = {CDTMFPPage::kAction, CDTMFPPage::kStopLabel, CDTMFPPage::kStopList,
                         CDTMFPPage::kRestartLabel, CDTMFPPage::kRestartList};

} // namespace

std::span<const int> CDTMFPPage::ControlIds() const
{
    return kControls;
}

void CDTMFPPage::ShowValues()
{
    // Each selection is shown as its index in decimal text, -1 included.
    controls_.SetText(kAction, std::to_string(action_));
    controls_.SetText(kStopList, std::to_string(stop_));
    controls_.SetText(kRestartList, std::to_string(restart_));
}

void CDTMFPPage::TakeSelection(int control, int index)
{
    // Selections from any other control are ignored.
    if (control == kAction)
        SetAction(index);
    else if (control == kStopList)
        SetStopKeyIndex(index);
    else if (control == kRestartList)
        SetRestartKeyIndex(index);
}

} // namespace zyrconfig
