#!/usr/bin/env python3
"""Reads a mail message with Python's own email package and writes what it holds:
OUT/subject, OUT/body (the text part) and OUT/attachment-N with the decoded bytes of the
N-th attachment, plus OUT/names (one attachment file name a line). Exits 1 when the
message has defects."""
import email
import email.policy
import os
import sys

message_path, out = sys.argv[1], sys.argv[2]
with open(message_path, "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
if message.defects:
    sys.exit("defects: %r" % message.defects)
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "subject"), "w") as f:
    f.write(str(message["subject"]))
with open(os.path.join(out, "body"), "w", newline="") as f:
    f.write(message.get_body(preferencelist=("plain",)).get_content())
names = []
for n, part in enumerate(message.iter_attachments()):
    if part.defects:
        sys.exit("attachment defects: %r" % part.defects)
    names.append("%s %s" % (part.get_content_type(), part.get_filename()))
    with open(os.path.join(out, "attachment-%d" % n), "wb") as f:
        f.write(part.get_payload(decode=True))
with open(os.path.join(out, "names"), "w") as f:
    f.write("".join(n + "\n" for n in names))
