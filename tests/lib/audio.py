#!/usr/bin/env python3
"""What the host tests hear in the 16-bit WAV files the JACK recorder (jack_rec) makes.

    audio.py silent <wav>
        nothing at all on any channel (before any note)
    audio.py sound <wav>
        at least 0.8 s of sound, within the output limit, the same on both channels
    audio.py levels <wav> <from> <to> [<from> <to>...]
        prints the RMS of the first channel between each pair of times (seconds)
    audio.py pitch <wav> <from> <to>
        prints the median pitch (Hz, aubiopitch) of the first channel between two
        times, 0 where none is found

silent and sound print what they found and exit 1 on a fault."""

import array
import math
import subprocess
import sys
import wave


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read(path):
    """The rate and the channels of a 16-bit WAV file."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            fail("%s: expected 16-bit samples" % path)
        count = w.getnchannels()
        data = array.array("h", w.readframes(w.getnframes()))
        return w.getframerate(), [data[c::count] for c in range(count)]


def stereo(path):
    rate, channels = read(path)
    if len(channels) != 2:
        fail("%s: expected stereo" % path)
    return rate, channels[0], channels[1]


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / max(1, len(samples))) / 32768.0


def silent(path):
    _, left, right = stereo(path)
    level = max(rms(left), rms(right))
    print("%s: %d frames, RMS %.6f" % (path, len(left), level))
    if len(left) == 0 or level > 1e-4:
        fail("expected silence before any note")
    print("PASS: silent")


def sound(path):
    rate, left, right = stereo(path)
    # The recorder connects its two inputs one after the other: the first block
    # of one channel may be missing. Judge from 0.1 s on.
    skip = rate // 10
    left, right = left[skip:], right[skip:]
    peak = max(max(abs(x) for x in left), max(abs(x) for x in right)) / 32768.0 if left else 0.0
    level = rms(left)
    differ = sum(1 for a, b in zip(left, right) if a != b)
    print("%s: %.2f s, RMS %.4f (%.1f dBFS), peak %.3f, %d frames differ between channels"
          % (path, len(left) / rate, level, 20 * math.log10(max(level, 1e-9)), peak, differ))
    if len(left) < rate * 8 // 10:
        fail("less than a second was recorded")
    if level < 0.003:
        fail("no sound")
    if peak > 0.99:
        fail("the output limit is 0.98")
    if differ:
        fail("both channels carry the same signal")
    print("PASS: sound, the same on both channels")


def levels(path, *times):
    rate, channels = read(path)
    first = channels[0]
    bounds = [float(t) for t in times]
    print(" ".join("%.5f" % rms(first[int(a * rate):int(b * rate)]) for a, b in zip(bounds[0::2], bounds[1::2])))


def pitch(path, start, end):
    """aubiopitch's estimates above 100 Hz inside the stretch; their median."""
    out = subprocess.run(["aubiopitch", "-i", path, "-u", "Hz"], capture_output=True, text=True).stdout
    found = sorted(f for t, f in (map(float, line.split()[:2]) for line in out.splitlines() if len(line.split()) >= 2)
                   if float(start) < t < float(end) and f > 100)
    print(found[(len(found) - 1) // 2] if found else 0)


if __name__ == "__main__":
    commands = {"silent": silent, "sound": sound, "levels": levels, "pitch": pitch}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    commands[sys.argv[1]](*sys.argv[2:])
