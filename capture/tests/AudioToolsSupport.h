#pragma once
// Signal comparison of the audio tests, beside the shared tool runner.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/tests/support/ToolRun.h"

namespace audiotest {

// SNR in dB of x against the reference, over their common length after shifting x by lag.
inline double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& x, int lag = 0)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const long j = static_cast<long>(i) + lag;
        if (j < 0 || j >= static_cast<long>(x.size()))
            continue;
        signal += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - x[j]) * (double(ref[i]) - x[j]);
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// The best SNR over lags in [-maxLag, maxLag], and the lag that gives it.
inline std::pair<double, int> BestSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& x,
                                      int maxLag)
{
    std::pair<double, int> best{-1e9, 0};
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        best = std::max(best, {Snr(ref, x, lag), lag});
    return best;
}

} // namespace audiotest
