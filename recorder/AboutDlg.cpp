/*
 * Drives the recorder's about box. On opening it writes the version (Unknown when none was given),
 * the text of each fixed link and the current interface description. A 500 ms timer then rewrites
 * that description for as long as the box stays open. The link table is built once and shared by
 * every dialog.
 */
#include "recorder/AboutDlg.h"

#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"

CAboutDlg::CAboutDlg(RecorderControl& control, std::string version)
    : control_(control), version_(std::move(version))
{
}

const std::vector<AboutLink>& CAboutDlg::Links()
{
    // A function-local static, built on the first call and kept for the program's life. Each entry
    // holds an id, the label text and the target.
    static const std::vector<AboutLink> links = {
        {1063, "https://quorvane.example/", "https://quorvane.example/"},
        {1064, "Quorvane web site", "https://quorvane.example/"},
        {1065, "Product pages", "https://quorvane.example/zyrecorder/"},
        {1066, "https://quorvane.example/support/", "https://quorvane.example/support/"},
        {1068, "support@quorvane.example", "mailto:support@quorvane.example"},
        {1069, "Support mail", "mailto:support@quorvane.example"},
        {1070, "Frequently asked questions", "https://quorvane.example/support/faq/"},
        {1071, "service@quorvane.example", "mailto:service@quorvane.example"},
        {1074, "Service mail", "mailto:service@quorvane.example"},
        {1076, "Service pages", "https://quorvane.example/service/"},
    };
    return links;
}

void CAboutDlg::OnInitDialog()
{
    Opened();
    controls_.SetText(kVersion, RecorderText(text::kVersion) + (version_.empty() ? "Unknown" : version_));
    for (const AboutLink& link : Links())
        controls_.SetText(link.id, link.text);
    StartTimer(kRefreshTimer, 500);
    controls_.SetText(kInterface, control_.GetInterfaceDescription());
}

void CAboutDlg::OnTimer(int id)
{
    // A tick that arrives after the box has closed writes nothing.
    if (id == kRefreshTimer && IsOpen())
        controls_.SetText(kInterface, control_.GetInterfaceDescription());
}
