/*
 * Connects the waveform control to the Playback page. The constructor makes this object the
 * control's parent and sets its colours. OnAudioWave forwards click, cursor and selection
 * notifications to the page, and drops them until SetPage has given it one.
 */
#include "player/PlaybackWave.h"

#include "player/PlaybackDlg.h"

PlaybackWave::PlaybackWave(player::AudioWaveCtrl& ctrl) : ctrl_(ctrl)
{
    ctrl_.SetParent(this);
    ctrl_.SetBackgroundColour(0x101010);
    ctrl_.SetMarkerColour(0xFFFFFF);
    ctrl_.SetWaveColour(0x0000FF);
    ctrl_.SetBookmarkWaveColour(0x00FFFF);
    ctrl_.SetSpareColour(0x202020);
    ctrl_.SetBookmarkColour(0x00FFFF);
}

void PlaybackWave::OnAudioWave(player::AudioWaveMessage message, int32_t value,
                               const player::WaveRange* range)
{
    if (!page_)
        return;
    switch (message) {
    case player::AudioWaveMessage::Click:
        page_->OnWaveClick(value);
        break;
    case player::AudioWaveMessage::Cursor:
        page_->OnWaveCursor(value);
        break;
    case player::AudioWaveMessage::Selection:
        // The page learns only whether a range exists, not its bounds.
        page_->OnWaveSelection(range != nullptr);
        break;
    default:
        break; // move, marker and second range need nothing of the page
    }
}
