/*
 * Decides from a mode-by-state table whether a call is recorded, and builds the parts of a
 * recording's file name: a user prefix and a local timestamp. ShouldRecord checks both ranges
 * before it reads the table.
 */
#include "recorder/RecordRules.h"

#include <cstdio>

#include "platform/SysInfo.h"

namespace {

// Rows: modes 0..5; columns: call states 0..8.
constexpr bool kRecordTable[6][9] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0}, // Never
    {0, 1, 1, 1, 1, 1, 1, 1, 0}, // Always
    {0, 0, 1, 0, 1, 1, 0, 0, 0}, // Incoming calls only
    {0, 0, 0, 1, 0, 0, 1, 1, 0}, // Outgoing calls only
    {0, 1, 1, 0, 1, 1, 0, 0, 0}, // Incoming and unrecognised
    {0, 1, 0, 1, 0, 0, 1, 1, 0}, // Outgoing and unrecognised
};

// Fixed English abbreviations, so the file name does not depend on the locale.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

bool IsHandledCallState(int state)
{
    return state >= 0 && state <= 8;
}
bool IsHandledRecordMode(int mode)
{
    return mode >= 0 && mode <= 5;
}
bool IsActiveCallState(int state)
{
    return state != 0 && state != 8;
}

bool ShouldRecord(int mode, int state)
{
    // The range checks come first, so the table is never read out of bounds. For example, mode 2
    // with state 4 gives true, and mode 6 gives false.
    return IsHandledRecordMode(mode) && IsHandledCallState(state) && kRecordTable[mode][state];
}

const char* DirectionPrefix(int callType)
{
    switch (callType) {
    case 0:
    case 8:
        return "";
    case 2:
    case 4:
    case 5:
        return ">";
    case 3:
    case 6:
    case 7:
        return "<";
    default:
        return "?";
    }
}

int CloudCategory(int callType)
{
    // Types 3, 6 and 7 give 1 and type 10 gives 4, so type 0 gives 2.
    if (callType == 3 || callType == 6 || callType == 7)
        return 1;
    return callType == 10 ? 4 : 2;
}

std::string RecordingUserPart(const std::string& safeUserName)
{
    return safeUserName.empty() ? std::string("Call-") : safeUserName + "-";
}

std::string RecordingUserPart()
{
    return RecordingUserPart(platform::SafeUserName());
}

std::string RecordingTimePart(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    // tm_year counts from 1900. The modulo keeps the month index inside the 12 names.
    std::snprintf(text, sizeof text, "%04d-%s-%02d-%02d.%02d.%02d", local.tm_year + 1900,
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
