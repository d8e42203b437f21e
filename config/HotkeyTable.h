#pragma once
// The 31 keys the player's hotkey lists offer, in list order, with their virtual-key codes
// (the codes the player stores and grabs).
#include <array>
#include <optional>
#include <string_view>

namespace zyrconfig {

struct HotkeyEntry
{
    std::string_view name;
    int code;
};

inline constexpr std::array<HotkeyEntry, 31> kHotkeys = {{
    {"F1", 0x70},   {"F2", 0x71},   {"F3", 0x72},   {"F4", 0x73},   {"F5", 0x74},   {"F6", 0x75},
    {"F7", 0x76},   {"F8", 0x77},   {"F9", 0x78},   {"F10", 0x79},  {"F11", 0x7A},  {"F12", 0x7B},
    {"Next", 0xB0}, {"Play", 0xB3}, {"Prev", 0xB1}, {"Stop", 0xB2}, {"Num0", 0x60}, {"Num1", 0x61},
    {"Num2", 0x62}, {"Num3", 0x63}, {"Num4", 0x64}, {"Num5", 0x65}, {"Num6", 0x66}, {"Num7", 0x67},
    {"Num8", 0x68}, {"Num9", 0x69}, {"Num/", 0x6F}, {"Num*", 0x6A}, {"Num-", 0x6D}, {"Num+", 0x6B},
    {"Num.", 0x6E},
}};

// The first entry holding the code.
inline std::optional<int> HotkeyIndex(int code)
{
    for (size_t i = 0; i < kHotkeys.size(); ++i)
        if (kHotkeys[i].code == code)
            return static_cast<int>(i);
    return std::nullopt;
}

} // namespace zyrconfig
