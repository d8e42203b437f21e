#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "tests/support/TempTree.h"

using platform::RegistryKey;
using platform::RegistryType;

TEST(Registry, KeyPathMapsToOneFileUnderTheCommonFolder)
{
    TempTree tree;
    EXPECT_EQ(RegistryKey::KeyFile("HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR"),
              tree / "common/Quorvane/Registry/HKEY_LOCAL_MACHINE/Software/MultiZyR/MultiZyR.xml");
    EXPECT_EQ(RegistryKey::KeyFile("HKEY_LOCAL_MACHINE/Software/X"),
              tree / "common/Quorvane/Registry/HKEY_LOCAL_MACHINE/Software/X.xml");
    for (const char* bad : {"", "A\\..\\B", "A\\\\B", "A/./B", "..", "A/"})
        EXPECT_TRUE(RegistryKey::KeyFile(bad).empty()) << bad;
}

TEST(Registry, TypedValuesRoundTripAndNamesIgnoreCase)
{
    TempTree tree;
    EXPECT_FALSE(RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\T"));
    auto key = RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\T", true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetNumber("ProcessDTMF", 35));
    ASSERT_TRUE(key->SetString("Path", "/srv/calls <&> \"x\""));
    ASSERT_TRUE(key->SetNumber("processdtmf", 0xFFFFFFFF)); // replaces
    auto reopened = RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\T");
    ASSERT_TRUE(reopened);
    auto number = reopened->QueryValue("PROCESSDTMF");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, RegistryType::Number);
    EXPECT_EQ(number->number, 0xFFFFFFFFu);
    auto text = reopened->QueryValue("Path");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, RegistryType::String);
    EXPECT_EQ(text->text, "/srv/calls <&> \"x\"");
    EXPECT_FALSE(reopened->QueryValue("Missing"));
    EXPECT_TRUE(reopened->DeleteValue("Path"));
    EXPECT_FALSE(reopened->DeleteValue("Path"));
    EXPECT_FALSE(reopened->QueryValue("Path"));
}

TEST(Registry, BrokenOrOversizedFilesReadAsMissingAndAreNotReplaced)
{
    TempTree tree;
    auto file = RegistryKey::KeyFile("HKEY_LOCAL_MACHINE\\Software\\B");
    TempTree::WriteAll(file, "<key><value name=\"A\" type=\"REG_DWORD\">12x</value><value name=\"B\"");
    auto key = RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\B");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->QueryValue("A"));
    EXPECT_FALSE(key->SetNumber("A", 1));
    EXPECT_EQ(TempTree::ReadAll(file),
              "<key><value name=\"A\" type=\"REG_DWORD\">12x</value><value name=\"B\"");

    TempTree::WriteAll(file, "<key><value name=\"A\" type=\"REG_DWORD\">12x</value>"
                             "<value name=\"C\" type=\"REG_BINARY\">00</value></key>");
    EXPECT_FALSE(key->QueryValue("A")); // not a number
    EXPECT_FALSE(key->QueryValue("C")); // no such type here
    TempTree::WriteAll(file, std::string(RegistryKey::kMaxFileBytes + 1, ' '));
    EXPECT_FALSE(key->QueryValue("A"));
}
