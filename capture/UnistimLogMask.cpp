// What the library read of ProcessDTMF when it was loaded. Apart from the decoder because
// the settings' DTMF record and the streams' one share a name and cannot meet in one file.
#include "capture/Settings.h"

bool LoadedProcessDTMF()
{
    return capture::CSettings::Instance().DTMF().processDTMF != 0;
}

// In setup mode the library only finds phones for the setup wizard, which switches its
// log on: no call is recorded, so no dialled digit has a reason to be in the log.
bool OpenedInSetupMode()
{
    return capture::CSettings::Instance().Get("SetupMode") == "true";
}
