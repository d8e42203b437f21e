// What the library read of ProcessDTMF when it was loaded. Apart from the decoder because
// the settings' DTMF record and the streams' one share a name and cannot meet in one file.
#include "capture/Settings.h"

bool LoadedProcessDTMF() { return CSettings::Instance().DTMF().processDTMF != 0; }
