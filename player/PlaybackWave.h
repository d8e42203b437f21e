#pragma once
// The waveform control as the Playback page uses it: the page's colours, its bookmarks
// handed over as the control's, and the control's notifications turned into the page's
// reactions (click seeks, cursor shows the position, a selection offers the bookmark
// buttons). User-interface thread only.
#include "player/AudioWaveCtrl.h"
#include "player/PlaybackSeams.h"

class CPlaybackDlg;

class PlaybackWave : public PageWaveform, public player::AudioWaveParent
{
public:
    explicit PlaybackWave(player::AudioWaveCtrl& ctrl);
    void SetPage(CPlaybackDlg* page) { page_ = page; }
    player::AudioWaveCtrl& Ctrl() { return ctrl_; }

    // PageWaveform
    void SetSamples(const std::vector<int16_t>& samples) override;
    void SetBookmarks(const std::vector<ZyRFile::Bookmark>& bookmarks) override;
    void ClearBookmarks() override { ctrl_.ClearBookmarks(); }
    void SetCursor(int sample) override { ctrl_.SetCursor(sample); }
    void SetMarker(int sample) override { ctrl_.SetMarker(sample); }
    void SetMarkerMode(int mode) override { ctrl_.SetMarkerMode(mode); }
    std::pair<int, int> GetSelection() const override { return {ctrl_.Selection().start, ctrl_.Selection().end}; }
    void Redraw() override;

    // AudioWaveParent
    void OnAudioWave(player::AudioWaveMessage message, int32_t value, const player::WaveRange* range) override;

private:
    player::AudioWaveCtrl& ctrl_;
    CPlaybackDlg* page_ = nullptr;
};
