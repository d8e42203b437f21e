#pragma once
// Small helpers for tests that compare against independent programs (python3, ffmpeg,
// sox): run a command without a terminal, and read or write whole files.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tooltest {

inline bool HaveTool(const std::string& name)
{
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs the shell command (test-made text only), returns its exit status; output in *out.
inline int RunTool(const std::string& command, std::string* out = nullptr)
{
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<int16_t> ReadSamples(const std::string& path)
{
    auto bytes = ReadBytes(path);
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

inline void WriteSamples(const std::string& path, const std::vector<int16_t>& s)
{
    std::vector<uint8_t> b(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
        b[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(s[i]) >> 8) & 0xFF);
    }
    WriteBytes(path, b.data(), b.size());
}

// A test signal with speech-like movement: two tones, a slow envelope and some noise.
inline std::vector<int16_t> TestSignal(size_t count, unsigned seed = 1)
{
    std::vector<int16_t> s(count);
    unsigned state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        double t = static_cast<double>(i) / 8000.0;
        double env = 0.5 + 0.5 * __builtin_sin(2 * 3.14159265 * 1.5 * t);
        double v = env * (9000 * __builtin_sin(2 * 3.14159265 * 440 * t) +
                          4000 * __builtin_sin(2 * 3.14159265 * 1230 * t));
        v += static_cast<int>((state >> 16) % 1001) - 500;
        s[i] = static_cast<int16_t>(v);
    }
    return s;
}

} // namespace tooltest
