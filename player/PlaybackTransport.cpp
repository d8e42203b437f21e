// The page's transport: buttons, steps, the device's notifications, the waveform's
// notifications and the global hotkeys.
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "player/PlaybackDlg.h"

namespace {
constexpr int64_t kTen = 80000;     // 10 s at 8000 Hz
constexpr int64_t kThirty = 240000; // 30 s
} // namespace

void CPlaybackDlg::OnClickedPlay()
{
    const int state = player_.GetState();
    // Play needs samples, a stopped or paused player, exactly one selected row and a loaded
    // current entry.
    if (player_.GetSampleCount() == 0 || (state != PagePlayer::kStopped && state != PagePlayer::kPaused) ||
        !OneRowSelected() || !current_ || current_->GetState() != ZyRCacheEntry::kLoaded)
        return;
    // The first play notes the listening in the recording's file. A file that cannot be opened
    // shows an error, and nothing plays.
    if (!playedOnce_) {
        ZyRFile file;
        if (!file.Open(current_->GetPath())) {
            AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing (OnClickedPlay).\n",
                            current_->GetPath().c_str());
            view_.Message(kOpenForWriteError, PageView::Icon::kError, PageView::Buttons::kOk);
            return;
        }
        // A file the user may only read is played all the same; the log says it was not noted.
        file.LogAction("listened to audio");
        if (!file.IsReadOnly())
            file.Save();
        playedOnce_ = true;
        file.Close(false);
    }
    player_.Play();
    UpdateTransportButtons();
}

void CPlaybackDlg::OnPause()
{
    // If the device refuses to pause, playback is stopped instead.
    if (player_.GetState() == PagePlayer::kPlaying && !player_.Pause()) {
        AppLog().Printf("Player: *** ERROR *** Call to waveOutPause() failed.\n");
        player_.Stop();
    }
    UpdateTransportButtons();
}

void CPlaybackDlg::OnStop()
{
    const int state = player_.GetState();
    if (player_.GetSampleCount() == 0 || (state != PagePlayer::kPlaying && state != PagePlayer::kPaused))
        return;
    player_.Stop();
    wave_.SetMarker(0);
    UpdateTransportButtons();
}

void CPlaybackDlg::OnBack30()
{
    const bool wasPlaying = player_.GetState() == PagePlayer::kPlaying;
    if (wasPlaying)
        OnPause();
    const int64_t position = int64_t(player_.GetPosition());
    // Clamped at 0. Example: position 100000 gives 0, and 300000 gives 60000.
    const int64_t n = position - std::min(kThirty, position);
    player_.SetPosition(size_t(std::min<int64_t>(n, player_.GetSampleCount())));
    wave_.SetCursor(int(n));
    if (wasPlaying)
        OnClickedPlay();
}

void CPlaybackDlg::OnBack10()
{
    const bool wasPlaying = player_.GetState() == PagePlayer::kPlaying;
    if (wasPlaying)
        OnPause();
    const int64_t n = int64_t(player_.GetPosition()) - kTen;
    // Going back past the start stops instead of moving to 0. Example: position 50000 gives
    // -30000, and OnStop runs.
    if (n < 0)
        return OnStop();
    wave_.SetCursor(int(n));
    player_.SetPosition(size_t(std::min<int64_t>(n, player_.GetSampleCount())));
    if (wasPlaying)
        OnClickedPlay();
}

void CPlaybackDlg::OnForward10()
{
    const int64_t count = int64_t(player_.GetSampleCount());
    const int64_t n = int64_t(player_.GetPosition()) + kTen;
    // A position equal to the sample count is still accepted; anything beyond it stops.
    if (n > count)
        return OnStop();
    player_.SetPosition(size_t(n));
    wave_.SetMarker(int(n));
}

void CPlaybackDlg::OnForward30()
{
    const int64_t count = int64_t(player_.GetSampleCount());
    if (count == 0)
        return;
    // A paused player is stopped first, so the state read below is never kPaused.
    if (player_.GetState() == PagePlayer::kPaused)
        player_.Stop();
    const int64_t n = int64_t(player_.GetPosition()) + kThirty;
    const int state = player_.GetState();
    if (n > count) {
        if (state == PagePlayer::kPlaying || state == PagePlayer::kPaused)
            OnStop();
        return;
    }
    player_.SetPosition(size_t(n));
    if (state != PagePlayer::kPlaying)
        wave_.SetCursor(int(n));
}

void CPlaybackDlg::OnDeviceOpen()
{
    UpdateTransportButtons();
}

void CPlaybackDlg::OnDeviceBlockDone()
{
    UpdateTransportButtons();
    const size_t position = player_.GetPosition();
    ShowPosition(position);
    const size_t count = player_.GetSampleCount();
    // The page ends playback itself once the position reaches the last sample. Example: with 1000
    // samples, this happens at 999 or more; OnDeviceClose then calls player_.OnClosed.
    if (count > 0 && position >= count - 1)
        OnDeviceClose();
}

void CPlaybackDlg::OnDeviceClose()
{
    player_.OnClosed();
    UpdateTransportButtons();
    wave_.SetMarker(0);
    ShowPosition(0);
}

void CPlaybackDlg::ShowPosition(size_t position)
{
    SetLabel(kPositionLabel, QVSysUtils::FormatDuration(int64_t(position), true));
}

void CPlaybackDlg::UpdateTransportButtons()
{
    const bool samples = player_.GetSampleCount() > 0;
    const int state = player_.GetState();
    const bool playing = state == PagePlayer::kPlaying;
    const bool stoppedOrPaused = state == PagePlayer::kStopped || state == PagePlayer::kPaused;
    const size_t position = player_.GetPosition();
    // Both back steps need a position past 0, so at the start they are greyed out.
    EnableControl(kBack30, samples && position > 0);
    EnableControl(kBack10, samples && position > 0);
    EnableControl(kPlay, samples && stoppedOrPaused);
    EnableControl(kPause, playing);
    EnableControl(kStop, samples && (playing || state == PagePlayer::kPaused));
    EnableControl(kForward10, samples);
    EnableControl(kForward30, samples);
    ShowControl(kPlay, !playing);
    ShowControl(kPause, playing);
    // Marker modes: 2 (steady) while playing; 1 (hidden) without samples or after a write error; 0
    // (blinking) when stopped or paused with samples.
    if (playing)
        wave_.SetMarkerMode(2);
    else
        wave_.SetMarkerMode(!samples || !stoppedOrPaused ? 1 : 0);
    wave_.SetMarker(int(position));
}

void CPlaybackDlg::OnWaveClick(int sample)
{
    if (player_.GetState() == PagePlayer::kPaused)
        player_.Stop();
    // A negative click counts as 0, and a click past the end sets the position to the sample
    // count.
    player_.SetPosition(size_t(std::max(0, sample)) < player_.GetSampleCount() ? size_t(std::max(0, sample))
                                                                               : player_.GetSampleCount());
    wave_.SetMarker(sample);
}

void CPlaybackDlg::OnWaveCursor(int sample)
{
    // While playing, the label follows the block notices instead of the cursor.
    if (player_.GetState() != PagePlayer::kPlaying)
        ShowPosition(size_t(std::max(0, sample)));
}

void CPlaybackDlg::OnWaveSelection(bool set)
{
    if (!current_ || !set)
        return;
    // The bookmark button and the delete-bookmark button swap places, depending on whether the
    // current entry has a bookmark.
    const bool marked = HasBookmark(current_);
    ShowControl(kBookmark, !marked);
    EnableControl(kBookmark, !marked);
    ShowControl(kDeleteBookmark, marked);
    EnableControl(kDeleteBookmark, marked);
}

bool CPlaybackDlg::OnHotkey(int keyCode)
{
    // Only the four configured keys are handled; any other key returns false.
    if (keyCode == settings_.vkRewind)
        OnBack10();
    else if (keyCode == settings_.vkPause)
        OnPause();
    else if (keyCode == settings_.vkPlay)
        OnClickedPlay();
    else if (keyCode == settings_.vkForward)
        OnForward10();
    else
        return false;
    return true;
}
