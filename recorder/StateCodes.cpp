/*
 * Maps a state code to the name the log prints for it: device errors come first and share one
 * name, the named states map one to one, and everything else falls through to a single catch-all
 * name.
 */
#include "recorder/StateCodes.h"

const char* StateName(int code)
{
    // This check runs before the switch, so a device error gets STATUS_SOMEERROR even if it equals
    // one of the codes listed below.
    if (IsDeviceError(code))
        return "STATUS_SOMEERROR";
    switch (code) {
    case state::kGood:
        return "STATUS_GOOD";
    case state::kNotInitialised:
        return "STATUS_NOTINITIALISED";
    case state::kGeneralError:
        return "STATUS_GENERALERROR";
    case state::kPromptBeforeCall:
        return "STATUS_PRMTBEFORECALL";
    case state::kPromptAfterCall:
        return "STATUS_PRMTAFTERCALL";
    case state::kRecording:
        return "STATUS_RECORDING";
    case state::kNotRecording:
        return "STATUS_NOTRECORDING";
    case state::kPromptBeforeCallTime:
        return "STATUS_PRMTBEFORECALLTIME";
    case state::kStartOfCall:
        return "STATUS_STARTOFFCALL";
    // This is any code that is neither a device error nor listed above.
    default:
        return "STATUS_DRIBBLE";
    }
}
