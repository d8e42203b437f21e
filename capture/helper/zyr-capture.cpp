// zyr-capture ADAPTER [FILTER]: the one program of the system that holds the capture
// capabilities (cap_net_raw, cap_net_admin as file capabilities; installed root:zyr 0750,
// so only members of the group run it). It opens the live adapter and writes what it
// captures to standard output as a classic capture file (format 2.4, microsecond time
// stamps, little-endian), for the capture plug-in to read through a pipe.
// Kept small on purpose: no Qt, no plug-ins, no settings; the caller's environment is
// dropped before anything else happens, the adapter must be one the capture library lists
// and one that phone traffic crosses (AdapterPolicy.h), and the capabilities are given up as
// soon as the adapter is open.
// The filter (the plug-in's, given as FILTER and then as a line on standard input at each
// change) runs in the kernel: on a busy adapter only the traffic the plug-in decodes leaves
// it. A filter is compiled in a child process with a bound on its time (FilterCompiler.h), so
// SIGTERM ends the helper at any moment; a filter given at the start that takes longer is
// said, and the capture goes on without it (a change that takes longer leaves the filter
// before it in place). While it captures, the helper says on standard error how many packets
// the kernel dropped, whenever that count grows ("kernel dropped N packets").
// The kernel packs frames into the blocks of the helper's own ring (PacketRing.h) as they
// come, each block taking as many as fit, and hands a block over when it is full or kBlockMs
// after it began (a block may wait up to twice that). Its blocks are small, so that one
// handed over half empty wastes little: a helper held up beside bursty traffic keeps as many
// frames as tcpdump's ring of the kernel buffer's size, whose blocks wait a second; a few
// more blocks than that size (PacketRing::BlocksFor) keep as many beside steady traffic too,
// whatever the frames' size. The helper reads
// what the kernel has handed over, at most every kBatchMs, so that a busy adapter costs a
// wake-up and a write per batch, not per frame.
// The helper drains the ring whether or not the plug-in reads: what the pipe does not take at
// once waits in the helper's own backlog (up to kBacklogBytes), so that a reader that gets
// little processor time for a moment costs the ring nothing, as a capture to a file (tcpdump)
// does not. Only a backlog that is full leaves frames in the ring.
// SIGUSR1 asks for everything the adapter has received by then: the helper reads until it has
// read (or the kernel has dropped) every frame the kernel had counted at the ask, writes it
// and then says on standard error how many bytes its output holds up to there ("handed over
// N bytes"), so that the reader knows when it has read all of it.
// An adapter set down while it is captured ends the capture once it has stayed down for a
// moment (LinkWatch.h), after everything it received before is written.
// Exit: 0 when the reader went away or on SIGTERM/SIGINT, 1 when the adapter cannot be
// captured or the capture fails (the reason on standard error), 2 on a usage error, 3 when
// the adapter was set down (the reason on standard error too).
// zyr-capture --compile-filter ... only compiles a filter (CompileOnly, for the plug-in).
// Before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <pcap/pcap.h>

#include "AdapterPolicy.h"
#include "FilterCompiler.h"
#include "FilterInput.h"
#include "LinkWatch.h"
#include "PacketRing.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// The plug-in decodes frames of at most 1536 bytes (a VLAN-tagged frame of a 1500-byte
// packet), and drops one that was cut: a longer frame (a TCP segment an offload merged, a
// jumbo frame) takes no more of the ring than that.
constexpr int kSnapLength = 1536;
// How long the kernel fills a block of its ring before it hands it over (the capture's read
// time-out). Short, so that a frame reaches the plug-in within two of them and a hand-over
// waits no longer; long enough that a block of a paused reader holds 50 ms of the traffic:
// the ring (2253 blocks of 16 KiB) lasts 100 s of a quiet adapter and fills by size, as
// tcpdump's does, from some 1 000 frames a second (10 calls) up.
constexpr int kBlockMs = 50;
// A hand-over waits at most this long for the kernel's last block.
constexpr int kHandOverMs = 2 * kBlockMs + 50;
// A frame waits at most this long in the helper once the kernel has handed it over, one
// packet time of a call's audio: a busy adapter costs at most 50 wake-ups and writes a second.
constexpr int kBatchMs = 20;
// An idle adapter's wait: the reader's going away, the drop count and the adapter's flags
// are looked at this often.
constexpr int kIdleMs = 1000;
// The plug-in (capture_helper.h) knows an adapter set down by this exit status.
constexpr int kSetDownExit = 3;
constexpr size_t kFlushBytes = size_t(1) << 20;
// A buffer of output: a batch, and room for the records of the ring's last block read (they
// take no more room than the block: each frame's header in the ring is larger than its
// record's), so that a batch never outgrows its buffer and is never copied to a larger one.
constexpr size_t kBufferBytes = kFlushBytes + PacketRing::kBlockBytes;
// What waits for a slow reader: twice the kernel's buffer, some seconds of a busy adapter's
// filtered traffic. Taken only while the reader is behind, and given back once the reader has
// caught up: each buffer of it is memory of its own (kBatchMemory); a buffer written while the
// reader is still behind is kept for the batches still to come (the backlog's memory is not
// mapped and faulted in afresh for each), and once nothing waits, all but a few for the next
// batches are returned to the system.
constexpr size_t kBacklogBytes = size_t(64) << 20;
constexpr size_t kSpareBatches = 4;
// A buffer this large or larger is memory mapped for itself, and unmapped when freed: the
// allocator's own threshold would grow with the first one freed and then keep every later one
// in its heap, which it seldom gives back.
constexpr size_t kBatchMemory = size_t(128) << 10;
// The kernel's capture buffer (libpcap's default is 2 MiB). The plug-in's reader falls behind
// for moments (a burst of call set-ups, a busy core, the pipe's hand-over), and the buffer
// must hold the adapter's traffic meanwhile: 32 MiB is a quarter of a second of a gigabit
// link at line rate, or some 100 000 frames of the traffic the filter lets through (with the
// ring's per-frame overhead), several seconds of 160 calls' audio and signalling. Fixed
// kernel memory per open adapter, and at most two are open.
constexpr int kKernelBuffer = 32 << 20;

// The capture's output and the frames read so far.
struct Batch
{
    std::vector<uint8_t> out;
    uint64_t frames = 0;
    bool due = false; // the last read ended with a batch due to go out, not with the ring empty
};

// Output the reader has not taken yet, in the order it was read: whole batches, the first
// partly written. The ring is read straight into the last batch while it has room (a reader
// that is behind costs one copy of each frame, not two).
struct Backlog
{
    std::deque<std::vector<uint8_t>> batches;
    std::vector<std::vector<uint8_t>> spare;
    size_t sent = 0; // of the first batch
    size_t bytes = 0;
    uint64_t queued = 0; // all the output so far, written or waiting

    bool Full() const { return bytes >= kBacklogBytes; }
    // Where the ring is read next: the last batch waiting while it has room for a block's
    // records, else `out`. However small the batches a slow reader leaves behind, the
    // backlog's memory is what it holds, in buffers of kBufferBytes.
    std::vector<uint8_t>& Tail(std::vector<uint8_t>& out)
    {
        const bool room = !batches.empty() && out.empty() &&
                          batches.back().capacity() - batches.back().size() >= PacketRing::kBlockBytes;
        return room ? batches.back() : out;
    }
    // `added` bytes were read into the last batch (Tail).
    void Grew(size_t added)
    {
        bytes += added;
        queued += added;
    }
    // Queues `out` and leaves an empty buffer with room for a batch in its place. A batch
    // that fits joins the last one waiting.
    void Add(std::vector<uint8_t>& out)
    {
        if (out.empty())
            return;
        bytes += out.size();
        queued += out.size();
        if (!batches.empty() && batches.back().capacity() - batches.back().size() >= out.size()) {
            batches.back().insert(batches.back().end(), out.begin(), out.end());
            out.clear();
            return;
        }
        batches.push_back(std::move(out));
        if (spare.empty()) {
            out = {};
            out.reserve(kBufferBytes);
        } else {
            out = std::move(spare.back());
            spare.pop_back();
        }
    }
    // The first batch is written: its buffer is kept for a later batch while the reader is
    // behind, and once it has caught up, all but a few are given back.
    void Written()
    {
        spare.push_back(std::move(batches.front()));
        spare.back().clear();
        batches.pop_front();
        sent = 0;
        if (batches.empty() && spare.size() > kSpareBatches)
            spare.resize(kSpareBatches);
    }
};

// A hand-over asked for: done once every frame the kernel had counted at the ask (as read or
// as dropped) is in the output, or at its deadline.
struct HandOver
{
    bool pending = false;
    uint64_t counted = 0;
    int64_t deadline = 0;
};

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_handOver = 0;

void OnStop(int)
{
    g_stop = 1;
}

void OnHandOver(int)
{
    g_handOver = 1;
}

// SIGUSR1 is blocked except while the helper waits (ppoll): an ask that comes between a
// look at the flag and the wait ends the wait instead of waiting for the next frame.
sigset_t HandOverBlocked()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Nothing of the caller's reaches the capture: no environment, no descriptor beyond the
// three standard ones, default signal handling, nothing blocked.
void StartClean()
{
    clearenv();
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction stop = {};
    stop.sa_handler = OnStop; // no SA_RESTART: a blocked write returns at once
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction handOver = {};
    handOver.sa_handler = OnHandOver;
    sigaction(SIGUSR1, &handOver, nullptr);
    const sigset_t blocked = HandOverBlocked();
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGPIPE, SIG_IGN); // a reader that went away is seen as EPIPE
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// The open adapter keeps working without them.
bool DropCapabilities()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return syscall(SYS_capset, &header, data) == 0;
}

bool Listed(const char* name)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, error) != 0)
        return false;
    bool found = false;
    for (pcap_if_t* d = all; d && !found; d = d->next)
        found = d->name && strcmp(d->name, name) == 0;
    pcap_freealldevs(all);
    return found;
}

// The adapter's flags, hardware type and driver, as far as the system tells them.
AdapterPolicy::Facts AdapterFacts(const char* name)
{
    AdapterPolicy::Facts facts;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return facts;
    ifreq request = {};
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0)
        facts.flags = static_cast<unsigned short>(request.ifr_flags);
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0)
        facts.hardwareType = request.ifr_hwaddr.sa_family;
    ethtool_drvinfo info = {};
    info.cmd = ETHTOOL_GDRVINFO;
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(fd, SIOCETHTOOL, &request) == 0)
        facts.driver.assign(info.driver, strnlen(info.driver, sizeof info.driver));
    close(fd);
    return facts;
}

// Writes what the pipe takes now; false when the reader went away or the write failed.
bool WriteReady(Backlog& backlog)
{
    while (!backlog.batches.empty()) {
        const std::vector<uint8_t>& first = backlog.batches.front();
        const ssize_t n = write(1, first.data() + backlog.sent, first.size() - backlog.sent);
        if (n < 0 && errno == EINTR && !g_stop)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false;
        backlog.sent += static_cast<size_t>(n);
        backlog.bytes -= static_cast<size_t>(n);
        if (backlog.sent == first.size())
            backlog.Written();
    }
    return true;
}

// A pipe or socket to the reader is written without waiting, so that the ring is drained
// meanwhile; any other output (a file, a terminal) is left as it is.
void WriteWithoutWaiting()
{
    struct stat st = {};
    if (fstat(1, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
}

void Append(std::vector<uint8_t>& out, const PacketRing::Frame& frame)
{
    uint8_t head[16];
    const uint32_t fields[4] = {frame.seconds, frame.microseconds, frame.Captured(), frame.length};
    for (int i = 0; i < 16; ++i)
        head[i] = static_cast<uint8_t>(fields[i / 4] >> (8 * (i % 4)));
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), frame.prefix, frame.prefix + frame.prefixSize);
    out.insert(out.end(), frame.data, frame.data + frame.dataSize);
}

// Reads what the ring has handed over, into the backlog's last batch while it has room and
// else into the batch's buffer, until a batch is due to go out (kFlushBytes or more read, or
// the last batch full; the rest is read next); the frames taken from the ring, or -1 when the
// capture failed.
int ReadRing(PacketRing& ring, Batch& batch, Backlog& backlog)
{
    std::vector<uint8_t>& into = backlog.Tail(batch.out);
    const size_t before = into.size();
    const auto due = [&into, before] {
        return into.size() - before >= kFlushBytes || into.capacity() - into.size() < PacketRing::kBlockBytes;
    };
    const int r = ring.Read([&into](const PacketRing::Frame& frame) { Append(into, frame); },
                            [&due] { return g_stop || due(); });
    batch.due = due();
    if (&into != &batch.out)
        backlog.Grew(into.size() - before);
    if (r > 0)
        batch.frames += static_cast<uint64_t>(r);
    return r;
}

// The reader closed its end of the pipe (seen on an idle adapter, where no write fails).
bool ReaderGone()
{
    pollfd p = {1, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP));
}

// Kernel drops are said on standard error as they grow, at most once a second; the plug-in
// reads them while it captures. Only when the pipe has room: a reader that does not look
// meanwhile must not stop the capture (the count is a total, the next line catches up).
void NoteDrops(PacketRing& ring, uint64_t& said, timespec& last)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec == last.tv_sec)
        return;
    last = now;
    uint64_t received = 0, dropped = 0;
    ring.Counts(received, dropped);
    if (dropped <= said)
        return;
    pollfd p = {2, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT))
        return;
    fprintf(stderr, "kernel dropped %llu packets\n", static_cast<unsigned long long>(dropped));
    fflush(stderr);
    said = dropped;
}

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Packets and filter lines, whichever comes first, room in the pipe for a backlog, and the
// asks to hand over or stop (which end the wait). Until `nextRead` (a batch's gathering
// time) only filter lines and room end it; a pending hand-over waits for packets until its
// deadline. A full pipe is never waited for alone: the ring is read meanwhile, into the
// backlog, as the kernel hands it over (the kernel's ring is the capture's scarcest room). A
// full backlog reads no packets until the reader takes some.
void WaitForWork(pcap_t* handle, PacketRing& ring, FilterInput& filters, int64_t nextRead,
                 const HandOver& handOver, const Backlog& backlog, const LinkWatch& link)
{
    const int64_t now = NowMs();
    const int64_t gather = handOver.pending ? 0 : nextRead - now;
    pollfd p[3];
    nfds_t count = 0;
    p[count++] = {filters.fd(), POLLIN, 0};
    if (!backlog.batches.empty())
        p[count++] = {1, POLLOUT, 0};
    if (gather <= 0 && !backlog.Full())
        p[count++] = {ring.fd(), POLLIN, 0};
    int64_t waitMs = gather > 0         ? gather
                     : handOver.pending ? std::max<int64_t>(0, handOver.deadline - now)
                                        : kIdleMs;
    waitMs = std::min(waitMs, link.WaitMs(now));
    const timespec wait = {static_cast<time_t>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000000};
    sigset_t open;
    sigprocmask(SIG_SETMASK, nullptr, &open);
    sigdelset(&open, SIGUSR1);
    if (ppoll(p, count, &wait, &open) > 0 && p[0].revents)
        filters.Serve(handle, ring);
}

// What the output holds up to the end of the hand-over: once the reader has read that far, it
// has every frame the adapter had received at the ask.
void SayHandedOver(uint64_t written)
{
    fprintf(stderr, "handed over %llu bytes\n", static_cast<unsigned long long>(written));
    fflush(stderr);
}

// Whether the output holds every frame the kernel had counted at the ask (the hand-over is due).
bool HandedOverAll(PacketRing& ring, const Batch& batch, const HandOver& handOver)
{
    uint64_t received = 0, dropped = 0;
    ring.Counts(received, dropped);
    return batch.frames + dropped >= handOver.counted || NowMs() >= handOver.deadline;
}

// What the helper holds goes to the reader before it ends, however slowly the reader takes
// it; false when the reader went away or the helper was asked to stop meanwhile.
bool WriteAll(Backlog& backlog, Batch& batch)
{
    backlog.Add(batch.out);
    while (!g_stop && !backlog.batches.empty()) {
        if (!WriteReady(backlog))
            return false; // the reader went away
        pollfd p = {1, POLLOUT, 0};
        if (!backlog.batches.empty())
            poll(&p, 1, kIdleMs);
    }
    return !g_stop;
}

// The adapter stayed down: what the ring still holds and the backlog go to the reader before
// the helper ends, so that a call's frames up to the outage all reach the plug-in.
int TakenDown(PacketRing& ring, const char* name, Batch& batch, Backlog& backlog)
{
    while (!g_stop && !backlog.Full() && ReadRing(ring, batch, backlog) > 0)
        backlog.Add(batch.out);
    if (!WriteAll(backlog, batch))
        return 0;
    fprintf(stderr, "capture on '%s' ended: the adapter was set down (down for %lld ms)\n", name,
            static_cast<long long>(LinkWatch::kGraceMs));
    return kSetDownExit;
}

// The capture failed (the adapter went away): the frames it received before still reach the
// reader, as at an adapter set down. The kernel hands over the block it was filling within
// two block times.
int Failed(PacketRing& ring, const char* name, Batch& batch, Backlog& backlog)
{
    for (const int64_t until = NowMs() + kHandOverMs; !g_stop && !backlog.Full() && NowMs() < until;) {
        pollfd p = {ring.fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<int64_t>(0, until - NowMs())));
        if (ReadRing(ring, batch, backlog) > 0)
            backlog.Add(batch.out);
    }
    if (!WriteAll(backlog, batch))
        return 0;
    fprintf(stderr, "capture on '%s' failed: %s\n", name, ring.error().c_str());
    return 1;
}

int Capture(pcap_t* handle, PacketRing& ring, const char* name, FilterInput& filters)
{
    Batch batch;
    std::vector<uint8_t>& out = batch.out;
    out.reserve(kBufferBytes);
    Put32(out, 0xA1B2C3D4);
    Put16(out, 2);
    Put16(out, 4);
    Put32(out, 0); // time zone
    Put32(out, 0); // time stamp accuracy
    Put32(out, kSnapLength);
    Put32(out, AdapterPolicy::FileLinkType(pcap_datalink(handle)));
    uint64_t dropped = 0;
    timespec noted = {};
    Backlog backlog;
    int64_t nextRead = 0;
    HandOver handOver;
    LinkWatch link(LinkWatch::ForAdapter(name));
    for (;;) {
        backlog.Add(out);
        if (!WriteReady(backlog))
            return 0; // the reader went away
        if (handOver.pending && HandedOverAll(ring, batch, handOver)) {
            SayHandedOver(backlog.queued);
            handOver.pending = false;
        }
        if (g_stop || ReaderGone())
            return 0;
        if (link.StayedDown(NowMs()))
            return TakenDown(ring, name, batch, backlog);
        NoteDrops(ring, dropped, noted);
        if (g_handOver) {
            // Counted at the ask: every frame the adapter received by then is read before the
            // answer. A second ask meanwhile moves the mark on; one answer serves both.
            g_handOver = 0;
            uint64_t counted = 0, ignored = 0;
            ring.Counts(counted, ignored);
            handOver = {true, counted, NowMs() + kHandOverMs};
        } else {
            WaitForWork(handle, ring, filters, nextRead, handOver, backlog, link);
        }
        if (g_stop)
            return 0;
        if (backlog.Full())
            continue; // the ring holds the frames until the reader takes some
        const int r = ReadRing(ring, batch, backlog);
        if (g_stop)
            return 0;
        if (r < 0)
            return Failed(ring, name, batch, backlog);
        // A full buffer goes out and the rest is read next, without a batch's wait.
        if (r > 0 && !batch.due)
            nextRead = NowMs() + kBatchMs;
    }
}

using Handle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

// The adapter as the capture library opens it (promiscuous, with its link type, its errors
// and warnings), for the ring beside it and to compile filters for: it takes no frame itself.
// Null with the reason in `error`; a warning beside a handle is in `error` too.
Handle Open(const char* name, std::string& error)
{
    char text[PCAP_ERRBUF_SIZE] = {};
    Handle handle(pcap_create(name, text), pcap_close);
    if (!handle) {
        error = text;
        return handle;
    }
    pcap_set_snaplen(handle.get(), kSnapLength);
    pcap_set_promisc(handle.get(), 1);
    pcap_set_buffer_size(handle.get(), 1); // its ring's least
    const int r = pcap_activate(handle.get());
    if (r != 0) {
        const char* said = pcap_geterr(handle.get());
        error = said && *said ? said : pcap_statustostr(r);
    }
    if (r < 0)
        return {nullptr, pcap_close};
    bpf_insn none = BPF_STMT(BPF_RET | BPF_K, 0);
    bpf_program nothing = {1, &none};
    if (pcap_setfilter(handle.get(), &nothing) != 0) {
        error = pcap_geterr(handle.get());
        return {nullptr, pcap_close};
    }
    return handle;
}

// The helper's ring on the adapter, as large as its traffic's bursts need.
bool OpenRing(PacketRing& ring, pcap_t* handle, const char* name)
{
    if (ring.Open(name, pcap_datalink(handle), kSnapLength, kKernelBuffer, kBlockMs))
        return true;
    fprintf(stderr, "cannot capture on '%s': %s\n", name, ring.error().c_str());
    return false;
}

// Compiled and installed before the first packet is read; false when the helper is to end
// (the reason said, or SIGTERM came meanwhile). A filter too slow to compile is said and the
// capture goes on without it: every frame reaches the reader, which filters them itself, and
// no call is lost to a filter the machine could not compile in time (the reader would
// otherwise start the helper again and again, never capturing).
bool InstallFilter(pcap_t* handle, PacketRing& ring, const char* name, const char* text,
                   FilterCompiler& compiler, int& code)
{
    bpf_program program = {};
    std::string why;
    if (!compiler.Compile(handle, text, program, why)) {
        code = compiler.stopped() ? 0 : 1;
        if (compiler.tooSlow() && !compiler.stopped()) {
            fprintf(stderr, "capture on '%s': the filter is %s; the capture goes on without it\n", name,
                    why.c_str());
            fflush(stderr);
            return true;
        }
        if (!compiler.stopped())
            fprintf(stderr, "cannot capture on '%s': filter: %s\n", name, why.c_str());
        return false;
    }
    const bool set = ring.SetFilter(program);
    pcap_freecode(&program);
    if (!set) {
        fprintf(stderr, "cannot capture on '%s': filter: %s\n", name, ring.error().c_str());
        code = 1;
        return false;
    }
    return true;
}

// zyr-capture --compile-filter LINKTYPE SNAPLENGTH PARENT: compiles the filter text read on
// standard input for a handle of no adapter and answers on standard output
// (FilterCompiler::Answer); the plug-in compiles here, in a process of no threads but its
// own. It ends with PARENT, and holds no capability, no environment and no descriptor beyond
// the standard ones.
int CompileOnly(char** argv)
{
    constexpr size_t kMaxCompiledText = size_t(1) << 20; // far more than the plug-in gives
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(strtol(argv[4], nullptr, 10)))
        return 1; // the parent ended before its death could be heeded
    DropCapabilities();
    clearenv();
    ::close_range(3, ~0U, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const rlim_t held = FilterCompiler::AddressSpace();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxCompiledText)
            return 1;
    }
    pcap_t* handle = pcap_open_dead(atoi(argv[2]), atoi(argv[3]));
    if (!handle)
        return 1;
    FilterCompiler::Answer(1, handle, text, {&pcap_compile, &pcap_geterr, &pcap_freecode}, held);
    pcap_close(handle);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], FilterCompiler::kCompileOnly) == 0)
        return CompileOnly(argv);
    StartClean();
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBatchMemory));
    if (argc < 2 || argc > 3 || !*argv[1]) {
        fprintf(stderr, "usage: zyr-capture ADAPTER [FILTER]\n");
        return 2;
    }
    const char* name = argv[1];
    const std::string refused = AdapterPolicy::RefusedName(name);
    if (!refused.empty()) {
        fprintf(stderr, "cannot capture on '%s': %s\n", name, refused.c_str());
        return 1;
    }
    if (!Listed(name)) {
        fprintf(stderr, "cannot capture on '%s': no such adapter\n", name);
        return 1;
    }
    const std::string kind = AdapterPolicy::RefusedKind(name, AdapterFacts(name));
    if (!kind.empty()) {
        fprintf(stderr, "cannot capture on '%s': %s\n", name, kind.c_str());
        return 1;
    }
    std::string error;
    const Handle handle = Open(name, error);
    if (!handle) {
        fprintf(stderr, "cannot capture on '%s': %s\n", name, error.c_str());
        return 1;
    }
    const std::string foreign = AdapterPolicy::RefusedLinkType(pcap_datalink(handle.get()));
    if (!foreign.empty()) {
        fprintf(stderr, "cannot capture on '%s': %s\n", name, foreign.c_str());
        return 1;
    }
    if (!error.empty())
        fprintf(stderr, "capture on '%s': %s\n", name, error.c_str()); // a warning; the capture goes on
    PacketRing ring;
    if (!OpenRing(ring, handle.get(), name))
        return 1;
    DropCapabilities();
    FilterCompiler compiler({&pcap_compile, &pcap_geterr, &pcap_freecode}, [] { return g_stop != 0; });
    int code = 0;
    if (argc == 3 && !InstallFilter(handle.get(), ring, name, argv[2], compiler, code))
        return code;
    if (!ring.Start()) {
        fprintf(stderr, "cannot capture on '%s': %s\n", name, ring.error().c_str());
        return 1;
    }
    FilterInput filters(0, compiler, [name](const std::string& why) {
        fprintf(stderr, "capture on '%s': filter refused, the previous one stays: %s\n", name, why.c_str());
        fflush(stderr);
    });
    WriteWithoutWaiting();
    return Capture(handle.get(), ring, name, filters);
}
