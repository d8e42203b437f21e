/*
 * Maps the recorder's numeric string ids to fixed interface texts and fills their placeholders.
 * All texts live in one function-local map built on first use; lookups hand out references into
 * it, or to a static empty string for an unknown id. FormatText copies a text and replaces up to
 * two %s or one %d. DeviceErrorText maps a device status code to a text id first and then looks
 * that up the same way.
 */
#include "recorder/RecorderStrings.h"

#include <map>

#include "capture/MultiZyR.h"

namespace {

const std::map<int, std::string>& Table()
{
    // Built once on first call (thread-safe initialisation of a local static), so the references
    // RecorderText returns stay valid for the life of the program.
    static const std::map<int, std::string> table = {
        {128, "Zy Recorder"},
        {129, "%s - Choose Defaults"},
        {130, "Thank you for choosing %s from %s"},
        {131, "Don't worry, you can change all these settings later in the %s options."},
        {133, "%s is not connected to your telephone!\n\nYour calls are not being recorded.\n\n"
              "Check %s dialog for more details of the fault."},
        {146, "Device present, Exchange detected, no response from phone"},
        {147, "Device present. Exchange not detected"},
        {148, "Device present. No communication. Unable to determine if phone or exchange is at fault."},
        {149, "Failure during device initialisation"},
        {150, "This device is connected, but cannot be used as there are too many devices connected"},
        {151, "Your computer is not connected to the network\n\nYour calls are not being transferred to "
              "the remote location.\n\nPlease check with system administrator."},
        {152, "Recording Paused."},
        {153, "Telephone idle"},
        {154, "Unwanted call"},
        {155, "No USB Device"},
        {156, "Incompatible USB Device"},
        {157, "Exchange not connected"},
        {158, "Telephone not connected"},
        {159, "Telephone not communicating"},
        {160, "Not yet initialised"},
        {161, "Initialisation Error!"},
        {162, "Too many interfaces!"},
        {163, "Initialising"},
        {164, "Unable to launch the player application"},
        {165, "Stop Recording"},
        {166, "Start Recording"},
        {167, "Failed to transfer call files"},
        {168, "Network in error."},
        {169, "Ready"},
        {170, "Interface not connected"},
        {171, "The device is connected, but is for different keysets to the current software"},
        {174, "Device in error."},
        {178, "The record volume levels are set with the separate setup program."},
        {180, "Paused!"},
        {181, "Too Loud!"},
        {182, "Recording in Progress!"},
        {183, "Idle!"},
        {184, "Room Recorder"},
        {185, "This will delete the call.\n\rAre you sure?"},
        {195, "Product Interest"},
        {196, "Verbal Quote"},
        {197, "Very Interested"},
        {198, "** Sale **"},
        {199, "Callback Again"},
        {210, "Promised To Pay"},
        {211, "Abusive Call!"},
        {212, "Complaint"},
        {213, "Order Detail"},
        {214, "Address Detail"},
        {215, "Private Call"},
        {216, "Follow Up"},
        {217, "Interview"},
        {218, "Charge Client"},
        {219, "Dictation"},
        {220, "Great Sales Technique"},
        {221, "Yes (%d)"},
        {223, "Local user"},
        {224, "Memo"},
        {225, "Never"},
        {226, "Always"},
        {227, "Incoming calls only"},
        {228, "Outgoing calls only"},
        {229, "Incoming and unrecognised"},
        {230, "Outgoing and unrecognised"},
        {231, "Perfect Digital Recording     (35 hrs / GByte)"},
        {232, "GSM 06.10 compression      (168 hours / GByte)"},
        {233, "Version:"},
        {311, "Recording Started"},
        {312, "Recording Stopped"},
        {1002, "Tell us how you would like %s to record your calls."},
        {2000, "Mark the call as important"},
        {2001, "Clear the call as important"},
        {2002, "Save this call"},
        {2003, "Erase this call"},
        {2004, "Select the location the calls are stored"},
        {2005, "Select the location the calls are to be buffered"},
        {2006, "Clear the location the calls are to be buffered"},
        {2007, "Start recording"},
        {2008, "Pause recording"},
        {2009, "Stop recording"},
        {2010, "Make a snapshot of the current call"},
        {2011, "Perform live monitoring"},
        {2012, "Stop live monitoring"},
        {5000, "Quorvane"},
    };
    return table;
}

} // namespace

const std::string& RecorderText(int id)
{
    // A static empty string lets an unknown id return a reference like any other, never a dangling
    // one.
    static const std::string none;
    auto it = Table().find(id);
    return it == Table().end() ? none : it->second;
}

std::string FormatText(int id, const std::string& first, const std::string& second)
{
    std::string out = RecorderText(id);
    // Only the first two %s are filled; a third stays literal, and a text without %s, or an
    // unknown id's empty text, comes back unchanged.
    size_t at = out.find("%s");
    if (at != std::string::npos) {
        out.replace(at, 2, first);
        // The search resumes after the inserted text, so a "%s" inside first is never replaced in
        // turn.
        at = out.find("%s", at + first.size());
        // An empty second repeats first: id 133 with first "X" gives "X is not connected…" and
        // "Check X dialog…", both from one argument.
        if (at != std::string::npos)
            out.replace(at, 2, second.empty() ? first : second);
    }
    return out;
}

std::string FormatText(int id, int value)
{
    std::string out = RecorderText(id);
    // Only the first %d is filled: id 221 with 5 gives "Yes (5)".
    size_t at = out.find("%d");
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(value));
    return out;
}

const std::string& DeviceErrorText(int code)
{
    // Each listed status code maps to its text id, e.g. DEVICE_STATUS_NO_EXCHANGE to 147, "Device
    // present. Exchange not detected".
    static const std::map<int, int> ids = {
        {DEVICE_STATUS_NOT_CONNECTED, 170},        {DEVICE_STATUS_WRONG_KEYSETS, 171},
        {DEVICE_STATUS_PHONE_NOT_RESPONDING, 146}, {DEVICE_STATUS_NO_EXCHANGE, 147},
        {DEVICE_STATUS_NO_COMMUNICATION, 148},     {DEVICE_STATUS_INIT_ERROR, 149},
        {DEVICE_STATUS_TOO_MANY_DEVICES, 150}};
    static const std::string none;
    auto it = ids.find(code);
    // An unlisted code gives the static empty string, not an empty table entry.
    return it == ids.end() ? none : RecorderText(it->second);
}
