#pragma once
// Reads the records of a classic capture file of Ethernet frames (format 2.4, either byte
// order, micro- or nanosecond time stamps) in place: a large read at a time into one buffer
// that is kept, each record handed out as a pointer into it. The capture library reads a
// record at a time and copies each out of its file buffer, which at a few hundred thousand
// records a second was most of a replay's reading cost.
// Everything else (pcapng, other link types or versions, an unreadable or short header) is
// not claimed: open returns false and the caller opens the file through the library, whose
// own texts then tell what is wrong.
// Records are handed out as the library hands them: time stamps in microseconds (nanosecond
// files divided down), a record longer than the file's snapshot length cut to it, a record
// beyond the largest length the library accepts or cut short by the file's end an error with
// the library's text, after every whole record before it.
// Error style: no exceptions; next returns -1 and error() tells why.
// Threading: one thread at a time.
#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvn::net {

class pcap_file_reader
{
public:
    // The largest record the library accepts for Ethernet.
    static constexpr uint32_t kMaxRecord = 262144;
    static constexpr size_t kReadSize = size_t(128) << 10;

    pcap_file_reader() = default;
    ~pcap_file_reader();
    pcap_file_reader(const pcap_file_reader&) = delete;
    pcap_file_reader& operator=(const pcap_file_reader&) = delete;

    // True when the file is a classic capture this reader reads; it then stands before the
    // first record. Closes any file read before.
    bool open(const std::string& path);
    // The same for a stream already open (a pipe the capture helper writes); the reader
    // owns the descriptor from here on, also when the stream is refused. The header is
    // waited for.
    bool open_fd(int fd);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // The next record: 1 with its header and bytes (valid until the next call), 0 at the
    // file's end, -1 on an error.
    int next(pcap_pkthdr& header, const uint8_t*& bytes);
    const std::string& error() const { return error_; }
    uint32_t snapshot() const { return snapshot_; }
    // The link type of a classic header that was read, also when open refused it for its
    // type; -1 when no classic header was read.
    int64_t link_type() const { return link_type_; }
    // Whether the next record is read already, so that next() will not wait for input.
    bool record_buffered() const;
    // Bytes of the stream handed out so far: its header and every record next() returned.
    uint64_t consumed() const { return consumed_; }

private:
    bool read_header();
    bool fill(size_t wanted);
    int fail(std::string text);
    uint32_t field(const uint8_t* p) const;

    int fd_ = -1;
    int64_t link_type_ = -1;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    uint32_t snapshot_ = 0;
    // Bytes [begin_, end_) of buffer_ are read and not handed out yet.
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t consumed_ = 0;
    bool read_failed_ = false;
    std::string error_;
};

} // namespace qvn::net
