#!/usr/bin/python3
"""The Corvane plug-in's own saved state in an Ardour 7 session: what the plug-in itself holds,
whatever Ardour's controls show.

  juce_state.py SESSION.ardour                    -> prints "id value" per parameter
  juce_state.py SESSION.ardour id=value ...        -> checks them (exit 1 on a difference)

LV2: the session XML names the state folder (<lv2 state-dir="stateN">) under
plugins/<processor id>/, whose state.ttl holds JUCE's MemoryBlock::toBase64Encoding
("<size>.<6-bit digits>") of getStateInformation. VST3: a <chunk> (standard base64) in the
session XML: "VST3" header, then the component state. Both hold copyXmlToBinary output
("VC2!" + size + XML with <PARAM id=... value=...>).
"""
import base64
import os
import re
import struct
import sys

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size_str, digits = text.split(".", 1)
    size = int(size_str)
    out = bytearray(size)
    for i, ch in enumerate(digits):
        value = TABLE.index(ch)
        for k in range(6):
            pos = i * 6 + k
            if pos >= size * 8:
                break
            if value & (1 << k):
                out[pos >> 3] |= 1 << (pos & 7)
    return bytes(out)


def xml_from_blob(blob):
    i = blob.find(b"VC2!")
    if i < 0:
        raise SystemExit("no JUCE XML state (VC2!) in the blob")
    n = struct.unpack_from("<I", blob, i + 4)[0]
    return blob[i + 8:i + 8 + n].rstrip(b"\0").decode("utf-8")


def plugin_state_xml(session_file):
    text = open(session_file).read()
    proc = re.search(r'<Processor id="(\d+)"[^>]*unique-id="https://dravenholt.audio/plugins/corvane-corvane"', text)
    lv2 = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', text)
    if proc and lv2:
        ttl = os.path.join(os.path.dirname(session_file), "plugins", proc.group(1), lv2.group(1), "state.ttl")
        m = re.search(r':StateString>\s+"([^"]+)"', open(ttl).read())
        if not m:
            raise SystemExit(f"{ttl}: no StateString")
        return xml_from_blob(juce_base64_decode(m.group(1)))
    chunk = re.search(r"<chunk>([^<]+)</chunk>", text, re.S)
    if chunk:
        return xml_from_blob(base64.b64decode("".join(chunk.group(1).split())))
    raise SystemExit(f"{session_file}: neither an LV2 state folder nor a VST3 chunk for the plug-in")


def params(session_file):
    xml = plugin_state_xml(session_file)
    return {pid: float(val) for pid, val in re.findall(r'<PARAM id="([^"]+)" value="([^"]+)"', xml)}


def main():
    p = params(sys.argv[1])
    want = dict(a.split("=", 1) for a in sys.argv[2:])
    bad = []
    for pid in sorted(p):
        mark = ""
        if pid in want:
            w = float(want[pid])
            if abs(p[pid] - w) > 1e-4 * max(1.0, abs(w)):
                bad.append(f"{pid}={p[pid]:g} (want {w:g})")
                mark = "  <- want %g" % w
        print(f"{pid} {p[pid]:g}{mark}")
    missing = [k for k in want if k not in p]
    if missing:
        bad.append("missing: " + ", ".join(missing))
    if bad:
        print("FAIL: plug-in state differs: " + "; ".join(bad))
        return 1
    if want:
        print("PASS: plug-in state holds " + " ".join(f"{k}={v}" for k, v in want.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
