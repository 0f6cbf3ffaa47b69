#!/usr/bin/env python3
"""Reads what Debian's LV2 tools and JACK's tools say about the plug-in
(what it sounds like: tests/lib/audio.py).

    lv2check.py findings <lv2_validate output> <plugin URI>
    lv2check.py description <bundle dir> <lv2info output> <plugin URI>
    lv2check.py first-bar <jack_midi_dump output>

Each prints what it found and exits 1 on a fault."""

import re
import subprocess
import sys

LV2 = "http://lv2plug.in/ns/lv2core#"
ATOM = "http://lv2plug.in/ns/ext/atom#"
MIDI_EVENT = "http://lv2plug.in/ns/ext/midi#MidiEvent"
PATCH = "http://lv2plug.in/ns/ext/patch#"
DOAP = "http://usefulinc.com/ns/doap#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
RDF_VALUE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"
RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label"
UNITS = "http://lv2plug.in/ns/extensions/units#"
FOAF = "http://xmlns.com/foaf/0.1/"

PARAMETERS = {"lesson", "bpm", "loop", "click", "guitar", "drive", "volume"}
PRODUCT = "Corvane! Corvane!"
VERSION = "0.1.0"
MAKER = "Dravenholt Audio"
CONTACT = "mailto:support@dravenholt.audio"

# What lv2_validate reports about the TTL that JUCE 7.0.5 writes for every
# plug-in, none of it caused by this product. Each entry: (message, subject,
# predicate, object) with the plug-in URI written <plugin> and blank nodes _,
# and why it is harmless. Anything else lv2_validate reports fails the test.
KNOWN_FINDINGS = [
    (("Subject not in domain <http://usefulinc.com/ns/doap#Project>", "<plugin>", DOAP + "maintainer", "_"),
     "JUCE names the maker with doap:maintainer but does not type the plug-in as a doap:Project; hosts read the name anyway"),
    (("Subject not in domain <http://usefulinc.com/ns/doap#Project>", "<plugin>", DOAP + "release", "_"),
     "the same for the doap:release that carries the version"),
    (("Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>", "<plugin>:UI", LV2 + "extensionData", "http://lv2plug.in/ns/extensions/ui#noUserResize"),
     "JUCE lists the ui:noUserResize feature among the UI's extension data; a host never asks for it there"),
    (("Object not in range <http://lv2plug.in/ns/lv2core#Feature>", "<plugin>:UI", LV2 + "optionalFeature", "http://lv2plug.in/ns/ext/options#interface"),
     "JUCE lists the options interface (extension data) as an optional feature of the UI; an optional feature a host lacks is skipped"),
    (("Use of undefined property", "_", "<plugin>:Program", "0"),
     "JUCE's default preset stores the program number under a property its TTL never describes"),
    (("Property <<plugin>:Program> has no label", "_", "<plugin>:Program", "0"),
     "the same property of the default preset, without an rdfs:label"),
]

# JUCE puts port properties on its patch parameters (lv2:Parameter, not ports)
# so that hosts show a choice as a menu and a switch as a toggle; lv2:portProperty
# is only defined for ports. These are the product's choice and switch parameters.
for parameter, properties in (("lesson", ("enumeration",)),
                              ("loop", ("enumeration", "toggled")),
                              ("click", ("enumeration", "toggled")),
                              ("guitar", ("enumeration", "toggled"))):
    for prop in properties:
        KNOWN_FINDINGS.append(
            (("Subject not in domain <http://lv2plug.in/ns/lv2core#Port>", "<plugin>:" + parameter, LV2 + "portProperty", LV2 + prop),
             "JUCE marks the parameter '%s' with lv2:%s for hosts that draw parameters by port properties" % (parameter, prop)))


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def normalise(term, uri):
    term = term.strip()
    if re.fullmatch(r"b\d+", term):
        return "_"
    return term.replace(uri, "<plugin>")


def findings(path, uri):
    """The records of sord_validate's output: a message line, then subject, predicate, object."""
    text = open(path, encoding="utf-8", errors="replace").read()
    records, current, summary, errors = [], None, None, 0

    for line in text.splitlines():
        m = re.match(r"^(error|warning): (.*)$", line, re.IGNORECASE)
        if m:
            current = [normalise(m.group(2), uri)]
            records.append(current)
            errors += m.group(1).lower() == "error"
        elif line.startswith("Found "):
            summary = line
            current = None
        elif line.startswith("Skipping file") and "/usr/lib/lv2/" not in line:
            fail("lv2_validate skipped one of the bundle's files: " + line)
        elif line.strip() and current is not None and len(current) < 4:
            current.append(normalise(line, uri))

    if summary is None:
        fail("lv2_validate printed no summary:\n" + text)
    counted = re.match(r"Found (\d+) errors", summary)
    if counted is None or int(counted.group(1)) != errors or any(len(r) != 4 for r in records):
        fail("could not read every finding of lv2_validate (%s; read %d):\n%s" % (summary, len(records), text))

    known = {k: reason for k, reason in KNOWN_FINDINGS}
    unknown = [tuple(r) for r in records if tuple(r) not in known]
    seen = {tuple(r) for r in records}

    print(summary)
    for r in sorted(seen & set(known)):
        print("known:   %s | %s %s %s\n         (%s)" % (r + (known[r],)))
    for k in known:
        if k not in seen:
            print("absent:  %s | %s %s %s" % k)
    if unknown:
        fail("lv2_validate findings outside the known list:\n" + "\n".join("  %s | %s" % (r[0], " ".join(r[1:])) for r in unknown))
    print("PASS: only the known findings of JUCE's generated TTL")


def triples(ttl, base):
    """N-Triples of a Turtle file, through sordi, as (subject, predicate, object) strings."""
    out = subprocess.run(["sordi", "-o", "ntriples", ttl, base], check=True, capture_output=True, text=True).stdout
    term = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)'
    result = []
    for line in out.splitlines():
        m = re.match(r"^%s %s %s \.$" % (term, term, term), line.strip())
        if m:
            result.append(tuple(t[1:-1] if t.startswith("<") else t for t in m.groups()))
    return result


def description(bundle, lv2info_path, uri):
    info = open(lv2info_path, encoding="utf-8", errors="replace").read()
    if not info.startswith(uri):
        fail("lv2info does not describe %s:\n%s" % (uri, info[:500]))
    if not re.search(r"^\s*Name:\s+%s\s*$" % re.escape(PRODUCT), info, re.MULTILINE):
        fail("lv2info shows another name")

    # ports as lv2info lists them: the types of each "Port n:" block
    ports = []
    for block in re.split(r"\n\s*Port \d+:\n", info)[1:]:
        ports.append(set(re.findall(r"http://lv2plug\.in/ns/\S+#(\w+)", block.split("Symbol:")[0])))
    audio_out = sum(1 for p in ports if {"AudioPort", "OutputPort"} <= p)
    audio_in = sum(1 for p in ports if {"AudioPort", "InputPort"} <= p)

    base = "file://" + bundle.rstrip("/") + "/"
    graph = triples(bundle + "/dsp.ttl", base + "dsp.ttl") + triples(bundle + "/manifest.ttl", base + "manifest.ttl")

    def objects(subject, predicate):
        return [o for s, p, o in graph if s == subject and p == predicate]

    midi_in = midi_out = 0
    for port in objects(uri, LV2 + "port"):
        types = set(objects(port, RDF_TYPE))
        if ATOM + "AtomPort" in types and MIDI_EVENT in objects(port, ATOM + "supports"):
            midi_in += LV2 + "InputPort" in types
            midi_out += LV2 + "OutputPort" in types

    parameters = objects(uri, PATCH + "writable")
    names = {p[len(uri) + 1:] for p in parameters if p.startswith(uri + ":")}
    untyped = [p for p in parameters if LV2 + "Parameter" not in objects(p, RDF_TYPE)]

    print("lv2info: %s, %d audio outputs, %d audio inputs" % (PRODUCT, audio_out, audio_in))
    print("TTL: %d MIDI inputs, %d MIDI outputs, %d parameters: %s" % (midi_in, midi_out, len(parameters), " ".join(sorted(names))))

    if (audio_out, audio_in, midi_in, midi_out) != (2, 0, 1, 1):
        fail("expected 2 audio outputs, no audio input, 1 MIDI input and 1 MIDI output")
    if len(parameters) != 7 or names != PARAMETERS or untyped:
        fail("expected the 7 parameters %s, each an lv2:Parameter" % sorted(PARAMETERS))
    if '"%s"' % PRODUCT not in objects(uri, DOAP + "name"):
        fail("doap:name is not the product name")
    revisions = [r for release in objects(uri, DOAP + "release") for r in objects(release, DOAP + "revision")]
    print("version: %s" % " ".join(revisions))
    if revisions != ['"%s"' % VERSION]:
        fail("the release is not version %s" % VERSION)

    # The lesson list as a host offers it: the titles with the plain values 0..15 of the
    # parameter's own range, in catalogue order.
    points = []
    for point in objects(uri + ":lesson", LV2 + "scalePoint"):
        labels, values = objects(point, RDFS_LABEL), objects(point, RDF_VALUE)
        if len(labels) != 1 or len(values) != 1:
            fail("a scale point of 'lesson' without one label and one value")
        points.append((float(values[0].split('"')[1]), labels[0].split('"')[1]))
    points.sort()
    print("lesson scale points: %s ... %s" % (points[:2], points[-1:]))
    if [v for v, _ in points] != [float(i) for i in range(16)]:
        fail("the lesson's scale points are not the plain values 0..15: %s" % [v for v, _ in points])
    if [t[:5] for _, t in points] != ["%02d / " % (i + 1) for i in range(16)]:
        fail("the lesson's scale points are not the titles in catalogue order")

    for parameter, unit in (("bpm", "bpm"), ("volume", "db")):
        if objects(uri + ":" + parameter, UNITS + "unit") != [UNITS + unit]:
            fail("'%s' does not carry units:%s" % (parameter, unit))

    # The maker and how to reach them, as a host's plug-in browser shows them. A foaf:mbox
    # written without a scheme is a relative IRI: lilv resolves it against the file it is
    # in, and lv2info then names the description file as the author's e-mail.
    email = re.search(r"^\s*Author Email:\s*(\S*)\s*$", info, re.MULTILINE)
    author = re.search(r"^\s*Author:\s*(.*?)\s*$", info, re.MULTILINE)
    print("author: %s <%s>" % (author.group(1) if author else "?", email.group(1) if email else "?"))
    if author is None or author.group(1) != MAKER:
        fail("lv2info shows another author than %s" % MAKER)
    if email is None or email.group(1) != CONTACT:
        fail("lv2info shows the author's e-mail as %s, not %s" % (email.group(1) if email else "nothing", CONTACT))
    mboxes = [m for maker in objects(uri, DOAP + "maintainer") for m in objects(maker, FOAF + "mbox")]
    if mboxes != [CONTACT]:
        fail("the maintainer's foaf:mbox is %s, not the one <%s>" % (mboxes, CONTACT))

    # The latency port stays at its index but is not marked as one: the plug-in reports
    # no latency, and a host that compensates latency runs a plug-in marked so once on
    # scratch buffers after instantiating it and after restoring its state, where the
    # values the plug-in announces are lost to the host (Ardour 9).
    ports = {objects(port, LV2 + "symbol")[0].strip('"'): port for port in objects(uri, LV2 + "port") if objects(port, LV2 + "symbol")}
    latency = ports.get("latency")
    if latency is None or objects(latency, LV2 + "index") != ['"4"^^<http://www.w3.org/2001/XMLSchema#integer>']:
        fail("the port 'latency' is not at index 4")
    marks = [o for o in objects(latency, LV2 + "designation") + objects(latency, LV2 + "portProperty") if o in (LV2 + "latency", LV2 + "reportsLatency")]
    if marks or not re.search(r"^\s*Has latency:\s*no\s*$", info, re.MULTILINE):
        fail("the description marks a latency port (%s); lv2info: %s" % (marks, re.findall(r"Has latency:.*", info)))
    print("latency port: index 4, not marked as reporting latency")
    print("PASS: the bundle describes the plug-in")


def first_bar(path):
    """The default lesson opens with two palm-muted low Es (velocity 95) and a
    three-string power chord G5 (velocity 110); all on MIDI channel 1."""
    events = []
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"^\s*(\d+): ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})", line)
        if m:
            events.append((int(m.group(1)),) + tuple(int(g, 16) for g in m.groups()[1:]))

    ons = [e for e in events if e[1] & 0xF0 == 0x90 and e[3] > 0]
    offs = [e for e in events if e[1] & 0xF0 == 0x80 or (e[1] & 0xF0 == 0x90 and e[3] == 0)]
    print("%d MIDI events, %d note-ons, %d note-offs" % (len(events), len(ons), len(offs)))
    if any(e[1] & 0x0F != 0 for e in events):
        fail("every message goes out on MIDI channel 1")

    groups = []  # note-ons that start together, in time order
    for t, _, note, velocity in ons:
        if groups and groups[-1][0] == t:
            groups[-1][1].append((note, velocity))
        else:
            groups.append((t, [(note, velocity)]))
    chords = [sorted(g[1]) for g in groups]
    print("first steps: %s" % chords[:6])

    bar = [[(40, 95)], [(40, 95)], [(43, 110), (50, 110), (55, 110)]]
    if chords[:3] != bar:
        fail("expected the first bar of the default lesson: %s" % bar)
    # every note that started before the last step has ended again
    for t, _, note, _ in ons:
        if t < groups[-1][0] and not any(o[0] > t and o[2] == note for o in offs):
            fail("note %d from sample %d never ends" % (note, t))
    print("PASS: the lesson's notes on the MIDI output")


if __name__ == "__main__":
    commands = {"findings": findings, "description": description, "first-bar": first_bar}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    commands[sys.argv[1]](*sys.argv[2:])
