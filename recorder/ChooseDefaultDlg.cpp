/*
 * Runs the first-run choice dialog. The two choices behave as a pair of exclusive checks, and each
 * click changes the in-memory settings. Only OK saves them; cancel ends the dialog with nothing
 * saved.
 */
#include "recorder/ChooseDefaultDlg.h"

#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"

void CChooseDefaultDlg::OnInitDialog()
{
    Opened();
    const std::string& product = RecorderText(text::kProductName);
    controls_.SetText(kThankYou, FormatText(text::kThankYou, product, RecorderText(text::kMakerName)));
    controls_.SetText(kTellUs, FormatText(text::kTellUsHow, product));
    controls_.SetText(kChangeLater, FormatText(text::kChangeLater, product));
    controls_.SetText(kRecordAll, "Record all calls");
    controls_.SetText(kPromptAfter, "Prompt after call");
    // Only the checks are preset here; the settings change only once a choice is clicked.
    controls_.Check(kRecordAll, true);
    controls_.Check(kPromptAfter, false);
}

std::string CChooseDefaultDlg::Caption() const
{
    return FormatText(text::kChooseDefaultsCaption, RecorderText(text::kProductName));
}

void CChooseDefaultDlg::OnRecordAll()
{
    controls_.Check(kRecordAll, true);
    controls_.Check(kPromptAfter, false);
    // Both choices write the same AutoDeleteMode value; they differ only in PromptAfterCall.
    settings_.Set(Setting::AutoDeleteMode, 0);
    settings_.Set(Setting::PromptAfterCall, 0);
}

void CChooseDefaultDlg::OnPromptAfterCall()
{
    controls_.Check(kRecordAll, false);
    controls_.Check(kPromptAfter, true);
    settings_.Set(Setting::AutoDeleteMode, 0);
    settings_.Set(Setting::PromptAfterCall, 1);
}

void CChooseDefaultDlg::OnOK()
{
    settings_.Save();
    End(kIdOk);
}
