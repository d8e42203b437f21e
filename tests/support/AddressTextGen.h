#pragma once
// What people type or paste into an address or a port field, drawn by rapidcheck from the
// whole space of texts: addresses with parts of 0, 00, 1, 9, 10, 99, 100, 199, 255, 256 and
// trailing zeros, half addresses, commas and blanks for dots, letters, IPv6 addresses, host
// names and ports; ports at and beyond their bounds, with blanks, signs, letters and other
// digits. AddressTexts.h reads what they are.
#include <rapidcheck.h>

#include <string>

#include "tests/support/AddressTexts.h"

namespace zyrtest {

// The parts an address is made of, the boundaries first.
inline rc::Gen<std::string> AddressPart()
{
    return rc::gen::weightedOneOf<std::string>(
        {{3, rc::gen::element<std::string>("0", "00", "000", "1", "9", "10", "99", "100", "199", "200", "250",
                                           "255", "256", "010", "300", "999")},
         {1, rc::gen::element<std::string>("", "1000", "2550", "0000")},
         {2, rc::gen::map(rc::gen::inRange(0, 1000), [](int n) { return std::to_string(n); })}});
}

// Dotted texts: whole addresses most often, then half addresses, five parts, another
// separator in place of a dot, a letter, a colon or a dash somewhere.
inline rc::Gen<std::string> DottedText()
{
    return rc::gen::exec([] {
        const int parts = *rc::gen::weightedElement<int>({{6, 4}, {1, 1}, {1, 2}, {1, 3}, {1, 5}});
        std::string text;
        for (int i = 0; i < parts; ++i) {
            if (i > 0)
                text += *rc::gen::weightedElement<std::string>({{12, "."}, {1, ","}, {1, " "}, {1, ".."}});
            text += *AddressPart();
        }
        if (*rc::gen::weightedElement<int>({{8, 0}, {1, 1}}))
            text.insert(*rc::gen::inRange<size_t>(0, text.size() + 1), 1,
                        *rc::gen::element('a', 'x', ':', '-'));
        return text;
    });
}

// Everything else people put into an address field: names, IPv6, an address with its port.
inline rc::Gen<std::string> OtherAddressText()
{
    return rc::gen::oneOf(
        rc::gen::element<std::string>("pbx.example", "pbx.example.com", "localhost", "pbx", "fe80::1", "::1",
                                      "2001:db8::5", "::ffff:192.168.1.1", "192.168.1.1/24", "10.0.0.1:5060",
                                      "192.168.1.100:5060", "10.0.0.1:3128", "192.168.1.10abc", "1,2,3,4"),
        rc::gen::container<std::string>(
            rc::gen::element('0', '1', '2', '5', '9', '.', '.', ',', ' ', 'a', 'z', ':')));
}

// Whole addresses, each part 0 to 255 written as people write it (leading zeros too).
inline rc::Gen<std::string> WholeAddressText()
{
    return rc::gen::exec([] {
        std::string text;
        for (int i = 0; i < 4; ++i) {
            text += i ? "." : "";
            text += *rc::gen::weightedOneOf<std::string>(
                {{1, rc::gen::element<std::string>("0", "00", "000", "1", "9", "10", "010", "99", "100",
                                                   "199", "255")},
                 {1, rc::gen::map(rc::gen::inRange(0, 256), [](int n) { return std::to_string(n); })}});
        }
        return text;
    });
}

inline rc::Gen<std::string> AnyAddressText()
{
    return rc::gen::weightedOneOf<std::string>(
        {{4, DottedText()}, {1, OtherAddressText()}, {2, WholeAddressText()}});
}

// Port texts: the bounds, leading zeros, blanks, a sign, letters, a second number.
inline rc::Gen<std::string> AnyPortText()
{
    return rc::gen::weightedOneOf<std::string>(
        {{3, rc::gen::element<std::string>(
                 "", "0", "00", "1", "9", "10", "80", "99", "100", "443", "3128", "8080", "65535", "65536",
                 "99999", "100000", "080", "08080", "000080", " 8080 ", "8080a", "a8080", "80.0", "-1", "+80",
                 "1e3", "0x50", "8 080", "80,80", "3128:3128", "\xef\xbc\x98\xef\xbc\x90")},
         {2, rc::gen::map(rc::gen::inRange(0, 70000), [](int n) { return std::to_string(n); })},
         {1,
          rc::gen::container<std::string>(rc::gen::element('0', '1', '5', '6', '9', ' ', 'a', '-', '.'))}});
}

} // namespace zyrtest
