/*
 * Reads classic capture records in place from one descriptor. After open_fd, read_header checks
 * the magic, version and link type once; next then decodes each record header through field, whose
 * byte order comes from the magic, and hands out a pointer into buffer_. fill keeps unread bytes
 * at the buffer's start and reads more as needed. Failures set error_ and return -1; a read error
 * stays in read_failed_ until close or the next open.
 */
#include "capture/sip/pcap_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/LittleEndian.h"

namespace qvn::net {

namespace {

constexpr uint32_t kMicroMagic = 0xA1B2C3D4;
constexpr uint32_t kNanoMagic = 0xA1B23C4D;
constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr uint32_t kLinkTypeEthernet = 1;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

} // namespace

pcap_file_reader::~pcap_file_reader()
{
    close();
}

void pcap_file_reader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // buffer_ keeps its allocation, so a reopened replay reuses it.
    begin_ = end_ = 0;
    read_failed_ = false;
}

bool pcap_file_reader::open(const std::string& path)
{
    return open_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool pcap_file_reader::open_fd(int fd)
{
    close();
    error_.clear();
    // Reset before the header is read; read_header sets it before checking the type, so a refused
    // non-Ethernet file still reports its type.
    link_type_ = -1;
    consumed_ = 0;
    fd_ = fd;
    // A failed ::open gives false with no error text.
    if (fd_ < 0)
        return false;
    if (buffer_.size() < kReadSize)
        buffer_.resize(kReadSize);
    if (read_header())
        return true;
    // The reader owns the descriptor, so a refused stream is closed here.
    close();
    return false;
}

uint32_t pcap_file_reader::field(const uint8_t* p) const
{
    return swapped_ ? Be32(p) : le::Get32(p);
}

// Claims version 2.4 files of Ethernet frames; the library reads older versions, whose
// length fields may be swapped, and the link types whose headers it adjusts.
bool pcap_file_reader::read_header()
{
    if (!fill(kFileHeader))
        return false;
    const uint8_t* h = buffer_.data() + begin_;
    const uint32_t little = le::Get32(h), big = Be32(h);
    // A little-endian file starts with bytes D4 C3 B2 A1, which Get32 reads as kMicroMagic; the
    // same bytes reversed match through Be32 and set swapped_.
    if (little == kMicroMagic || little == kNanoMagic)
        swapped_ = false;
    else if (big == kMicroMagic || big == kNanoMagic)
        swapped_ = true;
    else
        return false;
    nanoseconds_ = (swapped_ ? big : little) == kNanoMagic;
    const uint32_t version = field(h + 4); // major and minor as two 16-bit fields
    // Major and minor are two 16-bit fields read as one 32-bit word, so their halves trade places
    // with byte order: 02 00 04 00 reads as 0x00040002, and 00 02 00 04 reads as 0x00020004.
    const bool version24 = swapped_ ? version == 0x00020004 : version == 0x00040002;
    if (!version24)
        return false;
    link_type_ = field(h + 20);
    if (link_type_ != kLinkTypeEthernet)
        return false;
    const uint32_t snaplen = field(h + 16);
    // A snapshot length of 0 or above 262144 becomes 262144; 65535 stays as it is.
    snapshot_ = snaplen == 0 || snaplen > kMaxRecord ? kMaxRecord : snaplen;
    begin_ += kFileHeader;
    consumed_ = kFileHeader;
    return true;
}

int pcap_file_reader::next(pcap_pkthdr& header, const uint8_t*& bytes)
{
    char text[128];
    // No bytes left is a clean end; a partial header is a truncation.
    if (!fill(kRecordHeader)) {
        const size_t got = end_ - begin_;
        if (read_failed_)
            return -1;
        if (got == 0)
            return 0;
        std::snprintf(text, sizeof text, "truncated dump file; tried to read %zu header bytes, only got %zu",
                      kRecordHeader, got);
        return fail(text);
    }
    const uint8_t* r = buffer_.data() + begin_;
    const auto seconds = static_cast<int32_t>(field(r));
    const auto fraction = static_cast<int32_t>(field(r + 4));
    const uint32_t caplen = field(r + 8), len = field(r + 12);
    // The check is against kMaxRecord, not snapshot_, so a record between the two is read whole
    // and cut at 347.
    if (caplen > kMaxRecord) {
        std::snprintf(text, sizeof text, "invalid packet capture length %u, bigger than snaplen of %u",
                      caplen, snapshot_);
        return fail(text);
    }
    if (!fill(kRecordHeader + caplen)) {
        if (read_failed_)
            return -1;
        std::snprintf(text, sizeof text, "truncated dump file; tried to read %u captured bytes, only got %zu",
                      caplen, end_ - begin_ - kRecordHeader);
        return fail(text);
    }
    header.ts.tv_sec = seconds;
    // For example, 1500000 ns becomes 1500 µs.
    header.ts.tv_usec = nanoseconds_ ? fraction / 1000 : fraction;
    header.caplen = std::min(caplen, snapshot_); // the rest of a longer record is skipped
    header.len = len;
    bytes = buffer_.data() + begin_ + kRecordHeader;
    // The whole caplen is passed over, including any tail cut from header.caplen.
    begin_ += kRecordHeader + caplen;
    consumed_ += kRecordHeader + caplen;
    return 1;
}

bool pcap_file_reader::record_buffered() const
{
    const size_t have = end_ - begin_;
    // The first test keeps the caplen read at offset 8 within buffered bytes.
    return have >= kRecordHeader && have >= kRecordHeader + field(buffer_.data() + begin_ + 8);
}

int pcap_file_reader::fail(std::string text)
{
    error_ = std::move(text);
    return -1;
}

// Makes at least `wanted` unread bytes available at begin_: what is left of the buffer moves
// to its start (at most a part of one record) and reads fill the rest.
bool pcap_file_reader::fill(size_t wanted)
{
    if (end_ - begin_ >= wanted)
        return true;
    if (fd_ < 0 || read_failed_)
        return false;
    if (begin_ > 0) {
        // The ranges may overlap, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() < wanted)
        buffer_.resize(std::max(wanted, kReadSize));
    while (end_ < wanted) {
        // Reads as much as fits, so later records are buffered too; n == 0 at the end returns
        // false without read_failed_.
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read_failed_ = true;
            error_ = std::string("error reading dump file: ") + std::strerror(errno);
        }
        if (n <= 0)
            return false;
        end_ += static_cast<size_t>(n);
    }
    return true;
}

} // namespace qvn::net
