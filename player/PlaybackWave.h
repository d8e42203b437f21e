#pragma once
// The waveform control as the Playback page uses it: the page's colours, and the control's
// notifications turned into the page's reactions (a click seeks, the cursor shows the
// position, a selection offers the bookmark buttons). User-interface thread only.
#include "player/AudioWaveCtrl.h"

class CPlaybackDlg;

class PlaybackWave : public player::AudioWaveParent
{
public:
    explicit PlaybackWave(player::AudioWaveCtrl& ctrl);
    void SetPage(CPlaybackDlg* page) { page_ = page; }
    player::AudioWaveCtrl& Ctrl() { return ctrl_; }

    void OnAudioWave(player::AudioWaveMessage message, int32_t value,
                     const player::WaveRange* range) override;

private:
    player::AudioWaveCtrl& ctrl_;
    CPlaybackDlg* page_ = nullptr;
};
