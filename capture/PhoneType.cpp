#include "capture/PhoneType.h"

#include <vector>

#include "capture/Port.h"

CPhoneType::CPhoneType()
{
#if defined(__x86_64__) || defined(__i386__)
    sse2_ = __builtin_cpu_supports("sse2");
#endif
    (void)further1_;
    (void)further2_;
    (void)constant_;
}

CPhoneType::~CPhoneType()
{
    if (ringInUse_) {
        std::vector<uint8_t> sink(kRingBytes);
        ring_.Read(sink.data(), kRingBytes);
    }
}

int CPhoneType::PortNumber() const { return port_ ? port_->GetPortNumber() : 0; }
