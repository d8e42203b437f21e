#pragma once
// The control thread of a tap: finds out the tap's mode, version and serial number, brings
// its firmware up to date when it must, programs its channels from the configured phones,
// and runs the message loop until the tap's threads are stopped.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tapdevice/IntelHex.h"

class USBDev;

struct TapFirmware
{
    FirmwareImage image;
    std::string version; // "major.minor"
    int major = 0;
    int minor = 0;
};

class TapControl
{
public:
    // The control thread's body: 1 when the tap never answered or is not in the map, else 0.
    static int USBClientSlow(USBDev& dev);
    // The image for a tap of this type: the firmware file in the install folder when it
    // reads, else the image carried for the type.
    static TapFirmware ChooseFirmware(int type);
    // Where the firmware file and the carried images are looked for (tests point it elsewhere).
    static std::string& FirmwareFolder();
    // Sends the image block by block and asks for its check value; false when a block was
    // refused five times, a reply did not come, or the check value differs.
    static bool TransferFirmware(USBDev& dev, const FirmwareImage& image);

private:
    // Asks for the boot mode; on failure the last wait's result and the header of the last
    // message received (or of the request, when nothing came).
    static bool Initialise(USBDev& dev, int& lastResult, std::array<int, 3>& lastHeader);
    static void GiveUp(USBDev& dev);
    static int Restart(USBDev& dev);
    static int Configure(USBDev& dev);
    // Programs every channel's filters; the progress figure reached, or a negative one when
    // the tap's threads were stopped (the tap left) on the way.
    static double SendFilters(USBDev& dev, int count, bool setupMode, int ipProtocol);
    // One set request and its reply; false once the tap's threads are stopping.
    static bool Request(USBDev& dev, int cls, int sub, int flag, std::vector<uint8_t> payload = {});
    // A tap that left while it was being brought up: its ports end as on any removal.
    static int Gone(USBDev& dev);
    // The ports' last status, told to the host before they are unregistered.
    static void Closed(USBDev& dev, int status);
};
