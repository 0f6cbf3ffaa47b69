#!/usr/bin/env python3
"""corvane-export's files against the processor's own render, and its failures.

    check_export.py <corvane-export> <CorvaneExportReference>

The reference program renders the same settings one sample a block through the
engine rig, sharing no code with the export; its audio and MIDI are what the files
must hold. The files are read back with Python's wave module (PCM), a RIFF reader
of the tests' own (float) and mido (MIDI)."""

import os
import pty
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time
import wave

import mido
import numpy as np
import soundfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ardour"))
from wavio import read_float_wav  # noqa: E402

EXPORT, REFERENCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(args, **kwargs):
    return subprocess.run([EXPORT] + args, capture_output=True, text=True, timeout=120, **kwargs)


# --- the catalogue as --list prints it ------------------------------------------

listing = run(["--list"])
check(listing.returncode == 0, "--list exits %d" % listing.returncode)
rows = [line.split() for line in listing.stdout.splitlines()[1:]]
check([r[0] for r in rows] == ["%02d" % n for n in range(1, 17)], "--list numbers the lessons 01 to 16: %s" % [r[0] for r in rows])
lessons = {}
for r in rows:
    # title words, then category, level, tuning (one or two words), BPM, steps, beats
    bpm, steps, beats = int(r[-3]), int(r[-2]), float(r[-1])
    tuning_words = 2 if r[-5] == "drop" else 1
    title = " ".join(r[1:len(r) - 5 - tuning_words])
    lessons[int(r[0]) - 1] = {"title": "%s / %s" % (r[0], title), "bpm": bpm, "steps": steps, "beats": beats}
    check(40 <= bpm <= 240 and steps > 0 and beats > 0, "--list row %s" % r)


# --- reading the files ----------------------------------------------------------

def read_audio(path, fmt):
    """(rate, samples[n, 2] as float64 in steps of the file's depth, or full scale for float
    and Ogg Vorbis, bits). FLAC and Ogg through libsndfile; it says the depth FLAC stored."""
    if fmt in ("flac", "flac16", "ogg"):
        info = soundfile.info(path)
        x, rate = soundfile.read(path, dtype="int32" if fmt != "ogg" else "float64", always_2d=True)
        check(info.channels == 2, "%s: %d channels" % (path, info.channels))
        if fmt == "ogg":
            return rate, x, 32
        bits = {"PCM_16": 16, "PCM_24": 24}.get(info.subtype, 0)
        check(bits == (16 if fmt == "flac16" else 24), "%s: FLAC of %s" % (path, info.subtype))
        return rate, x.astype(np.float64) / (1 << (32 - bits)), bits
    if fmt == "float":
        rate, x = read_float_wav(path)
        return rate, x.astype(np.float64), 32
    with wave.open(path) as w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        raw = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8)
    check(channels == 2, "%s: %d channels" % (path, channels))
    if width == 2:
        x = raw.view("<i2").astype(np.int64)
    else:
        b = raw.reshape(-1, 3).astype(np.int64)
        x = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(x >= 1 << 23, x - (1 << 24), x)
    return rate, x.reshape(-1, channels).astype(np.float64), width * 8


def reference(lesson, tempos, click, guitar, drive, volume, rate, tail, folder, lead_in=0, every=False, steps=None, accent=False, subdivision=1):
    """The processor's render, one sample a block: (audio, midi, [(sample, level)] of the clicks,
    where the passes after the first begin, where each pass's first step starts, end, length)."""
    prefix = os.path.join(folder, "reference")
    first, last = (steps[0] - 1, steps[1] - 1) if steps else (-1, -1)
    args = [REFERENCE, str(lesson), str(tempos[0]), str(len(tempos)), str(int(click)), str(int(guitar)), str(drive), str(volume), str(rate), str(tail), prefix,
            str(lead_in), str(int(every)), str(first), str(last), str(int(accent)), str(subdivision), ",".join(str(t) for t in tempos)]
    subprocess.run(args, check=True, timeout=120)
    audio = np.fromfile(prefix + ".f32", dtype="<f4").reshape(-1, 2)
    midi, beats, passes, firsts, end, length = [], [], [0], [], None, None
    with open(prefix + ".txt") as f:
        for line in f:
            word, *values = line.split()
            if word == "beat":
                beats.append((int(values[0]), float(values[1])))
                continue
            values = [int(v) for v in values]
            if word == "midi":
                midi.append(tuple(values))
            elif word == "pass":
                passes.append(values[0])
            elif word == "first":
                firsts.append(values[0])
            elif word == "end":
                end = values[0]
            elif word == "length":
                length = values[0]
    return audio, midi, beats, passes, firsts, end, length


def tempo_plan(start, end, step, every, loops):
    """Each pass's tempo: from START, STEP faster (or slower) every EVERY passes while short
    of END, then END for LOOPS passes."""
    tempos, t, up = [], start, end >= start
    while (t < end) if up else (t > end):
        tempos += [t] * every
        t += step if up else -step
    return tempos + [end] * loops


class TempoMap:
    """Ticks to samples through a MIDI file's own tempo events, as a DAW reads them."""

    def __init__(self, events, rate):
        self.rate, self.changes = rate, [(t, m.tempo) for t, m in events if m.type == "set_tempo"]

    def sample(self, tick):
        seconds, at, tempo = 0.0, 0, self.changes[0][1]
        for t, new in self.changes[1:]:
            if t > tick:
                break
            seconds += mido.tick2second(t - at, 960, tempo)
            at, tempo = t, new
        return (seconds + mido.tick2second(tick - at, 960, tempo)) * self.rate

    def half_tick(self, tick):
        """Half a tick, in samples, at the tempo that holds at a tick."""
        tempo = [m for t, m in self.changes if t <= tick][-1]
        return 0.5 * tempo * 1e-6 / 960 * self.rate

    def off(self, tick, sample):
        """How far a tick reads from a sample, in half ticks where it is: 1 is half a tick."""
        return abs(self.sample(tick) - sample) / self.half_tick(tick)


def midi_events(track):
    """(absolute tick, message) of every message of a track."""
    tick, out = 0, []
    for m in track:
        tick += m.time
        out.append((tick, m))
    return out


# --- the exports against the reference --------------------------------------------

# lesson index, options, rate, format; what the reference needs is taken from the options.
PRACTICE = ["--count-in", "1", "--ramp", "60:120:5", "--steps", "3-6", "--midi-click"]
CASES = [
    (0, PRACTICE, 48000, "float"),  # the README's recipe: a count-in, 13 passes from 60 to 120 BPM, a section off the beat
    (0, PRACTICE, 22050, "24"),  # the same ticks at another rate
    (1, ["--count-in", "2", "--count-in-each", "--accent", "--subdivide", "3", "--ramp", "200:150:20", "--ramp-every", "2", "--loops", "2",
         "--guitar", "off", "--midi-click"], 44100, "float"),  # slower and slower, the last step cut short, a count-in at each new tempo
    (13, ["--steps", "4", "--subdivide", "4", "--loops", "3", "--midi-click"], 96000, "16"),  # one step of a lesson, looped
    (6, ["--loops", "2", "--dither"], 44100, "16"),  # TPDF dither: a step of noise around the rounding, no offset
    (2, ["--count-in", "1", "--loops", "2"], 88200, "flac"),
    (9, ["--guitar", "off", "--click", "off", "--dither"], 96001, "flac16"),  # silence and its dither, at a rate outside FLAC's streamable subset
    (9, ["--level", "0", "--drive", "1"], 96001, "flac16"),
    (0, PRACTICE[:-1], 48000, "ogg"),
    (0, [], 48000, "24"),
    (13, ["--loops", "3", "--midi-click"], 44100, "float"),  # 7.5 beats: the click restarts with each pass
    (8, ["--bpm", "240", "--loops", "2", "--drive", "1", "--level", "0"], 22050, "16"),
    (10, ["--bpm", "40", "--tail", "0"], 96000, "float"),
    (11, ["--guitar", "off", "--loops", "2", "--midi-click"], 48000, "float"),
    (4, ["--guitar", "off", "--click", "off"], 192000, "24"),
    (13, ["--loops", "3", "--midi-click"], 192000, "24"),  # the same notes on the same ticks as at 44.1 kHz
]

ticks_by_settings = {}

for lesson, options, rate, fmt in CASES:
    name = "lesson %02d %s at %d Hz, %s" % (lesson + 1, " ".join(options), rate, fmt)
    value = lambda flag, default: options[options.index(flag) + 1] if flag in options else default  # noqa: E731
    bpm = int(value("--bpm", lessons[lesson]["bpm"]))
    click, guitar = value("--click", "on") == "on", value("--guitar", "on") == "on"
    drive, volume, tail = float(value("--drive", 0.65)), float(value("--level", -9)), float(value("--tail", 1.5))
    if "--ramp" in options:
        start, end, step = (int(v) for v in value("--ramp", None).split(":"))
        tempos = tempo_plan(start, end, step, int(value("--ramp-every", 1)), int(value("--loops", 1)))
    else:
        tempos = [bpm] * int(value("--loops", 1))
    loops = len(tempos)
    lead_in, every = 4 * int(value("--count-in", 0)), "--count-in-each" in options
    steps = [int(v) for v in value("--steps", "0").split("-")] if "--steps" in options else None
    steps = steps * 2 if steps and len(steps) == 1 else steps
    accent, subdivision = "--accent" in options, int(value("--subdivide", 1))
    pass_beats = lessons[lesson]["beats"] if steps is None else None

    with tempfile.TemporaryDirectory() as folder:
        extension = {"flac": ".flac", "flac16": ".flac", "ogg": ".ogg"}.get(fmt, ".wav")
        wav, mid = os.path.join(folder, "take" + extension), os.path.join(folder, "take.mid")
        number = "%02d" % (lesson + 1)
        done = run([number] + options + ["--rate", str(rate), "--format", fmt, "-o", wav, "--midi", mid])
        if not check(done.returncode == 0, "%s: exit %d: %s" % (name, done.returncode, done.stderr.strip())):
            continue
        check(sorted(os.listdir(folder)) == sorted(["take.mid", "take" + extension]), "%s: the folder holds %s" % (name, os.listdir(folder)))

        ref_audio, ref_midi, ref_clicks, ref_passes, ref_firsts, ref_end, ref_length = reference(
            lesson, tempos, click, guitar, drive, volume, rate, tail, folder, lead_in, every, steps, accent, subdivision)
        ref_beats = [b for b, _ in ref_clicks]

        # audio: the processor's output, exactly for float and within one step of the PCM quantisation
        file_rate, audio, bits = read_audio(wav, fmt)
        check(file_rate == rate, "%s: rate %d" % (name, file_rate))
        if check(audio.shape == ref_audio.shape, "%s: %s samples, the processor made %s" % (name, audio.shape, ref_audio.shape)):
            if fmt == "float":
                check(np.array_equal(audio.astype("<f4").view("<u4"), ref_audio.view("<u4")), "%s: float samples differ from the processor's" % name)
            elif fmt == "ogg":
                # lossy: the same length and rate, and the same sound, its waveform within the coding
                # noise (silence, or other audio, is 0 dB or more from it)
                noise = np.sqrt(np.mean((audio - ref_audio) ** 2)) / np.sqrt(np.mean(ref_audio.astype(np.float64) ** 2))
                check(noise < 0.25, "%s: the Vorbis file is %.1f dB from the processor's output" % (name, 20 * np.log10(noise)))
            elif "--dither" in options:
                # the rounding after a triangular dither of one step: within 1.5 steps, no offset,
                # and noise of half a step (rms) where the processor's output is silent too
                error = audio - ref_audio.astype(np.float64) * (1 << (bits - 1))
                check(np.abs(error).max() <= 1.5, "%s: %g steps from the processor's output" % (name, np.abs(error).max()))
                check(abs(error.mean()) < 0.02 and 0.45 < error.std() < 0.55, "%s: dither error %.3f +- %.3f steps" % (name, error.mean(), error.std()))
                silent = error[ref_audio[:, 0] == 0.0]
                check(len(silent) > rate and 0.45 < silent.std() < 0.55, "%s: %d silent samples, %.3f steps of noise" % (name, len(silent), silent.std()))
            else:
                # rounded to the nearest step: within half of one, with no offset
                error = audio - ref_audio.astype(np.float64) * (1 << (bits - 1))
                check(np.abs(error).max() <= 0.5, "%s: %g steps from the processor's output" % (name, np.abs(error).max()))
                check(abs(error.mean()) < 0.05, "%s: an offset of %.3f steps" % (name, error.mean()))
        check(ref_length - ref_end == round(tail * rate), "%s: %d samples after the last pass, expected the tail" % (name, ref_length - ref_end))
        check(len(ref_passes) == loops, "%s: %d passes, the plan has %d" % (name, len(ref_passes), loops))
        if pass_beats is not None:
            # each pass's samples at its tempo; a pass ends on the first sample past its last beat
            planned = sum((pass_beats + (lead_in if i == 0 or every else 0)) * 60 / t * rate for i, t in enumerate(tempos))
            check(abs(ref_end - planned) <= loops, "%s: the passes end at %d, not %.1f" % (name, ref_end, planned))

        if not guitar:
            peak = np.abs(ref_audio[:, 0])
            if click:
                # only the click: its start at every beat, and near silence between the clicks
                quiet = np.ones(len(peak), dtype=bool)
                for b in ref_beats:
                    quiet[b:b + int(0.06 * rate)] = False
                check(peak[quiet].max(initial=0) < 1e-3, "%s: sound between the clicks (%g)" % (name, peak[quiet].max(initial=0)))
                check(min(peak[b] for b in ref_beats) > 0.01, "%s: a beat without a click" % name)
            else:
                check(peak.max() == 0.0, "%s: sound with click and guitar off (%g)" % (name, peak.max()))

        # MIDI: format 1, 960 ticks, the title, the tempo, 4/4, then the processor's messages on their samples
        midi = mido.MidiFile(mid)
        check(midi.type == 1 and midi.ticks_per_beat == 960, "%s: MIDI type %d, %d ticks" % (name, midi.type, midi.ticks_per_beat))
        check(len(midi.tracks) == (2 if "--midi-click" in options else 1), "%s: %d tracks" % (name, len(midi.tracks)))
        events = midi_events(midi.tracks[0])
        meta = {m.type: m for _, m in events if m.is_meta}
        check(meta["track_name"].name == lessons[lesson]["title"], "%s: track name %r" % (name, meta["track_name"].name))
        sig = meta["time_signature"]
        check((sig.numerator, sig.denominator) == (4, 4), "%s: time signature %d/%d" % (name, sig.numerator, sig.denominator))
        # a tempo event at the start and at each change, each on the sample its pass begins
        tempo_map = TempoMap(events, rate)
        changes = [0] + [i for i in range(1, loops) if tempos[i] != tempos[i - 1]]
        check([m for _, m in tempo_map.changes] == [round(60e6 / tempos[i]) for i in changes],
              "%s: tempo events %s for the passes' tempos %s" % (name, [m for _, m in tempo_map.changes], tempos))
        to_sample, off = tempo_map.sample, tempo_map.off
        if len(tempo_map.changes) == len(changes):
            worst = max(off(t, ref_passes[i]) for (t, _), i in zip(tempo_map.changes, changes))
            check(worst <= 1, "%s: a tempo change %.2f half ticks from its pass's start" % (name, worst))

        # a marker where each pass starts, and one at each count-in
        markers = [(t, m.text) for t, m in events if m.type == "marker"]
        expected = []
        for i in range(loops):
            if lead_in and (i == 0 or every):
                expected.append((ref_passes[i], "Count-in"))
            expected.append((ref_firsts[i] if i < len(ref_firsts) else -1, "Pass %d - %d BPM" % (i + 1, tempos[i])))
        if check([text for _, text in markers] == [text for _, text in expected], "%s: markers %s" % (name, [text for _, text in markers])):
            worst = max(off(t, at) for (t, _), (at, _) in zip(markers, expected))
            check(worst <= 1, "%s: a marker %.2f half ticks from its pass or count-in" % (name, worst))

        notes = [(t, m) for t, m in events if not m.is_meta]
        check(all(m.channel == 0 for _, m in notes), "%s: a message off channel 1" % name)
        kinds = [(0x90 if m.type == "note_on" else 0x80, m.note, m.velocity) for _, m in notes]
        check(kinds == [tuple(e[1:]) for e in ref_midi], "%s: the MIDI file's notes are not the processor's" % name)
        if len(notes) == len(ref_midi):
            worst = max(off(t, e[0]) for (t, _), e in zip(notes, ref_midi))
            check(worst <= 1, "%s: a note %.2f half ticks from the processor's" % (name, worst))
        check(events[-1][1].type == "end_of_track" and off(events[-1][0], ref_length) <= 1, "%s: the track does not end with the audio" % name)

        # every note-on has its note-off, and N passes hold N times one pass's notes
        held = set()
        for _, m in notes:
            if m.type == "note_on" and m.velocity > 0:
                check(m.note not in held, "%s: note %d on twice" % (name, m.note))
                held.add(m.note)
            else:
                check(m.note in held, "%s: note-off of %d, which is not on" % (name, m.note))
                held.discard(m.note)
        check(not held, "%s: notes left on: %s" % (name, sorted(held)))
        ons = [(m.note, m.velocity) for _, m in notes if m.type == "note_on"]
        per_pass = len(ons) // loops
        check(per_pass > 0 and ons == ons[:per_pass] * loops, "%s: %d note-ons are not %d passes of one" % (name, len(ons), loops))
        check(all(to_sample(t) < ref_end for t, m in notes if m.type == "note_on"), "%s: a note starts in the tail" % name)
        key = (lesson, tuple(options))
        ticks = [t for t, _ in notes]
        if key in ticks_by_settings:
            check(ticks == ticks_by_settings[key], "%s: the notes land on other ticks than at another rate" % name)
        ticks_by_settings[key] = ticks

        if "--midi-click" in options:
            clicks = [(t, m) for t, m in midi_events(midi.tracks[1]) if not m.is_meta]
            starts = [t for t, m in clicks if m.type == "note_on"]
            check(all(m.channel == 9 for _, m in clicks), "%s: a click off channel 10" % name)
            if check(len(starts) == len(ref_beats), "%s: %d clicks, the processor clicked %d times" % (name, len(starts), len(ref_beats))):
                worst = max(off(t, b) for t, b in zip(starts, ref_beats))
                check(worst <= 1, "%s: a click %.2f half ticks from the processor's" % (name, worst))
                # the accent is the loudest click and the hardest hit, a subdivision the softest
                velocity = {2.0: 127, 1.0: 100, 0.4: 60}
                hits = [m.velocity for _, m in clicks if m.type == "note_on"]
                check(hits == [velocity.get(round(level, 3)) for _, level in ref_clicks], "%s: click velocities %s" % (name, sorted(set(hits))))
                kinds = {round(level, 3) for _, level in ref_clicks}
                check(kinds == ({2.0} if accent else set()) | {1.0} | ({0.4} if subdivision > 1 else set()), "%s: click levels %s" % (name, kinds))
        print("ok: " + name)


# --- bad command lines: exit 2, a message, no file ----------------------------------

with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "take.wav")
    BAD = [
        (["nosuchlesson", "-o", out], "no lesson"),
        (["drop-d", "-o", out], "05 / Drop-D crusher\n  13 / Drop-D bar shapes"),
        (["17", "-o", out], "no lesson number 17"),
        (["1", "-o", out, "--bpm", "241"], "40 to 240"),
        (["1", "-o", out, "--bpm", "39"], "40 to 240"),
        (["1", "-o", out, "--bpm", "120.5"], "whole numbers"),
        (["1", "-o", out, "--bpm", "fast"], "not a number"),
        (["1", "-o", out, "--loops", "0"], "1 to 999"),
        (["1", "-o", out, "--drive", "1.5"], "0 to 1"),
        (["1", "-o", out, "--level", "1"], "-48 to 0"),
        (["1", "-o", out, "--rate", "8000"], "22050 to 192000"),
        (["1", "-o", out, "--tail", "-1"], "0 to 60"),
        (["1", "-o", out, "--click", "maybe"], "on nor off"),
        (["1", "-o", out, "--format", "8"], "'8' is none of 16, 24 and float (WAV), flac, flac16"),
        (["1", "-o", out, "--bpm"], "needs a value"),
        (["1", "-o", out, "--midi-click"], "--midi FILE"),
        (["1", "-o", out, "--frobnicate"], "unknown option"),
        (["1"], "no output file"),
        (["-o", out], "which lesson"),
        (["1", "2", "-o", out], "one lesson at a time"),
        (["1", "-o", out, "--midi", out], "same file"),
        # practice: ranges from the parameter table, ramps that never get there, sections outside the lesson
        (["1", "-o", out, "--count-in", "5"], "--count-in: 5 is out of range (0 to 4, whole numbers)"),
        (["1", "-o", out, "--count-in-each"], "--count-in BARS"),
        (["1", "-o", out, "--subdivide", "5"], "--subdivide: '5' is none of 2, 3 and 4"),
        (["1", "-o", out, "--ramp", "60:120"], "is not START:END:STEP"),
        (["1", "-o", out, "--ramp", "60:250:5"], "--ramp END: 250 is out of range (40 to 240, whole numbers)"),
        (["1", "-o", out, "--ramp", "60:120:0"], "--ramp STEP: 0 is out of range (1 to 200, whole numbers)"),
        (["1", "-o", out, "--ramp", "60:120:2.5"], "whole numbers"),
        (["1", "-o", out, "--ramp", "40:240:1", "--ramp-every", "5"], "takes 1001 passes to reach 240 BPM"),
        (["1", "-o", out, "--ramp", "240:40:1", "--loops", "800"], "takes 1000 passes to reach 40 BPM"),
        (["1", "-o", out, "--ramp", "60:120:5", "--ramp-every", "0"], "--ramp-every: 0 is out of range (1 to 999, whole numbers)"),
        (["1", "-o", out, "--ramp", "60:120:5", "--bpm", "90"], "both set the tempo"),
        (["1", "-o", out, "--ramp-every", "2"], "--ramp START:END:STEP"),
        (["1", "-o", out, "--steps", "0-3"], "has steps 1 to 9"),
        (["1", "-o", out, "--steps", "5-3"], "A at most B"),
        (["1", "-o", out, "--steps", "3-10"], "has steps 1 to 9"),
        (["1", "-o", out, "--steps", "three"], "is not A-B"),
        # the file's format and its name
        (["1", "-o", out, "--format", "float", "--dither"], "--dither is for 16- and 24-bit files: 32-bit float WAV takes none"),
        (["1", "-o", out[:-4] + ".ogg", "--dither"], "Ogg Vorbis takes none"),
        (["1", "-o", out, "--format", "flac"], "writes 24-bit FLAC, whose file's name ends in .flac"),
        (["1", "-o", out[:-4] + ".flac", "--format", "24"], "writes 24-bit WAV, whose file's name ends in .wav"),
    ]
    for args, message in BAD:
        r = run(args)
        check(r.returncode == 2 and message in r.stderr, "%s: exit %d, %r" % (args, r.returncode, r.stderr.strip()))
        check(os.listdir(folder) == [], "%s left %s" % (args, os.listdir(folder)))

    r = run(["--help"])
    check(r.returncode == 0 and "Usage:" in r.stdout and "--loops" in r.stdout, "--help: exit %d" % r.returncode)
    check(run(["pentatonic", "-o", out, "--quiet"]).returncode == 0, "a piece of one name only picks that lesson")
    print("ok: bad command lines")


# --- existing files, unwritable folders, a full disk, interruptions ----------------

with tempfile.TemporaryDirectory() as folder:
    wav, mid = os.path.join(folder, "take.wav"), os.path.join(folder, "take.mid")
    for existing in (wav, mid):
        with open(existing, "w") as f:
            f.write("keep me")
        r = run(["1", "-o", wav, "--midi", mid])
        check(r.returncode == 2 and "exists" in r.stderr, "an existing %s: exit %d, %r" % (existing, r.returncode, r.stderr.strip()))
        with open(existing) as f:
            check(f.read() == "keep me", "%s was changed without --force" % existing)
        check(os.listdir(folder) == [os.path.basename(existing)], "an existing %s: the folder holds %s" % (existing, os.listdir(folder)))
        os.remove(existing)
    with open(wav, "w") as f:
        f.write("old")
    r = run(["1", "-o", wav, "--midi", mid, "--force"])
    check(r.returncode == 0 and read_audio(wav, "24")[1].shape[0] > 0, "--force does not replace the file: %r" % r.stderr.strip())
    r = run(["1", "-o", folder, "--force"])
    check(r.returncode == 2 and "not a regular file" in r.stderr, "a folder as the output: exit %d" % r.returncode)
    print("ok: existing files")

with tempfile.TemporaryDirectory() as folder:
    plain = os.path.join(folder, "plain")
    open(plain, "w").close()
    targets = [os.path.join(folder, "missing", "take.wav"), os.path.join(plain, "take.wav")]
    if os.geteuid() != 0:  # permissions do not hold root back
        locked = os.path.join(folder, "locked")
        os.mkdir(locked, 0o555)
        targets.append(os.path.join(locked, "take.wav"))
    for target in targets:
        r = run(["1", "-o", target])
        check(r.returncode == 1 and "cannot create" in r.stderr, "unwritable %s: exit %d, %r" % (target, r.returncode, r.stderr.strip()))
    check(sorted(os.listdir(folder)) == sorted(["plain"] + (["locked"] if os.geteuid() != 0 else [])), "unwritable folders: %s" % os.listdir(folder))
    if os.geteuid() != 0:
        check(os.listdir(os.path.join(folder, "locked")) == [], "a file in the locked folder")
    print("ok: unwritable folders")


def file_size_limit(limit, sigxfsz):
    """A file system that is full after `limit` bytes, as far as writes can tell. With
    SIGXFSZ ignored a write beyond the limit fails (EFBIG); with its default, as a shell's
    `ulimit -f` leaves it, the signal would kill the writer unless it ignores it itself."""
    def apply():
        signal.signal(signal.SIGXFSZ, sigxfsz)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


with tempfile.TemporaryDirectory() as folder:
    wav, mid = os.path.join(folder, "take.wav"), os.path.join(folder, "take.mid")
    for limit in (30, 100000, 2000000):  # the header, early data, late data
        for sigxfsz, how in ((signal.SIG_IGN, "SIGXFSZ ignored"), (signal.SIG_DFL, "SIGXFSZ as the shell leaves it")):
            name = "full after %d bytes, %s" % (limit, how)
            r = run(["11", "-o", wav, "--midi", mid], preexec_fn=file_size_limit(limit, sigxfsz))
            check(r.returncode == 1 and "too large" in r.stderr and "ulimit -f" in r.stderr, "%s: exit %d, %r" % (name, r.returncode, r.stderr.strip()))
            check(os.listdir(folder) == [], "%s: the folder holds %s" % (name, os.listdir(folder)))
    print("ok: a full disk")


# --- the standard output: a full device, a closed output, a reader that has gone -----

def stdout_to(kind):
    """(stdout for subprocess, preexec_fn, the parent's end to close after the start)."""
    if kind == "full":
        f = open("/dev/full", "w")
        return f, None, f
    if kind == "closed":
        return None, lambda: os.close(1), None
    reader, writer = os.pipe()  # "gone": the reader is closed before the program starts
    os.close(reader)
    return writer, None, writer


def tree(folder):
    """Every file and link under a folder, relative to it, with what each holds."""
    found = {}
    for top, folders, files in os.walk(folder):
        for n in folders + files:
            path = os.path.join(top, n)
            if os.path.islink(path):
                found[os.path.relpath(path, folder)] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


with tempfile.TemporaryDirectory() as folder:
    # The files of an export whose summary reached its reader, to compare the others with.
    r = run(["1", "-o", os.path.join(folder, "take.wav"), "--midi", os.path.join(folder, "take.mid")])
    check(r.returncode == 0 and "take.wav: 01 / " in r.stdout, "an export into a pipe: exit %d, %r" % (r.returncode, r.stdout))
    expected_files = tree(folder)

# args ({} is the folder), where the standard output goes, the exit status, what stderr says
# (None: nothing), whether the export's files are expected.
export = ["1", "-o", "{}/take.wav", "--midi", "{}/take.mid"]
STDOUT = [
    (["--help"], "full", 1, "cannot write the standard output: No space left on device", False),
    (["--list"], "full", 1, "cannot write the standard output: No space left on device", False),
    (["--help"], "closed", 1, "cannot write the standard output: Bad file descriptor", False),
    (["--list"], "closed", 1, "cannot write the standard output: Bad file descriptor", False),
    (["--list"], "gone", -signal.SIGPIPE, None, False),  # as `ls | head`: the reader has all it wanted
    # the files decide the status; the summary's fate is said on stderr
    (export, "full", 0, "cannot write the summary to the standard output: No space left on device; the files are written", True),
    (export, "closed", 0, "cannot write the summary to the standard output: Bad file descriptor; the files are written", True),
    (export, "gone", 0, "cannot write the summary to the standard output: Broken pipe; the files are written", True),
    (export + ["--quiet"], "full", 0, None, True),
    (export + ["--quiet"], "closed", 0, None, True),
    (["1", "-o", "{}/missing/take.wav"], "gone", 1, "cannot create", False),
]
for args, kind, status, message, written in STDOUT:
    with tempfile.TemporaryDirectory() as folder:
        name = "%s into a %s standard output" % (" ".join(args), kind)
        stdout, preexec, ours = stdout_to(kind)
        p = subprocess.run([EXPORT] + [a.replace("{}", folder) for a in args], stdout=stdout, stderr=subprocess.PIPE, text=True, preexec_fn=preexec, timeout=120)
        if ours is not None:
            os.close(ours) if isinstance(ours, int) else ours.close()
        said = p.stderr.strip()
        check(p.returncode == status and (said == "" if message is None else message in said), "%s: exit %d, %r" % (name, p.returncode, said))
        # byte for byte as when the summary got through: a file opened on the closed
        # output's number would hold the summary
        check(tree(folder) == (expected_files if written else {}), "%s: the folder holds %s" % (name, sorted(tree(folder))))
print("ok: the standard output")


# --- the free space: a render that cannot fit is refused before it starts ------------

SMALL_FS = r"""
mount -t tmpfs -o size="$1" tmpfs "$2" || exit 125
folder=$2
shift 2
"$@"
status=$?
for f in "$folder"/* "$folder"/.[!.]*; do
    [ -f "$f" ] && echo "@@ ${f##*/} $(wc -c < "$f")"
done
exit $status
"""


def on_small_fs(size, folder, args):
    """corvane-export with a file system of `size` bytes (a tmpfs) on `folder`, mounted in a
    mount namespace of its own and gone with it: (status, stderr, {file: bytes} the small
    file system held at the end), or None where no such namespace can be made."""
    unshare = ["unshare", "--mount"] + (["--map-root-user"] if os.geteuid() != 0 else [])
    try:
        r = subprocess.run(unshare + ["sh", "-c", SMALL_FS, "sh", str(size), folder, EXPORT] + args, capture_output=True, text=True, timeout=120)
    except FileNotFoundError:
        return None
    if r.returncode == 125 or "unshare:" in r.stderr:
        return None
    held = {line.split()[1]: int(line.split()[2]) for line in r.stdout.splitlines() if line.startswith("@@ ")}
    return r.returncode, r.stderr.strip(), held


UNITS = {"bytes": 1, "kB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12}


def sizes_said(message):
    """The bytes a refusal says the render needs and the file system has free, and the
    unit of each: the sizes are rounded to a tenth of it."""
    m = re.search(r"the render needs ([\d.]+) (\w+), the file system has ([\d.]+) (\w+) free", message)
    if not m:
        return None
    return float(m.group(1)) * UNITS[m.group(2)], UNITS[m.group(2)], float(m.group(3)) * UNITS[m.group(4)], UNITS[m.group(4)]


page = os.sysconf("SC_PAGE_SIZE")
pages = lambda n: -(-n // page) * page  # noqa: E731  (tmpfs counts whole pages)
wav_bytes, mid_bytes = len(expected_files["take.wav"]), len(expected_files["take.mid"])

# The longest lesson at the slowest tempo, 999 times at 192 kHz in float, as the test
# reckons it from --list: the frames of the passes and the tail, 8 bytes a stereo frame.
longest = max(lessons, key=lambda n: lessons[n]["beats"])
huge_options = ["%02d" % (longest + 1), "--bpm", "40", "--loops", "999", "--rate", "192000", "--format", "float", "--tail", "60"]
huge_bytes = (999 * lessons[longest]["beats"] * 60 / 40 + 60) * 192000 * 8

with tempfile.TemporaryDirectory() as folder:
    small, big = os.path.join(folder, "small"), os.path.join(folder, "big")
    os.mkdir(small)
    os.mkdir(big)
    # name, the small file system's size, args ({s}: on it, {b}: on the real disk), the
    # bytes the refusal must name (None: the export must succeed), the files it names
    SPACE = [
        ("room for both and a little", pages(wav_bytes) + pages(mid_bytes) + 16 * page, ["1", "-o", "{s}/take.wav", "--midi", "{s}/take.mid"], None, None),
        ("room for the WAV alone", pages(wav_bytes), ["1", "-o", "{s}/take.wav", "--midi", "{s}/take.mid"], wav_bytes + mid_bytes, "{s}/take.wav and {s}/take.mid"),
        ("a page short of the WAV", pages(wav_bytes) - page, ["1", "-o", "{s}/take.wav"], wav_bytes, "{s}/take.wav"),
        # the WAV fits on the real disk; the MIDI file's file system is judged on its own
        ("the MIDI file on a one-page file system", page, ["1", "--loops", "60", "-o", "{b}/take.wav", "--midi", "{s}/take.mid", "--midi-click"], None, "{s}/take.mid"),
        ("the longest render there is", 1 << 20, huge_options + ["-o", "{s}/take.wav"], huge_bytes, "{s}/take.wav"),
    ]
    for name, size, args, needed, names in SPACE:
        where = lambda text: text.replace("{s}", small).replace("{b}", big)  # noqa: E731
        started = time.time()
        ran = on_small_fs(size, small, [where(a) for a in args])
        took = time.time() - started
        if ran is None:
            print("skip: %s: no mount namespace for a small file system here" % name)
            continue
        status, said, held = ran
        if names is None:
            check(status == 0 and held == {"take.wav": wav_bytes, "take.mid": mid_bytes}, "%s: exit %d, %r, the file system held %s" % (name, status, said, held))
            continue
        refused = check(status == 1 and said.startswith("corvane-export: %s: the render needs" % where(names)) and said.endswith("; no file written"),
                        "%s: exit %d, %r" % (name, status, said))
        check(held == {} and os.listdir(big) == [], "%s: left %s and %s" % (name, held, os.listdir(big)))
        check(took < 20, "%s: refused after %.1f s, not before the render" % (name, took))
        values = sizes_said(said)
        if refused and check(values is not None, "%s: no sizes in %r" % (name, said)):
            stated, unit, free, free_unit = values
            # the file system's own count of its free bytes, as the export reads it
            check(abs(free - size) <= free_unit / 20 + page, "%s: says %g bytes free of %d" % (name, free, size))
            if needed is not None:
                # the bound is over by a frame a pass and each file's last block at most:
                # within the rounding
                check(abs(stated - needed) <= unit / 20 + 2 * page, "%s: says the render needs %g bytes; it is %d" % (name, stated, needed))
print("ok: the free space")


# --- symbolic links: the export writes the file a link names, the link stays ----------

# name, the links (path: what it holds), the files there beforehand, the arguments
# (relative to the folder), exit status, what stderr says, the file the export writes
LINKS = [
    ("a link to a file", {"links/take.wav": "../files/take.wav"}, ["files/take.wav"], ["-o", "links/take.wav"], 2,
     "links/take.wav (a link to links/../files/take.wav) exists (--force replaces it)", None),
    ("a link to a file, --force", {"links/take.wav": "../files/take.wav"}, ["files/take.wav"], ["-o", "links/take.wav", "--force"], 0, None, "files/take.wav"),
    ("a dangling link", {"links/take.wav": "../files/take.wav"}, [], ["-o", "links/take.wav"], 0, None, "files/take.wav"),
    ("a dangling link, --force", {"links/take.wav": "../files/take.wav"}, [], ["-o", "links/take.wav", "--force"], 0, None, "files/take.wav"),
    ("a link to a link to a file, --force", {"links/take.wav": "hop.wav", "links/hop.wav": "{}/files/take.wav"}, ["files/take.wav"],
     ["-o", "links/take.wav", "--force"], 0, None, "files/take.wav"),
    ("a dangling link to a missing folder", {"links/take.wav": "../nowhere/take.wav"}, [], ["-o", "links/take.wav"], 1, "cannot create", None),
    ("a loop of links", {"links/take.wav": "again.wav", "links/again.wav": "take.wav"}, [], ["-o", "links/take.wav", "--force"], 1,
     "links/take.wav: Too many levels of symbolic links; no file written", None),
    ("the MIDI file a link to the WAV", {"links/take.mid": "../files/take.wav"}, [], ["-o", "files/take.wav", "--midi", "links/take.mid", "--force"], 2,
     "the WAV and the MIDI file are the same file", None),
    ("the MIDI file the WAV through a linked folder", {"linked": "files"}, [], ["-o", "files/take.wav", "--midi", "linked/take.wav", "--force"], 2,
     "the WAV and the MIDI file are the same file", None),
]
for name, links, kept, args, status, message, written in LINKS:
    with tempfile.TemporaryDirectory() as folder:
        for sub in ("links", "files"):
            os.mkdir(os.path.join(folder, sub))
        for path in kept:
            with open(os.path.join(folder, path), "w") as f:
                f.write("keep me")
        for path, to in links.items():
            os.symlink(to.replace("{}", folder), os.path.join(folder, path))
        before = tree(folder)

        r = run(["1"] + args, cwd=folder)
        said = r.stderr.strip()
        check(r.returncode == status and (message is None or message in said), "%s: exit %d, %r" % (name, r.returncode, said))
        after = tree(folder)
        if written is None:
            check(after == before, "%s: the folders went from %s to %s" % (name, sorted(before), sorted(after)))
        else:
            # the links as they were, the file they name a WAV, nothing else new
            check({k: v for k, v in after.items() if k != written} == {k: v for k, v in before.items() if k != written},
                  "%s: the folders went from %s to %s" % (name, sorted(before), sorted(after)))
            check(after.get(written, b"")[:4] == b"RIFF" and read_audio(os.path.join(folder, written), "24")[1].shape[0] > 0,
                  "%s: %s is not the export's WAV" % (name, written))
print("ok: symbolic links")


with tempfile.TemporaryDirectory() as folder:
    wav, mid = os.path.join(folder, "take.wav"), os.path.join(folder, "take.mid")
    for sig in (signal.SIGINT, signal.SIGTERM):
        # long enough to be still running when the signal comes
        p = subprocess.Popen([EXPORT, "11", "--loops", "200", "--rate", "96000", "-o", wav, "--midi", mid], stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 10
        while time.time() < deadline and not any(n.endswith(".tmp") and os.path.getsize(os.path.join(folder, n)) > 100000 for n in os.listdir(folder)):
            time.sleep(0.01)
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
        check(p.returncode == -sig and "interrupted" in err, "signal %d: exit %d, %r" % (sig, p.returncode, err.strip()))
        check(os.listdir(folder) == [], "signal %d: the folder holds %s" % (sig, os.listdir(folder)))
    print("ok: interruptions")


# --- the progress line: on a terminal only, not with --quiet -------------------------

def stderr_on_terminal(args):
    main, side = pty.openpty()
    p = subprocess.Popen([EXPORT] + args, stdout=subprocess.DEVNULL, stderr=side)
    os.close(side)
    seen = b""
    while True:
        ready, _, _ = select.select([main], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(main, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(main)
    return p.wait(), seen.decode(errors="replace")


with tempfile.TemporaryDirectory() as folder:
    long_render = ["11", "--loops", "40", "--rate", "96000", "-o", os.path.join(folder, "take.wav"), "--force"]
    status, seen = stderr_on_terminal(long_render)
    check(status == 0 and "%" in seen, "no progress line on a terminal: %r" % seen)
    status, seen = stderr_on_terminal(long_render + ["--quiet"])
    check(status == 0 and seen == "", "--quiet still prints %r" % seen)
    r = run(long_render)
    check(r.returncode == 0 and r.stderr == "", "progress on a pipe: %r" % r.stderr[:80])
    print("ok: the progress line")


if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("PASS: corvane-export")
