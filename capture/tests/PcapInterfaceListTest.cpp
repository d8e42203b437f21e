/*
 * Checks the capture interface list: it holds only Ethernet adapters, each name once and no
 * pseudo-devices, and its iterator throws past the end. It also checks how adapter names are told
 * from file paths, and that a lookup by index returns the interface count whatever the index.
 */
#include "capture/sip/pcap_interface_list.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

using namespace qvn::net;

TEST(PcapInterfaceList, OnlyEthernetInterfacesAreListed)
{
    auto list = pcap_interface_list::create();
    std::set<std::string> names;
    for (const pcap_if_t& entry : *list)
        names.insert(entry.name);
    // Equal sizes mean no name is listed twice.
    EXPECT_EQ(static_cast<int>(names.size()), list->size());
    for (const char* pseudo : {"any", "nflog", "nfqueue", "dbus-system", "dbus-session"})
        EXPECT_EQ(names.count(pseudo), 0u) << pseudo;
    // The loopback adapter is required only on hosts that have it.
    if (IsNetworkInterface("lo")) {
        EXPECT_EQ(names.count("lo"), 1u);
    }
    for (const auto& name : names)
        EXPECT_TRUE(IsEthernetInterface(name)) << name;
}

TEST(PcapInterfaceList, IteratorAtTheEndThrows)
{
    auto list = pcap_interface_list::create();
    auto it = list->end();
    try {
        // Stepping past end() throws, and so does dereferencing it.
        ++it;
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "past end of pcap interfaces list");
    }
    EXPECT_THROW(*it, std::out_of_range);
}

TEST(PcapInterfaceList, CaptureNamesOfAdaptersAndFiles)
{
    EXPECT_TRUE(IsNetworkInterface("lo"));
    EXPECT_FALSE(IsNetworkInterface("capture.pcap"));
    EXPECT_FALSE(IsNetworkInterface("../lo"));
    EXPECT_FALSE(IsNetworkInterface(""));
    EXPECT_FALSE(IsNetworkInterface(".."));
}

TEST(PcapInterfaceList, EntriesByIndexAlwaysCount)
{
    std::string name = "unchanged", description = "unchanged";
    // Index -1 only counts and leaves both outputs as they were.
    const int count = InterfaceEntry(-1, name, description);
    ASSERT_EQ(count, pcap_interface_list::create()->size());
    // An index past the last entry still returns the count and writes nothing.
    EXPECT_EQ(InterfaceEntry(count + 6, name, description), count);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(description, "unchanged");
    if (count == 0)
        GTEST_SKIP() << "no capture interface here";
    EXPECT_EQ(InterfaceEntry(count - 1, name, description), count);
    EXPECT_TRUE(IsEthernetInterface(name));
    EXPECT_FALSE(description.empty());
}
