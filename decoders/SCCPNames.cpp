// Name tables of the SCCP decoder's trace.
#include <utility>

#include "decoders/SCCPMessage.h"

namespace {

// Pairs each message id with its trace name. Lookups scan the whole array, so entry order does not
// affect results; on a repeated id the first entry would win. Ids with no entry, such as 19 to 31
// or 42, get "Unknown" from SCCPMessageName and false from SCCPMessageKnown. Entries like 73
// "Unknown1" or 324 "Unknown2" are real entries, so those ids count as known even though their
// names start with "Unknown".
const std::pair<int, const char*> kMessages[] = {{0, "StationKeepAliveMessage"},
                                                 {1, "StationRegisterMessage"},
                                                 {2, "StationIPPortMessage"},
                                                 {3, "StationKeyPadButtonMessage"},
                                                 {4, "StationEnblocCallMessage"},
                                                 {5, "StationStimulusMessage"},
                                                 {6, "StationOffHookMessage"},
                                                 {7, "StationOnHookMessage"},
                                                 {8, "StationHookFlashMessage"},
                                                 {9, "StationForwardStatusRequestMessage"},
                                                 {10, "StationSpeedDialStatusRequestMessage"},
                                                 {11, "StationLineStatusRequestMessage"},
                                                 {12, "StationConfigurationStatusRequestMessage"},
                                                 {13, "StationTimeDateRequestMessage"},
                                                 {14, "StationButtonTemplateRequestMessage"},
                                                 {15, "StationVersionRequestMessage"},
                                                 {16, "StationCapabilitiesResponseMessage"},
                                                 {17, "StationMediaPortListMessage"},
                                                 {18, "StationServerRequestMessage"},
                                                 {32, "StationAlarmMessage"},
                                                 {33, "StationMulticastMediaReceptionAckMessage"},
                                                 {34, "StationOpenReceiveChannelAckMessage"},
                                                 {35, "StationConnectionStatisticsResponseMessage"},
                                                 {36, "StationOffHookWithCallingPartyNumberMessage"},
                                                 {37, "StationSoftKeySetRequestMessage"},
                                                 {38, "StationSoftKeyEventMessage"},
                                                 {39, "StationUnregisterMessage"},
                                                 {40, "StationSoftKeyTemplateRequestMessage"},
                                                 {41, "RegisterTokenReq"},
                                                 {43, "HeadsetStatusMessage"},
                                                 {44, "MediaResourceNotification"},
                                                 {45, "RegisterAvailableLinesMessage"},
                                                 {46, "DeviceToUserDataMessage"},
                                                 {47, "DeviceToUserDataResponseMessage"},
                                                 {48, "UpdateCapabilitiesMessage"},
                                                 {49, "OpenMultiMediaReceiveChannelAckMessage"},
                                                 {50, "ClearConferenceMessage"},
                                                 {51, "ServiceURLStatReqMessage"},
                                                 {52, "FeatureStatReqMessage"},
                                                 {53, "CreateConferenceResMessage"},
                                                 {54, "DeleteConferenceResMessage"},
                                                 {55, "ModifyConferenceResMessage"},
                                                 {56, "AddParticipantResMessage"},
                                                 {57, "AuditConferenceResMessage"},
                                                 {64, "AuditParticipantResMessage"},
                                                 {65, "DeviceToUserDataVersion1Message"},
                                                 {66, "DeviceToUserDataResponseVersion1Message"},
                                                 {73, "Unknown1"},
                                                 {129, "StationRegisterAckMessage"},
                                                 {130, "StationStartToneMessage"},
                                                 {131, "StationStopToneMessage"},
                                                 {133, "StationSetRingerMessage"},
                                                 {134, "StationSetLampMessage"},
                                                 {135, "StationSetHookFlashDetectMessage"},
                                                 {136, "StationSetSpeakerModeMessage"},
                                                 {137, "StationSetMicrophoneModeMessage"},
                                                 {138, "StationStartMediaTransmission"},
                                                 {139, "StationStopMediaTransmission"},
                                                 {143, "StationCallInformationMessage"},
                                                 {144, "StationForwardStatusMessage"},
                                                 {145, "StationSpeedDialStatusMessage"},
                                                 {146, "StationLineStatusMessage"},
                                                 {147, "StationConfigurationStatusMessage"},
                                                 {148, "StationDefineTimeDateMessage"},
                                                 {149, "StationStartSessionTransmissionMessage"},
                                                 {150, "StationStopSessionTransmissionMessage"},
                                                 {151, "StationButtonTemplateMessage"},
                                                 {152, "StationVersionMessage"},
                                                 {153, "StationDisplayTextMessage"},
                                                 {154, "StationClearDisplayMessage"},
                                                 {155, "StationCapabilitiesRequestMessage"},
                                                 {156, "StationEnunciatorCommandMessage"},
                                                 {157, "StationRegisterRejectMessage"},
                                                 {158, "StationServerRespondMessage"},
                                                 {159, "StationResetMessage"},
                                                 {256, "KeepAliveAckMessage"},
                                                 {257, "StationStartMulticastMediaReceptionMessage"},
                                                 {258, "StationStartMulticastMediaTransmissionMessage"},
                                                 {259, "StationStopMulticastMediaReceptionMessage"},
                                                 {260, "StationStopMulticastMediaTransmissionMessage"},
                                                 {261, "StationOpenReceiveChannelMessage"},
                                                 {262, "StationCloseReceiveChannelMessage"},
                                                 {263, "StationConnectionStatisticsRequestMessage"},
                                                 {264, "StationSoftKeyTemplateRespondMessage"},
                                                 {265, "StationSoftKeySetRespondMessage"},
                                                 {272, "StationSelectSoftKeysMessage"},
                                                 {273, "StationCallStateMessage"},
                                                 {274, "StationDisplayPromptMessage"},
                                                 {275, "StationClearPromptMessage"},
                                                 {276, "StationDisplayNotifyMessage"},
                                                 {277, "StationClearNotifyMessage"},
                                                 {278, "StationActivateCallPlaneMessage"},
                                                 {279, "StationDeactivateCallPlaneMessage"},
                                                 {280, "StationUnregisterAckMessage"},
                                                 {281, "BackSpaceReqMessage"},
                                                 {282, "RegisterTokenAck"},
                                                 {283, "RegisterTokenReject"},
                                                 {284, "StartMediaFailureDetection"},
                                                 {285, "StationDialledNumberMessage"},
                                                 {286, "UserToDeviceDataMessage"},
                                                 {287, "FeatureStatMessage"},
                                                 {288, "DisplayPriNotifyMessage"},
                                                 {289, "ClearPriNotifyMessage"},
                                                 {290, "StartAnnouncementMessage"},
                                                 {291, "StopAnnouncementMessage"},
                                                 {292, "AnnouncementFinishMessage"},
                                                 {295, "NotifyDtmfToneMessage"},
                                                 {296, "SendDtmfToneMessage"},
                                                 {297, "SubscribeDtmfPayloadReqMessage"},
                                                 {298, "SubscribeDtmfPayloadResMessage"},
                                                 {299, "SubscribeDtmfPayloadErrMessage"},
                                                 {300, "UnSubscribeDtmfPayloadReqMessage"},
                                                 {301, "UnSubscribeDtmfPayloadResMessage"},
                                                 {302, "UnSubscribeDtmfPayloadErrMessage"},
                                                 {303, "ServiceURLStatMessage"},
                                                 {304, "CallSelectStatMessage"},
                                                 {305, "OpenMultiMediaChannelMessage"},
                                                 {306, "StartMultiMediaTransmission"},
                                                 {307, "StopMultiMediaTransmission"},
                                                 {308, "MiscellaneousCommandMessage"},
                                                 {309, "FlowControlCommandMessage"},
                                                 {310, "CloseMultiMediaReceiveChannel"},
                                                 {311, "CreateConferenceReqMessage"},
                                                 {312, "DeleteConferenceReqMessage"},
                                                 {313, "ModifyConferenceReqMessage"},
                                                 {314, "AddParticipantReqMessage"},
                                                 {315, "DropParticipantReqMessage"},
                                                 {316, "AuditConferenceReqMessage"},
                                                 {317, "AuditParticipantReqMessage"},
                                                 {319, "UserToDeviceDataVersion1Message"},
                                                 {324, "Unknown2"},
                                                 {325, "Unknown3"},
                                                 {330, "SM5CallInfoMessage"},
                                                 {340, "Unknown5"}};

// Indexed directly by the call state number, 0 through 14 (15 entries). Entry 0 is also the
// fallback that Pick returns for any index outside the array. For example, state 5 gives
// "Connected", while 15 or -1 gives "Unknown".
const char* const kCallStates[] = {"Unknown", "Off Hook",         "On Hook",       "Ring Out",
                                   "Ring In", "Connected",        "Busy",          "Congestion",
                                   "Hold",    "Call Waiting",     "Call Transfer", "Call Park",
                                   "Proceed", "Remote Multiline", "Invalid Number"};
// The index follows the callType encoding of SCCPMessage: 0 none, 1 inbound, 2 outbound, 3
// forward. Entry 0 doubles as the out-of-range name through Pick.
const char* const kCallTypes[] = {"Unknown", "InBound", "OutBound", "Forward"};
// Indexed by the G.723 bit rate value 0 to 2. Here entry 0 is "None", so this table is not passed
// to Pick. SCCPG723Name checks the range itself and returns "Unknown" outside it, not "None".
const char* const kG723[] = {"None", "5.3Kbps", "6.4 Kbps"};
// Index is the payload capability number, 0 through 20 (21 entries). Each entry pairs a trace name
// with the codec identifier that SCCPCapabilityCodec returns, and 0 there means the capability has
// no codec mapping. Several capabilities share one identifier: the three G.722 rates all give 3,
// and G.729, Annex A and Annex B give 4, but Annex A + B gives 0. Entry 17 is also named
// "Unknown".
const std::pair<const char*, int> kCapabilities[] = {{"Unknown", 0},
                                                     {"Non-standard codec", 0},
                                                     {"G.711 A-law 64k", 2},
                                                     {"G.711 A-law 56k", 0},
                                                     {"G.711 u-law 64k", 1},
                                                     {"G.711 u-law 56k", 0},
                                                     {"G.722 64k", 3},
                                                     {"G.722 56k", 3},
                                                     {"G.722 48k", 3},
                                                     {"G.723.1", 6},
                                                     {"G.728", 0},
                                                     {"G.729", 4},
                                                     {"G.729 Annex A", 4},
                                                     {"IS11172 AudioCap", 0},
                                                     {"IS13818 AudioCap", 0},
                                                     {"G.729 Annex B", 4},
                                                     {"G.729 Annex A + B", 0},
                                                     {"Unknown", 0},
                                                     {"GSM Full Rate", 7},
                                                     {"GSM Half Rate", 0},
                                                     {"GSM Enhanced Full Rate", 0}};

// N is deduced from the array itself, so the bound always matches the table's real size. Any index
// outside 0..N-1 falls back to entry 0. The i >= 0 test short-circuits before the size_t cast, so
// a negative index never wraps to a large unsigned value. With kCallStates (N = 15), i = 14 gives
// "Invalid Number" and i = 15 gives "Unknown".
template <size_t N> const char* Pick(const char* const (&table)[N], int i)
{
    return table[i >= 0 && static_cast<size_t>(i) < N ? i : 0];
}

} // namespace

// Linear search over the message table, returning the first entry whose id matches. Every result
// is a string literal, so the returned pointer stays valid for the whole program, and the caller
// must not free it.
const char* SCCPMessageName(int id)
{
    // The structured binding copies only the int and the pointer. The strings themselves are never
    // copied.
    for (const auto& [i, name] : kMessages) {
        if (i == id)
            return name;
    }
    // Ids missing from the table end up here. This includes negative ids, such as the -1 that
    // SCCPMessage::messageId starts with.
    return "Unknown";
}

// Answers the same search as SCCPMessageName but returns presence instead of a name. Ids 73, 324,
// 325 and 340 count as known even though their names begin with "Unknown".
bool SCCPMessageKnown(int id)
{
    for (const auto& m : kMessages) {
        if (m.first == id)
            return true;
    }
    // Returned when no table entry matches, for example for id 42 or any negative id.
    return false;
}

// Bounds are enforced by Pick, so any int is accepted. Out-of-range states get entry 0, "Unknown".
const char* SCCPCallStateName(int state)
{
    return Pick(kCallStates, state);
}
// Same bounds handling through Pick: types outside 0 to 3 map to "Unknown", just like type 0.
const char* SCCPCallTypeName(int type)
{
    return Pick(kCallTypes, type);
}
// The hard-coded limit 2 must track kG723's three entries, because this function does not use
// Pick. The range check also keeps a negative rate from indexing before the array.
const char* SCCPG723Name(int rate)
{
    // Inside the range, 0 gives "None". Outside it, the text "Unknown" is returned, which does not
    // come from the table.
    return rate >= 0 && rate <= 2 ? kG723[rate] : "Unknown";
}

// Only the soft key numbers listed below have names. Gaps such as 6 to 8, 12 or 14 to 16, and the
// -1 that SCCPMessage::softKey holds when no soft key was decoded, all fall to "Unknown".
const char* SCCPSoftKeyName(int key)
{
    switch (key) {
    case 1:
        return "Redial";
    case 2:
        return "NewCall";
    case 3:
        return "Hold";
    case 4:
        return "Transfer";
    case 5:
        return "CFwdAll";
    case 9:
        return "EndCall";
    case 10:
        return "Resume";
    case 11:
        return "Answer";
    case 13:
        return "Confrn";
    case 17:
        return "CallPickup";
    case 18:
        return "GrpCallPickUp";
    case 22:
        return "More";
    // Covers every key number not named above, including negatives and values past 22.
    default:
        return "Unknown";
    }
}

// The limit 20 is written out by hand and must match kCapabilities' 21 entries; adding an entry
// without raising it would leave the new entry unreachable. For example, c = 9 gives "G.723.1",
// while c = 21 or c = -1 falls back to index 0, "Unknown".
const char* SCCPCapabilityName(int c)
{
    // The same clamp sends both out-of-range values and capability 0 to the first entry, so
    // callers cannot tell them apart by name.
    return kCapabilities[c >= 0 && c <= 20 ? c : 0].first;
}
// Reads the second member of the same table entry that SCCPCapabilityName uses, so name and codec
// always come from one row. For example, c = 2 gives 2, c = 18 gives 7, and c = 16 gives 0.
int SCCPCapabilityCodec(int c)
{
    // A result of 0 covers three cases alike: out-of-range capabilities, index 0, and every
    // capability listed without a codec mapping. So 0 cannot be read as one particular codec.
    return kCapabilities[c >= 0 && c <= 20 ? c : 0].second;
}
