#pragma once
// The USB link to one tap over libusb-1.0 with asynchronous transfers: each in-pipe keeps
// sixteen 1024-byte reads outstanding, so that the tap's data is not lost while a reader
// thread is busy, and writes alternate between two transfers with at most one in flight.
// Completions run on whichever thread handles libusb's events (the detect thread); the reader
// threads only wait for what has completed.
#include <memory>

#include "tapdevice/host/Libusb.h"
#include "tapdevice/host/TapBus.h"

std::unique_ptr<TapTransport> OpenLibusbTransport(Libusb& lib, libusb_context* context, libusb_device* device,
                                                  TapBusDevice info);
