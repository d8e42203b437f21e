#include "player/PlaybackWave.h"

#include "common/QVSysUtils.h"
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

void PlaybackWave::SetSamples(const std::vector<int16_t>& samples) { ctrl_.SetSamples(samples.data(), samples.size()); }

void PlaybackWave::SetBookmarks(const std::vector<ZyRFile::Bookmark>& bookmarks)
{
    std::vector<player::WaveBookmark> marks;
    for (const auto& b : bookmarks) marks.push_back({QVSysUtils::Utf8ToWide(b.name), b.start, b.end});
    ctrl_.SetBookmarks(marks);
}

// The control repaints itself on every change it is told of; nothing is left to refresh.
void PlaybackWave::Redraw() {}

void PlaybackWave::OnAudioWave(player::AudioWaveMessage message, int32_t value, const player::WaveRange* range)
{
    if (!page_) return;
    switch (message) {
    case player::AudioWaveMessage::Click: page_->OnWaveClick(value); break;
    case player::AudioWaveMessage::Cursor: page_->OnWaveCursor(value); break;
    case player::AudioWaveMessage::Selection: page_->OnWaveSelection(range != nullptr); break;
    default: break;  // move, marker and second range need nothing of the page
    }
}
