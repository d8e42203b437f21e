#pragma once
// Library-internal state of the plug-in API shared with its load and unload code.

// True between MP_Open and MP_Close; the library's unload closes a plug-in left open.
bool IsPluginOpen();
