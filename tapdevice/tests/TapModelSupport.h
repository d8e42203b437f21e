#pragma once
// The tap model with a transport that keeps every answer, and messages built as bytes.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tapdevice/KestraMkIICommsEngine.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"

// The UDP client and the model write from their own threads while a test reads.
class MemoryTapLog : public TapLog
{
public:
    std::string Contents() const
    {
        // Contents returns a copy taken under the lock, so a reader never sees text_ halfway
        // through an append.
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }

protected:
    void Write(bool, const std::string& t) override
    {
        std::lock_guard<std::mutex> g(lock_);
        text_ += t;
    }

private:
    // The mutex is mutable so the const Contents can still take it.
    mutable std::mutex lock_;
    std::string text_;
};

class RecordingModel : public Tq4MkII::KestraMkIICommsEngine
{
public:
    explicit RecordingModel(TapLog& log) : KestraMkIICommsEngine(log) {}
    bool SendMessage(const uint8_t* m, int n) override
    {
        sent.emplace_back(m, m + n);
        return true;
    }
    int ReceiveMessage(uint8_t*, int, int) override { return 0; }
    bool Decode(const std::vector<uint8_t>& bytes)
    {
        return DecodeMessage(bytes.data(), static_cast<int>(bytes.size()));
    }
    // When nothing has been sent, Last returns an empty vector, so a test can compare against it
    // without checking `sent` first.
    std::vector<uint8_t> Last() const { return sent.empty() ? std::vector<uint8_t>() : sent.back(); }

    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::vector<uint8_t>> images;
    int restarts = 0;

protected:
    void OnFirmwareImage(const std::vector<uint8_t>& image) override { images.push_back(image); }
    void OnRestart() override { ++restarts; }
};

inline std::vector<uint8_t> Msg(int cls, int sub, int flag, std::vector<uint8_t> payload = {})
{
    // The length given to EncodeHeader covers the whole message, the three header bytes plus the
    // payload; a 10-byte payload gives 13.
    std::vector<uint8_t> m(3 + payload.size());
    Tq4MkII::EncodeHeader(m.data(), cls, sub, flag, static_cast<int>(m.size()));
    std::copy(payload.begin(), payload.end(), m.begin() + 3);
    return m;
}

inline std::vector<uint8_t> Text(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}
