// The Cloud Backup page's proxy address and port, the editor's fields that take numbers,
// with texts drawn by rapidcheck from the whole space of what people type or paste into them,
// through every way off the page the sheet has: another page, OK, Cancel. What the field
// shows is what cloud.xml gets, or the page is refused with its message and nothing is
// written; Cancel writes nothing.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include "config/ZyRConfigDlg.h"
#include "config/tests/ConfigFixture.h"
#include "config/tests/ProxyRefusal.h"
#include "tests/support/AddressTextGen.h"

using namespace zyrconfig;
using namespace zyrtest;

namespace {

// These are the ways the property leaves the Cloud page: straight to OK, through another page
// first, or by Cancel.
enum class Off { Ok, OtherPageThenOk, Cancel };

// This prints an Off value in rapidcheck's counterexample output. The names array is indexed by
// the enum's value, so its order must match the enum's.
void showValue(Off off, std::ostream& os)
{
    static const char* names[] = {"OK", "another page, then OK", "Cancel"};
    os << names[static_cast<int>(off)];
}

// There is no shared settings member, because each property run builds its own settings and sheet
// over a freshly written cloud file.
class ProxyFields : public testing::Test
{
protected:
    void SetUp() override { setenv("ZYR_PREFIX", ZYR_BINARY_DIR, 1); }
    void TearDown() override { unsetenv("ZYR_PREFIX"); }
    TempTree tree_;
};

TEST_F(ProxyFields, WhatTheFieldsShowIsSavedOrRefusedEveryWayOffThePage)
{
    // Overwrite is 0, so an RC_PARAMS already set in the environment takes precedence over the 500
    // successful runs set here.
    setenv("RC_PARAMS", "max_success=500", 0);
    const auto property = [this] {
        const bool enabled = *rc::gen::arbitrary<bool>();
        const bool useProxy = *rc::gen::arbitrary<bool>();
        const bool own = *rc::gen::arbitrary<bool>();
        const std::string address = *AnyAddressText();
        const std::string port = *AnyPortText();
        const Off off = *rc::gen::element(Off::Ok, Off::OtherPageThenOk, Off::Cancel);
        // The starting file has a valid address and port. own true is written as
        // UseWindowsProxyProfile false, so each run starts from every combination of the three
        // boxes.
        TempTree::WriteAll(CloudServiceSettings::DefaultPath(),
                           Doc({{"Enabled", enabled ? "true" : "false"},
                                {"SiteCode", "SITE-7"},
                                {"UseProxy", useProxy ? "true" : "false"},
                                {"UseWindowsProxyProfile", own ? "false" : "true"},
                                {"ProxyAddress", "10.9.8.7"},
                                {"ProxyPort", "3128"}}));
        ZyRSettings settings;
        settings.Load();
        CZyRConfigDlg sheet(settings);
        RC_ASSERT(sheet.Show(CZyRConfigDlg::kCloud));
        CCloudServicePPage& page = sheet.Cloud();
        page.OnText(CCloudServicePPage::kAddress, address);
        page.OnText(CCloudServicePPage::kPort, port);
        // The fields must show the text exactly as typed, with no trimming or reformatting while
        // typing.
        RC_ASSERT(page.Controls().Text(CCloudServicePPage::kAddress) == address);
        RC_ASSERT(page.Controls().Text(CCloudServicePPage::kPort) == port);
        // The snapshot is taken after typing, so the refused and Cancel paths compare against the
        // tree as it stood before leaving the page.
        const auto before = Snapshot(tree_.Root());
        // The expected refusal comes from ProxyRefusal.h's separate reading of the same inputs,
        // not from the page.
        const char* refusal = ExpectedProxyRefusal(enabled, useProxy, own, address, port);
        // Tagging by outcome makes rapidcheck report how many runs were saved and how many hit
        // each refusal message.
        RC_TAG(refusal ? refusal : "saved");

        if (off == Off::Cancel) {
            sheet.Cancel();
            RC_ASSERT(Snapshot(tree_.Root()) == before);
            return;
        }
        if (off == Off::OtherPageThenOk) {
            const auto other = *rc::gen::element(CZyRConfigDlg::kGeneral, CZyRConfigDlg::kVoIP,
                                                 CZyRConfigDlg::kDTMF, CZyRConfigDlg::kAdministration);
            // Leaving for another page must fail exactly when a refusal is expected, and then the
            // sheet must stay on Cloud with that message.
            RC_ASSERT(sheet.Show(other) == (refusal == nullptr));
            if (refusal) {
                RC_ASSERT(sheet.Current() == CZyRConfigDlg::kCloud);
                RC_ASSERT(sheet.LastError().has_value());
                RC_ASSERT(sheet.LastError()->message == std::string(refusal));
            } else {
                // Back on the page, the fields show what they showed.
                RC_ASSERT(sheet.Show(CZyRConfigDlg::kCloud));
                // UpdateControls rebuilds the table from the page's values. Matching texts show
                // that the stored values round-trip the typed text.
                page.UpdateControls();
                RC_ASSERT(page.Controls().Text(CCloudServicePPage::kAddress) == address);
                RC_ASSERT(page.Controls().Text(CCloudServicePPage::kPort) == port);
            }
        }
        // OK must refuse with the same message, naming the Cloud page, and leave the tree
        // unchanged.
        RC_ASSERT(sheet.Ok() == (refusal == nullptr));
        if (refusal) {
            RC_ASSERT(sheet.LastError().has_value());
            RC_ASSERT(sheet.LastError()->message == std::string(refusal));
            RC_ASSERT(sheet.LastError()->page == CZyRConfigDlg::kCloud);
            RC_ASSERT(Snapshot(tree_.Root()) == before);
            return;
        }
        CSettings cloud(CloudServiceSettings::DefaultPath());
        // Dereferencing ReadPort is sound here: a null refusal means ExpectedProxyRefusal already
        // found the port readable.
        RC_ASSERT(cloud.GetValue("ProxyAddress") == AddressOf(address));
        RC_ASSERT(cloud.GetValue("ProxyPort") == std::to_string(*ReadPort(port)));
    };
    EXPECT_TRUE(rc::check("what the proxy fields show is saved, or refused", property));
}

// The texts users met, and their neighbours: each saved as shown, or refused.
TEST_F(ProxyFields, KnownTextsAreSavedAsShownOrRefused)
{
    const struct
    {
        const char* address;
        const char* port;
        const char* saved; // "address:port"; empty: refused
    } cases[] = {
        {"1.2.3.4.5", "3128", ""},
        {"10.0.0.1:3128", "3128", ""},
        {"192.168.1.10abc", "3128", ""},
        {"1,2,3,4", "3128", ""},
        {"1 2 3 4", "3128", ""},
        {"+1.2.3.4", "3128", ""},
        {"1.2.3.", "3128", ""},
        {"1..2.3", "3128", ""},
        {"1.2.3.0004", "3128", ""},
        {"fe80::1", "3128", ""},
        {"proxy.example.com", "3128", ""},
        {"10.0.0.1", "3128:3128", ""},
        {"10.0.0.1", "65536", ""},
        {"10.0.0.1", "000080", ""},
        {"10.0.0.1", "80a", ""},
        {"10.0.0.1", "8 080", ""},
        {" 010.000.00.1 ", " 080 ", "10.0.0.1:80"},
        {"255.255.255.255", "65535", "255.255.255.255:65535"},
        {"192.168.1.100", "00001", "192.168.1.100:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " port " + c.port);
        // Service, proxy and own settings are all on, so the address and port checks apply to
        // every row.
        TempTree::WriteAll(CloudServiceSettings::DefaultPath(), Doc({{"Enabled", "true"},
                                                                     {"SiteCode", "SITE-7"},
                                                                     {"UseProxy", "true"},
                                                                     {"UseWindowsProxyProfile", "false"},
                                                                     {"ProxyAddress", "10.9.8.7"},
                                                                     {"ProxyPort", "3128"}}));
        ZyRSettings settings;
        settings.Load();
        CZyRConfigDlg sheet(settings);
        ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kCloud));
        sheet.Cloud().OnText(CCloudServicePPage::kAddress, c.address);
        sheet.Cloud().OnText(CCloudServicePPage::kPort, c.port);
        const auto before = Snapshot(tree_.Root());
        const bool saved = sheet.Ok();
        // The first character of saved being zero means the row expects a refusal.
        EXPECT_EQ(saved, *c.saved != 0);
        CSettings cloud(CloudServiceSettings::DefaultPath());
        if (*c.saved) {
            EXPECT_EQ(cloud.GetValue("ProxyAddress") + ":" + cloud.GetValue("ProxyPort"), c.saved);
        } else {
            ASSERT_TRUE(sheet.LastError());
            // Every refused row is expected to fail on the value's form, with kBadAddress or
            // kBadPort, never on a missing value.
            EXPECT_TRUE(sheet.LastError()->message == CCloudServicePPage::kBadAddress ||
                        sheet.LastError()->message == CCloudServicePPage::kBadPort)
                << sheet.LastError()->message;
            EXPECT_EQ(Snapshot(tree_.Root()), before) << cloud.GetValue("ProxyAddress");
        }
    }
}

} // namespace
