#!/usr/bin/python3
"""Checks on audio that Ardour exported from a session playing the Corvane instrument.

  check_export.py notes WAV NOTES_FILE [--bpm 120] [--pitch-tol-cents 1] [--onset-tol-ms 1]
      level not silent, L == R sample for sample, per note: pitch of the fundamental
      within the tolerance of 440 * 2**((n-69)/12), onset within the tolerance of its MIDI time.
  check_export.py gain LOUD.wav QUIET.wav NOTES_FILE --expect-db 12 [--tol-db 0.5] [--bpm 120]
      mean over the notes of (note peak in LOUD - same note's peak in QUIET) equals the expected dB.
  check_export.py ramp REF.wav AUTO.wav NOTES_FILE --start-db A --end-db B [--bpm 120] [--tol-db 0.5]
      AUTO - REF per note follows a linear dB ramp from 0 (t=0) to B-A (end of the file).
Each pluck's excitation is random, so level checks compare the same notes of two exports and
average over many notes.
Exit status 0 when every check passes, 1 otherwise. Needs numpy only.
"""
import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavio import read_float_wav  # noqa: E402


def read_notes(path):
    notes = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                beat, length, note = line.split()[:3]
                notes.append((float(beat), float(length), int(note)))
    if not notes:
        raise SystemExit(f"{path}: no notes")
    return notes


def db(x):
    return 20.0 * math.log10(max(x, 1e-30))


def rms(x):
    return float(np.sqrt(np.mean(np.square(x.astype(np.float64))))) if len(x) else 0.0


def yin_period(x, rate, fmin=30.0, fmax=2000.0, threshold=0.1):
    """Coarse period in samples (YIN cumulative-mean-normalised difference, parabolic refinement)."""
    x = x.astype(np.float64)
    n = len(x)
    max_lag = min(int(rate / fmin), n // 2)
    min_lag = max(2, int(rate / fmax))
    w = n - max_lag
    # d(tau) = sum_{t<w} (x[t] - x[t+tau])^2, with the cross term from an FFT correlation
    size = 1 << int(math.ceil(math.log2(n + w)))
    fx = np.fft.rfft(x, size)
    fw = np.fft.rfft(x[:w], size)
    cross = np.fft.irfft(fx * np.conj(fw), size)[: max_lag + 1]
    sq = np.concatenate(([0.0], np.cumsum(x * x)))
    energy0 = sq[w]
    energy_tau = sq[np.arange(max_lag + 1) + w] - sq[np.arange(max_lag + 1)]
    d = energy0 + energy_tau - 2.0 * cross
    d[0] = 0.0
    cum = np.cumsum(d[1:])
    cmnd = np.ones_like(d)
    cmnd[1:] = d[1:] * np.arange(1, max_lag + 1) / np.maximum(cum, 1e-30)
    tau = None
    for t in range(min_lag, max_lag):
        if cmnd[t] < threshold:
            while t + 1 < max_lag and cmnd[t + 1] < cmnd[t]:
                t += 1
            tau = t
            break
    if tau is None:
        tau = min_lag + int(np.argmin(cmnd[min_lag:max_lag]))
    a, b, c = cmnd[tau - 1], cmnd[tau], cmnd[tau + 1]
    den = a - 2 * b + c
    shift = 0.5 * (a - c) / den if den > 0 else 0.0
    return tau + shift, float(cmnd[tau])


def long_lag_period(x, p0):
    """Period from the correlation peak K periods away (K ~ 60 % of the segment), so that the
    sub-sample interpolation error is divided by K. Returns (period, peak correlation)."""
    x = x.astype(np.float64)
    n = len(x)
    k = max(1, int((n * 0.6) // p0))
    centre = int(round(k * p0))
    m = n - centre - 4
    a = x[:m]
    ea = float(np.dot(a, a))
    lags = list(range(centre - 3, centre + 4))
    vals = []
    for lag in lags:
        b = x[lag:lag + m]
        vals.append(float(np.dot(a, b)) / math.sqrt(max(ea * float(np.dot(b, b)), 1e-300)))
    i = min(max(int(np.argmax(vals)), 1), len(vals) - 2)
    y0, y1, y2 = vals[i - 1], vals[i], vals[i + 1]
    den = y0 - 2 * y1 + y2
    shift = 0.5 * (y0 - y2) / den if den < 0 else 0.0
    return (lags[i] + shift) / k, vals[i]


def refine_frequency(x, rate, f0, hop):
    """Fundamental frequency from the phase advance of the f0 component between two windows."""
    n = len(x) - hop
    if n < 1024:
        raise ValueError("segment too short for refinement")
    win = np.hanning(n)
    k = np.exp(-2j * np.pi * f0 * np.arange(n) / rate) * win
    x1 = np.dot(x[:n].astype(np.float64), k)
    x2 = np.dot(x[hop:hop + n].astype(np.float64), k)
    expected = 2 * np.pi * f0 * hop / rate
    dphi = np.angle(x2 / x1) - expected
    dphi = (dphi + np.pi) % (2 * np.pi) - np.pi
    return f0 + dphi * rate / (2 * np.pi * hop)


def find_onset(x, expected, rate, search_ms=20.0):
    """First sample near the expected onset that rises well above what precedes it."""
    lo = max(0, expected - int(search_ms * rate / 1000))
    hi = min(len(x), expected + int(search_ms * rate / 1000))
    pre = x[max(0, lo - int(0.05 * rate)):lo]
    note_peak = float(np.max(np.abs(x[expected:expected + int(0.1 * rate)]))) if expected < len(x) else 0.0
    floor = float(np.max(np.abs(pre))) if len(pre) else 0.0
    thr = max(10.0 * floor, 0.02 * note_peak, 1e-5)
    idx = np.nonzero(np.abs(x[lo:hi]) > thr)[0]
    return (lo + int(idx[0])) if len(idx) else None


def sample_of_beat(beat, bpm, rate):
    return int(round(beat * 60.0 / bpm * rate))


def cmd_notes(a):
    rate, x = read_float_wav(a.wav)
    notes = read_notes(a.notes)
    failures = []
    print(f"file {a.wav}: {x.shape[0]} frames, {x.shape[1]} channels, {rate} Hz")
    if x.shape[1] != 2:
        failures.append(f"expected 2 channels, got {x.shape[1]}")
    left, right = x[:, 0], x[:, -1]
    peak = float(np.max(np.abs(x)))
    level = db(rms(left))
    print(f"level: peak {db(peak):.2f} dBFS, rms {level:.2f} dBFS")
    if not np.all(np.isfinite(x)):
        failures.append("non-finite samples")
    if peak < 10 ** (-50 / 20):
        failures.append(f"silent: peak {db(peak):.1f} dBFS")
    if peak > 1.0:
        failures.append(f"clipping: peak {peak:.3f}")
    if x.shape[1] == 2:
        diff = float(np.max(np.abs(left - right)))
        same = bool(np.array_equal(left, right))
        print(f"L == R: {same} (max |L-R| {diff:.3g})")
        if not same:
            failures.append(f"L != R (max difference {diff:.3g})")
    print(f"{'note':>4} {'beat':>6} {'expect_smp':>10} {'onset_err_smp':>13} {'onset_err_ms':>12} "
          f"{'f_expect':>10} {'f_meas':>12} {'cents':>9} {'rms_dB':>7}")
    worst_cents, worst_ms = 0.0, 0.0
    levels = []
    for beat, length, note in notes:
        start = sample_of_beat(beat, a.bpm, rate)
        end = sample_of_beat(beat + length, a.bpm, rate)
        onset = find_onset(left, start, rate)
        f_exp = 440.0 * 2 ** ((note - 69) / 12)
        if onset is None:
            failures.append(f"note {note} at beat {beat}: no onset found near sample {start}")
            print(f"{note:>4} {beat:>6} {start:>10} {'none':>13}")
            continue
        err_smp = onset - start
        err_ms = 1000.0 * err_smp / rate
        seg_lo = start + int(0.1 * rate)
        seg_hi = min(end - int(0.02 * rate), start + int(0.45 * rate))
        seg = left[seg_lo:seg_hi]
        period, conf = yin_period(seg, rate)
        f_coarse = rate / period
        fine_period, corr = long_lag_period(seg, period)
        f_meas = rate / fine_period
        hop = len(seg) // 3
        f_partial = refine_frequency(seg, rate, f_coarse, hop)
        cents = 1200 * math.log2(f_meas / f_exp)
        seg_rms = db(rms(seg))
        worst_cents = max(worst_cents, abs(cents))
        worst_ms = max(worst_ms, abs(err_ms))
        print(f"{note:>4} {beat:>6} {start:>10} {err_smp:>13d} {err_ms:>12.3f} {f_exp:>10.4f} {f_meas:>12.5f} "
              f"{cents:>9.4f} {seg_rms:>7.2f}   (yin {f_coarse:.3f} Hz, corr {corr:.4f}, "
              f"fundamental partial {1200 * math.log2(f_partial / f_exp):+.3f} c)")
        if corr < 0.6:
            failures.append(f"note {note}: not periodic (correlation {corr:.3f} at the measured period)")
        if abs(cents) > a.pitch_tol_cents:
            failures.append(f"note {note}: pitch {f_meas:.4f} Hz is {cents:+.3f} cents off {f_exp:.4f} Hz")
        if abs(err_ms) > a.onset_tol_ms:
            failures.append(f"note {note}: onset {err_ms:+.3f} ms off its MIDI time")
        levels.append((note, beat, seg_rms))
    if levels:
        loudest = max(l for _, _, l in levels)
        for note, beat, l in levels:
            if l < -100 or l < loudest - 40:
                failures.append(f"note {note} at beat {beat}: sustain rms {l:.1f} dBFS, {loudest - l:.1f} dB below the loudest note (silent)")
    print(f"worst pitch error {worst_cents:.4f} cents, worst onset error {worst_ms:.3f} ms")
    return failures


def note_levels(x, rate, notes, bpm, window_s=0.05):
    """Per-note level in dB: peak |sample| over the first window_s after each MIDI onset (left)."""
    out = []
    for beat, _, _ in notes:
        s = sample_of_beat(beat, bpm, rate)
        seg = x[s:s + int(window_s * rate), 0]
        out.append(db(float(np.max(np.abs(seg)))) if len(seg) else -600.0)
    return np.array(out)


def paired(a, b, notes, bpm):
    r1, x1 = read_float_wav(a)
    r2, x2 = read_float_wav(b)
    if r1 != r2:
        raise SystemExit(f"sample rates differ: {r1} vs {r2}")
    l1, l2 = note_levels(x1, r1, notes, bpm), note_levels(x2, r2, notes, bpm)
    if np.min(l1) < -90 or np.min(l2) < -90:
        raise SystemExit(f"silent notes: {a} min {np.min(l1):.1f} dB, {b} min {np.min(l2):.1f} dB")
    return r1, min(len(x1), len(x2)), l1, l2


def cmd_gain(a):
    """LOUD minus QUIET, averaged over the notes (each pluck's excitation is random, so one
    note's level is only good to about +-1 dB; the mean over 48 notes to about +-0.1 dB)."""
    notes = read_notes(a.notes)
    _, _, l1, l2 = paired(a.loud, a.quiet, notes, a.bpm)
    d = l1 - l2
    mean, sd = float(np.mean(d)), float(np.std(d))
    print(f"{a.loud}: mean note peak {np.mean(l1):.3f} dBFS; {a.quiet}: {np.mean(l2):.3f} dBFS")
    print(f"difference {mean:.3f} dB over {len(d)} notes (per-note sd {sd:.2f} dB, "
          f"standard error {sd / math.sqrt(len(d)):.3f}); expected {a.expect_db:.3f} +- {a.tol_db}")
    if abs(mean - a.expect_db) > a.tol_db:
        return [f"level difference {mean:.3f} dB, expected {a.expect_db:.3f} +- {a.tol_db}"]
    return []


def cmd_ramp(a):
    """AUTO minus REF per note against a linear dB ramp from 0 (t=0) to end_db-start_db (end of
    REF). Checks the mean deviation and the deviation's trend over the span (least squares).
    Exports usually repeat the same pluck excitations, but not always (about 1 in 10 here): then
    each note carries about 0.8 dB of noise and the trend's tolerance widens to 4 standard
    errors (never below tol_db)."""
    notes = read_notes(a.notes)
    rate, total, l_ref, l_auto = paired(a.ref, a.auto, notes, a.bpm)
    t = np.array([(sample_of_beat(b, a.bpm, rate) + 0.025 * rate) / total for b, _, _ in notes])
    got = l_auto - l_ref
    want = (a.end_db - a.start_db) * t
    dev = got - want
    slope, icpt = np.polyfit(t - t.mean(), dev, 1)
    resid = dev - (icpt + slope * (t - t.mean()))
    n = len(t)
    se_mean = float(np.std(resid)) / math.sqrt(n)
    se_slope = float(np.std(resid)) / math.sqrt(n * float(np.var(t)))
    tol_slope = max(a.tol_db, 4 * se_slope)
    print(f"{n} notes: AUTO - REF goes from {got[0]:+.2f} dB (want {want[0]:+.2f}) to {got[-1]:+.2f} dB (want {want[-1]:+.2f})")
    print(f"fitted deviation from the ramp: mean {icpt:+.3f} dB (se {se_mean:.3f}), change over the span {slope:+.3f} dB "
          f"(se {se_slope:.3f}, tolerance {tol_slope:.2f}); per-note scatter {np.std(resid):.2f} dB, max |deviation| {np.max(np.abs(dev)):.2f} dB")
    failures = []
    if abs(icpt) > a.tol_db:
        failures.append(f"automated level is {icpt:+.3f} dB off the ramp on average (tolerance {a.tol_db})")
    if abs(slope) > tol_slope:
        failures.append(f"automated level changes {slope:+.3f} dB more than the ramp over the span (tolerance {tol_slope:.2f})")
    if np.std(resid) > 2.0:
        failures.append(f"per-note levels scatter {np.std(resid):.2f} dB around the ramp")
    return failures


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    n = sub.add_parser("notes")
    n.add_argument("wav")
    n.add_argument("notes")
    n.add_argument("--bpm", type=float, default=120.0)
    n.add_argument("--pitch-tol-cents", type=float, default=1.0)
    n.add_argument("--onset-tol-ms", type=float, default=1.0)
    g = sub.add_parser("gain")
    g.add_argument("loud")
    g.add_argument("quiet")
    g.add_argument("notes")
    g.add_argument("--expect-db", type=float, required=True)
    g.add_argument("--tol-db", type=float, default=0.5)
    g.add_argument("--bpm", type=float, default=120.0)
    r = sub.add_parser("ramp")
    r.add_argument("ref")
    r.add_argument("auto")
    r.add_argument("notes")
    r.add_argument("--start-db", type=float, required=True)
    r.add_argument("--end-db", type=float, required=True)
    r.add_argument("--tol-db", type=float, default=0.5)
    r.add_argument("--bpm", type=float, default=120.0)
    a = p.parse_args()
    failures = {"notes": cmd_notes, "gain": cmd_gain, "ramp": cmd_ramp}[a.cmd](a)
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else f"{len(failures)} check(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
