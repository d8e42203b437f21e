/*
 * Only Play lives here; it changes neither samples nor position.
 */
#include "player/HeldSamplesPlayer.h"

#include "common/QVLogger.h"

void HeldSamplesPlayer::Play() { AppLog().Printf("Player - *** ERROR *** No playback device is available.\n"); }
