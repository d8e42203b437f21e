#pragma once
// Library-internal state of the plug-in API shared with its load and unload code.

// True between MP_Open and MP_Close; the library's unload closes a plug-in left open.
bool IsPluginOpen();

// Called by a close once it has begun, before it stops anything: tests hold a close there to
// meet it with a host's other calls. None by default.
using CloseSeam = void (*)();
void SetCloseSeam(CloseSeam seam);
