#pragma once
// The recorder's sound card, where the machine may have none: an ALSA card that runs on the
// wall clock and writes what it played to a file, and the times it ran dry beside it
// ("<file>.gaps"). Tests of the live monitor listen through it.
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace clockedspeaker {

// The recorder plays to the card from now on; conf is the ALSA configuration written for it.
inline void Use(const std::filesystem::path& conf, const std::filesystem::path& heard)
{
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\npcm_type.zyrclock { lib \"" << ZYR_ALSA_CLOCK_PCM
                        << "\" }\npcm.zyrspeaker { type zyrclock file \"" << heard.string() << "\" }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("ZYR_ALSA_PCM", "zyrspeaker", 1);
}

// Back to the tests' silent card.
inline void Leave()
{
    unsetenv("ALSA_CONFIG_PATH");
    setenv("ZYR_ALSA_PCM", "null", 1);
}

} // namespace clockedspeaker
