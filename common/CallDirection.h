#pragma once
// The call-direction rule: decides from a legacy recording's caller-ID text (possibly
// marked with a leading '<' or '>') and its call type whether the call was incoming (2),
// outgoing (3), internal or undecided (0) or to a short number (4). A small decision tree
// evaluated depth-first; the default tree is written for North-American dialling. The
// program-wide rule is installed once by the first recording-file object; readers copy it
// or evaluate it under its lock.
#include <functional>
#include <string>
#include <vector>

struct DirectionNode
{
    int kind = 79;
    int result = -1; // -1: decide by the children
    std::vector<DirectionNode> children;
};
using DirectionRule = std::vector<DirectionNode>;

enum CallDirectionCode : int {
    kDirectionNone = 0,
    kDirectionIncoming = 2,
    kDirectionOutgoing = 3,
    kDirectionShort = 4,
};

struct DialledNumber
{
    std::string outsideLine, leading, country, area, subscriber;
};

int EvaluateCallDirection(const std::string& number, int callType, const DirectionRule& rule);
DirectionRule BuildDefaultDirectionRule();
bool ParseDialledNumber(const std::string& text, const std::string& outsideLineDigits, DialledNumber& out);

// The program-wide rule.
DirectionRule GetCallDirectionTree();
void InstallDefaultDirectionRule(); // when the shared rule is still empty
int EvaluateSharedCallDirection(const std::string& number, int callType);
