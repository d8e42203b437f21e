#pragma once
// CPhoneType: the phone model of a tap channel: the display model with a phone type (1),
// an audio ring it may drain on destruction, a marker flag (slots 9 and 10) and the plain
// values and per-direction dump settings that the tap host keeps beside it.
#include <cstdint>
#include <string>

#include "capture/PhoneState.h"
#include "common/QVCircularBuffer.h"

class CPhoneType : public CPhoneState
{
public:
    static constexpr int kRingBytes = 80000;

    // Dump settings of one direction: only kept, nothing reads them.
    struct DumpSettings
    {
        std::string folder = "\\Log\\";
        bool enabled = false;
        bool append = false;
        int format = 0;
        int channel = 0;
        int limit = 0;
        int count = 0;
    };

    CPhoneType();
    ~CPhoneType() override;

    bool IsType1() const override { return phoneType_ == 1; }
    bool IsType2() const override { return phoneType_ == 2; }
    int ValueQuery4() const override { return value_; }
    int ValueQuery5() const override { return 10; }
    void MarkerOn() override { marker_ = true; }
    void MarkerOff() override { marker_ = false; }

    bool Marker() const { return marker_; }
    int PhoneType() const { return phoneType_; }
    void SetIndexAndValue(int index, int value) { index_ = index, value_ = value; }
    int IndexValue() const { return index_; }
    int Value() const { return value_; }
    CQVCircularBuffer& AudioRing() { return ring_; }
    void SetRingInUse(bool inUse) { ringInUse_ = inUse; }
    bool HasSSE2() const { return sse2_; }
    // The number of the attached port; 0 without a port.
    int PortNumber() const;

    DumpSettings dumpIn, dumpOut;

private:
    int phoneType_ = 1;
    CQVCircularBuffer ring_{kRingBytes};
    bool ringInUse_ = false;
    bool marker_ = false;
    int index_ = -1;
    int value_ = 0;
    int further1_ = 35, further2_ = 35;
    const int constant_ = 7;
    bool sse2_ = false;
};
