#pragma once
// Shared by the rule files of H248TextParser: the cursor guard that every rule uses and the
// list helper. Not for callers of the parser.
#include "decoders/H248TextParser.h"

// Records the cursor when a rule starts and puts it back unless the rule accepts, also when
// an exception leaves the rule. Typical use: `Mark m(*this); return m(A() && B());`.
// Keep and Fail both settle the mark: after Fail the rule may read on from the start.
class H248TextParser::Mark
{
public:
    explicit Mark(H248TextParser& parser) : parser_(parser), start_(parser.cursor) {}
    ~Mark()
    {
        if (!settled_)
            parser_.cursor = start_;
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

    bool operator()(bool accepted) { return accepted ? Keep() : Fail(); }
    bool Keep()
    {
        settled_ = true;
        return true;
    }
    bool Fail()
    {
        parser_.cursor = start_;
        settled_ = true;
        return false;
    }

private:
    H248TextParser& parser_;
    uint32_t start_;
    bool settled_ = false;
};

// item *(COMMA item) for an item given as any callable: a COMMA whose item fails is given
// back and ends the list. Gateways write a COMMA after a list's last item too, and tshark
// reads such a message: a COMMA right before the '}' that closes the list is taken with it.
template <typename Item> bool ListOfItems(H248TextParser& parser, Item item)
{
    if (!item())
        return false;
    for (;;) {
        const uint32_t before = parser.cursor;
        if (!(parser.COMMA() && item())) {
            parser.cursor = before;
            if (!(parser.COMMA() && parser.cursor < parser.length && parser.input[parser.cursor] == '}'))
                parser.cursor = before;
            return true;
        }
    }
}

// LBRKT item *(COMMA item) RBRKT.
template <typename Item> bool BracketedItems(H248TextParser& parser, Item item)
{
    const uint32_t start = parser.cursor;
    if (parser.LBRKT() && ListOfItems(parser, item) && parser.RBRKT())
        return true;
    parser.cursor = start;
    return false;
}
