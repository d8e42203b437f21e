// The log mask over the whole space of texts a peer may send and a log line may hold: made of
// the pieces that start, end or look like a secret, and of any byte. Masking what is masked
// changes nothing, and a dump keeps every byte in its place.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <string>
#include <vector>

#include "decoders/LogSecrets.h"

namespace {

// What starts, ends or looks like a secret, and what a mask writes in its place.
const std::vector<std::string> kPieces = {
    "inline:", "INLINE:", "key-mgmt:", "mikey ",    "ice-pwd:",   "k=",        "K =", "a=",
    "sip:",    "sips:",   "http://",   "<",         ">",          ";",         ":",   "@",
    "'",       "'.",      "\"",        ",",         " ",          "\t",        "\r",  "\n",
    "\r\n",    "/",       "?",         "#",         "*",          "=",         "|",   "<not logged>",
    "u",       "QUJD",    "inline: ",  "ice-pwd :", "ice-pwd\t:", "key-mgmt :"};

rc::Gen<std::string> Texts()
{
    const auto piece = rc::gen::weightedOneOf<std::string>(
        {{9, rc::gen::elementOf(kPieces)},
         {1, rc::gen::map(rc::gen::arbitrary<char>(), [](char c) { return std::string(1, c); })}});
    return rc::gen::map(rc::gen::container<std::vector<std::string>>(piece),
                        [](const std::vector<std::string>& parts) {
                            std::string text;
                            for (const std::string& part : parts)
                                text += part;
                            return text;
                        });
}

// Many texts a case, so that each run covers thousands of them.
std::vector<std::string> ManyTexts()
{
    return *rc::gen::container<std::vector<std::string>>(64, Texts());
}

RC_GTEST_PROP(LogSecretsProperty, MaskingALogLineTwiceChangesNothing, ())
{
    for (const std::string& text : ManyTexts()) {
        const std::string once = MaskLogSecrets(text);
        RC_ASSERT(MaskLogSecrets(once) == once);
    }
}

RC_GTEST_PROP(LogSecretsProperty, MaskingADumpTwiceChangesNothingAndMovesNoByte, ())
{
    for (const std::string& text : ManyTexts()) {
        const std::string once = MaskDumpSecrets(text);
        RC_ASSERT(MaskDumpSecrets(once) == once);
        RC_ASSERT(once.size() == text.size());
        for (size_t i = 0; i < text.size(); ++i)
            RC_ASSERT(once[i] == text[i] || (once[i] == '*' && text[i] != ' ' && text[i] != '\t'));
    }
}

} // namespace
