#pragma once
// A player that holds a recording's samples and positions but has no sound device: what the
// Playback page plays through until the playback manager is there. Play is refused with a
// log line; the page then keeps showing the recording as stopped.
#include <algorithm>

#include "player/PlaybackSeams.h"

class HeldSamplesPlayer : public PagePlayer
{
public:
    int GetState() const override { return kStopped; }
    size_t GetSampleCount() const override { return samples_.size(); }
    size_t GetPosition() const override { return position_; }
    void SetPosition(size_t position) override { position_ = std::min(position, samples_.size()); }
    void SetSamples(const std::vector<int16_t>& samples) override
    {
        samples_ = samples;
        position_ = 0;
    }
    void Play() override;
    bool Pause() override { return false; }
    void Stop() override {}
    void OnClosed() override { position_ = 0; }

private:
    std::vector<int16_t> samples_;
    size_t position_ = 0;
};
