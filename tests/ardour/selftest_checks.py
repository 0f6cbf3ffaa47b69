#!/usr/bin/python3
"""Self-test of check_export.py on synthetic plucks with known faults: each case must pass or
fail as stated, so a checker that cannot fail (or always fails) is caught. Needs numpy only.
Exit status 0 when every case behaves; prints 'N passed, N failed'."""
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from wavio import write_float_wav  # noqa: E402

RATE, BPM = 48000, 120.0
NOTES = [(1.0 + 2 * i, 1.0, [40, 45, 50, 55, 59, 64, 69, 76][i % 8]) for i in range(16)]


def pluck(f0, n, rng, level):
    """A decaying harmonic tone at exactly f0 with random harmonic amplitudes, like a plucked string."""
    t = np.arange(n) / RATE
    y = np.zeros(n)
    for k in range(1, 16):
        if k * f0 > RATE / 2.5:
            break
        y += rng.uniform(0.3, 1.0) / k * np.sin(2 * np.pi * k * f0 * t + rng.uniform(0, 2 * np.pi)) * np.exp(-t * (2 + 1.5 * k))
    return level * y / np.max(np.abs(y))


def render(cents=None, shift_ms=None, octave=None, drop=None, seed=1, gain_db=None):
    """Stereo render of NOTES; cents/shift_ms/octave/drop: {note index: value} faults;
    gain_db(t) -> dB multiplies the output (t in seconds)."""
    rng = np.random.default_rng(seed)
    total = int((NOTES[-1][0] + 2) * 60 / BPM * RATE)
    out = np.zeros(total)
    for i, (beat, length, note) in enumerate(NOTES):
        f0 = 440.0 * 2 ** ((note - 69) / 12)
        if cents and i in cents:
            f0 *= 2 ** (cents[i] / 1200)
        if octave and i in octave:
            f0 *= 2.0
        start = int(round(beat * 60 / BPM * RATE))
        if shift_ms and i in shift_ms:
            start += int(round(shift_ms[i] * RATE / 1000))
        n = int(length * 60 / BPM * RATE)
        y = pluck(f0, n, rng, 0.1 * rng.uniform(0.85, 1.15))
        if drop and i in drop:
            y *= 0
        out[start:start + n] += y
    if gain_db is not None:
        out *= 10 ** (gain_db(np.arange(total) / RATE) / 20)
    return np.stack([out, out], axis=1)


def run(*args):
    r = subprocess.run([sys.executable, os.path.join(HERE, "check_export.py"), *args], capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    tmp = tempfile.mkdtemp(prefix="corvane_selftest_")
    notes = os.path.join(tmp, "notes.txt")
    with open(notes, "w") as f:
        for beat, length, note in NOTES:
            f.write(f"{beat} {length} {note}\n")

    def wav(name, x):
        p = os.path.join(tmp, name + ".wav")
        write_float_wav(p, RATE, x)
        return p

    cases = []
    good = wav("good", render())
    cases.append(("exact notes pass", ["notes", good, notes], 0))
    cases.append(("+0.6 cent passes", ["notes", wav("c06", render(cents={5: 0.6})), notes], 0))
    cases.append(("+1.5 cent fails", ["notes", wav("c15", render(cents={5: 1.5})), notes], 1))
    cases.append(("-1.5 cent on E2 fails", ["notes", wav("c15l", render(cents={0: -1.5})), notes], 1))
    cases.append(("octave up fails", ["notes", wav("oct", render(octave={3: True})), notes], 1))
    cases.append(("onset +0.5 ms passes", ["notes", wav("o05", render(shift_ms={2: 0.5})), notes], 0))
    cases.append(("onset +1.5 ms fails", ["notes", wav("o15", render(shift_ms={2: 1.5})), notes], 1))
    cases.append(("onset -1.5 ms fails", ["notes", wav("o15e", render(shift_ms={6: -1.5})), notes], 1))
    cases.append(("missing note fails", ["notes", wav("drop", render(drop={4: True})), notes], 1))
    lr = render()
    lr[100000, 1] += 1e-6
    cases.append(("L != R by one sample fails", ["notes", wav("lr", lr), notes], 1))
    cases.append(("silence fails", ["notes", wav("silent", render() * 0), notes], 1))

    quiet12 = wav("q12", render(gain_db=lambda t: -12.0 + 0 * t))
    cases.append(("-12 dB passes gain 12", ["gain", good, quiet12, notes, "--expect-db", "12"], 0))
    cases.append(("-11.3 dB fails gain 12", ["gain", good, wav("q113", render(gain_db=lambda t: -11.3 + 0 * t)), notes, "--expect-db", "12"], 1))
    cases.append(("other excitations, -12 dB passes", ["gain", good, wav("q12s", render(seed=7, gain_db=lambda t: -12.0 + 0 * t)), notes, "--expect-db", "12"], 0))
    cases.append(("same file fails gain 12", ["gain", good, good, notes, "--expect-db", "12"], 1))

    total = (NOTES[-1][0] + 2) * 60 / BPM
    ramp = wav("ramp", render(gain_db=lambda t: -24.0 * t / total))
    cases.append(("ramp 0..-24 passes", ["ramp", good, ramp, notes, "--start-db", "-9", "--end-db", "-33"], 0))
    cases.append(("ramp, other excitations, passes", ["ramp", good, wav("ramps", render(seed=5, gain_db=lambda t: -24.0 * t / total)), notes, "--start-db", "-9", "--end-db", "-33"], 0))
    cases.append(("no automation fails", ["ramp", good, good, notes, "--start-db", "-9", "--end-db", "-33"], 1))
    cases.append(("constant -12 dB fails ramp", ["ramp", good, quiet12, notes, "--start-db", "-9", "--end-db", "-33"], 1))
    cases.append(("ramp to -20 (not -24) fails", ["ramp", good, wav("ramp20", render(gain_db=lambda t: -20.0 * t / total)), notes, "--start-db", "-9", "--end-db", "-33"], 1))

    ok = bad = 0
    for name, args, want in cases:
        rc, out = run(*args)
        status = "ok" if rc == want else "WRONG"
        if rc == want:
            ok += 1
        else:
            bad += 1
        last = [l for l in out.splitlines() if l.startswith("FAIL") or "worst" in l or "difference" in l or "fitted" in l]
        print(f"{status:5} {name:36} rc={rc} want={want}  {last[0] if last else ''}")
    print(f"{ok} passed, {bad} failed")
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
