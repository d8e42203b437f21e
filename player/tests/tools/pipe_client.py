#!/usr/bin/env python3
"""An independent client of the player's open-recording pipe (Unix-domain stream socket,
frames {int32 code, uint16 length, data} little-endian). Each command checks the server's
answers and exits 0 when they are right, 1 with a message when not.

  pipe_client.py answers SOCKET EXISTING MISSING   opened / not found / default replies
  pipe_client.py malformed SOCKET EXISTING         bad frames end only their connection
  pipe_client.py refused SOCKET EXISTING           this user gets no answer at all
"""
import socket
import struct
import sys

OPENED = 0x10000002
DEFAULT = 0x10000000


def frame(code, data=b""):
    return struct.pack("<iH", code, len(data)) + data


def open_request(path, size=260):
    raw = path.encode() if isinstance(path, str) else path
    return frame(2, raw + b"\0" * (size - len(raw)))


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    return s


def read_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(out), n))
        out += chunk
    return out


def reply(s):
    code, length = struct.unpack("<iH", read_exact(s, 6))
    return code, read_exact(s, length)


def expect(what, got, wanted):
    if got != wanted:
        sys.exit("%s: got %r, wanted %r" % (what, got, wanted))


def closed_without_reply(s):
    try:
        data = s.recv(64)
    except ConnectionResetError:
        return True
    return data == b""


def answers(sock, existing, missing):
    s = connect(sock)
    s.sendall(open_request(existing))
    expect("existing file", reply(s), (OPENED, b""))
    # A missing file after a success, twice: its own empty reply each time.
    for i in range(2):
        s.sendall(open_request(missing))
        expect("missing file #%d" % (i + 1), reply(s), (0, b""))
    s.sendall(frame(2))
    expect("open request without data", reply(s), (0, b""))
    for code in (0x00010002, 3, 0, -1):
        s.sendall(frame(code, b"xyz"))
        expect("code 0x%08x" % (code & 0xFFFFFFFF), reply(s), (DEFAULT, struct.pack("<i", code)))
    # Two requests in one write, and one request split over two writes.
    s.sendall(open_request(existing) + open_request(missing))
    expect("first of two", reply(s), (OPENED, b""))
    expect("second of two", reply(s), (0, b""))
    whole = open_request(existing)
    s.sendall(whole[:4])
    s.sendall(whole[4:])
    expect("split request", reply(s), (OPENED, b""))
    # Two clients at once, each with its own answers.
    t = connect(sock)
    t.sendall(open_request(missing))
    s.sendall(open_request(existing))
    expect("second client", reply(t), (0, b""))
    expect("first client", reply(s), (OPENED, b""))
    t.close()
    s.close()


def malformed(sock, existing):
    cases = [
        ("header longer than a request may be", frame(2, b"")[:4] + struct.pack("<H", 0xFFFF) + b"\0" * 100),
        ("frame cut short", open_request(existing)[:100]),
        ("header cut short", b"\x02\x00"),
    ]
    for name, data in cases:
        s = connect(sock)
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        if not closed_without_reply(s):
            sys.exit("%s: the server answered" % name)
        s.close()
    # A path without its terminating zero, or too long, names nothing.
    s = connect(sock)
    s.sendall(frame(2, existing.encode()))
    expect("path without zero", reply(s), (0, b""))
    s.sendall(open_request(existing, 300))
    expect("path area of 300 bytes", reply(s), (0, b""))
    s.close()
    s = connect(sock)
    s.sendall(open_request(existing))
    expect("after the bad frames", reply(s), (OPENED, b""))
    s.close()


def refused(sock, existing):
    s = connect(sock)
    try:
        s.sendall(open_request(existing))
    except (BrokenPipeError, ConnectionResetError):
        return  # closed before the request was even taken
    if not closed_without_reply(s):
        sys.exit("another user was answered")


def main():
    command, sock = sys.argv[1], sys.argv[2]
    if command == "answers":
        answers(sock, sys.argv[3], sys.argv[4])
    elif command == "malformed":
        malformed(sock, sys.argv[3])
    elif command == "refused":
        refused(sock, sys.argv[3])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
