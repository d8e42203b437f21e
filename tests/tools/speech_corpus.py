#!/usr/bin/env python3
"""Writes minutes of synthetic speech as 8-kHz A-law, the audio a phone's line carries, for
measuring how often a key detector hears keys in talk (talk-off).

    python3 speech_corpus.py OUT.al MINUTES

espeak-ng reads a set of everyday sentences in turn with several voices (male and female
variants of British and American English and of a few other accents) at several speeds and
pitches; sox turns each piece into A-law at 8000 Hz. The same arguments give the same file.
"""

import os
import subprocess
import sys
import tempfile

VOICES = ["en-gb", "en-us+f3", "en-us+m3", "en-gb-scotland+f2", "en+f4", "en-029+m5", "en-gb-x-rp+f1",
          "en-us+m7"]
SPEEDS = [150, 175, 200, 130]
PITCHES = [35, 50, 65, 80]

SENTENCES = [
    "Good morning, thank you for calling the front desk, how can I help you today?",
    "Your table for four is ready at nine thirty, please come to the entrance on the left.",
    "I would like to change my booking from Tuesday the fourth to Friday the seventh, if possible.",
    "Could you please spell the last name for me, one letter at a time?",
    "The delivery left the warehouse this morning and should arrive between two and five.",
    "We have the blue one in stock, but the larger size will take another week or so.",
    "Please hold the line while I transfer you to the accounts department.",
    "My number is oh one six three, four nine eight, seven two two five.",
    "She sells sea shells by the sea shore, and the shells she sells are surely sea shells.",
    "Well, I think that is everything for now, have a lovely weekend and goodbye.",
    "Hmm, let me just check that for you, it might take a minute, the system is a little slow.",
    "Yes, yes, that is right, the meeting moved to the third floor, room eleven.",
    "The quick brown fox jumps over the lazy dog, again and again, all afternoon.",
    "Ring me back on extension two one five if anything changes, I am here until six.",
    "Singing, whistling and humming along to the radio is what he does every single morning.",
    "Ooh, aah, oh really? That is wonderful news, congratulations to the whole family!",
]


def piece(text, voice, speed, pitch, out_path):
    wav = subprocess.run(["espeak-ng", "--stdout", "-v", voice, "-s", str(speed), "-p", str(pitch), text],
                         check=True, capture_output=True).stdout
    subprocess.run(["sox", "-V1", "-t", "wav", "-", "-r", "8000", "-c", "1", "-e", "a-law", "-t", "al", out_path],
                   input=wav, check=True)


def main():
    out, minutes = sys.argv[1], float(sys.argv[2])
    wanted = int(minutes * 60 * 8000)
    written = 0
    turn = 0
    with open(out, "wb") as sink, tempfile.TemporaryDirectory() as tmp:
        part = os.path.join(tmp, "part.al")
        while written < wanted:
            voice = VOICES[turn % len(VOICES)]
            speed = SPEEDS[(turn // len(VOICES)) % len(SPEEDS)]
            pitch = PITCHES[(turn // 3) % len(PITCHES)]
            text = " ".join(SENTENCES[(turn + k) % len(SENTENCES)] for k in range(4))
            piece(text, voice, speed, pitch, part)
            with open(part, "rb") as f:
                data = f.read()
            sink.write(data)
            written += len(data)
            turn += 1
    print(f"{written / 8000 / 60:.1f} minutes, {turn} pieces")


if __name__ == "__main__":
    main()
