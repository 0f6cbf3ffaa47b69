// Any bytes as the plug-in's state property when an LV2 host restores a session or a
// preset. The built LV2 bundle is loaded as hosts load it: its description read for the
// ports and parameters, lv2_descriptor, instantiated with the features the bundle asks
// for (urid:map, options with the block lengths, bounded block length). The bytes reach
// the framework's wrapper through the state interface's restore, whose retrieve callback
// hands them over as the value of the key the plug-in saves its state under, on a host
// worker's stack; one block is then run with a note in it, and what the plug-in reports
// of its parameters (patch:Set on its output) is held against the description's ranges.
//
// Most inputs are the value of that key as an atom:String, as a host hands back what the
// plug-in stored. Some go as another type, to other keys (the wrapper asks for a program
// number first), or not at all; which is picked from the bytes.
//
// One instance serves the whole process. An input that leaves the values other than the
// defaults is followed by a restore of the plug-in's own default state.
// CORVANE_FUZZ_WRITE_SEEDS=<folder> writes the seed corpus instead (fuzz/corpus/lv2-state).

#include "BundleHost.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace corvane::fuzz;

namespace
{
// ---------------------------------------------------------------------------
// The host's URI map
// ---------------------------------------------------------------------------

class Uris
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (names.size() + 1));
        if (added)
            names.push_back (uri);
        return it->second;
    }

    std::string unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= names.size() ? names[id - 1] : std::string();
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Uris*> (h)->map (uri); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names;
};

// ---------------------------------------------------------------------------
// What the bundle's description says
// ---------------------------------------------------------------------------

struct Parameter
{
    std::string uri;
    double minimum = 0.0, maximum = 0.0, defaultValue = 0.0;
    LV2_URID id = 0;
};

struct Port
{
    std::uint32_t index = 0;
    bool input = false, audio = false, atom = false, control = false;
    float defaultValue = 0.0f;
};

struct Description
{
    std::vector<Parameter> parameters;
    std::vector<Port> ports;
};

double numberAfter (const std::string& block, const std::string& predicate)
{
    const auto at = block.find (predicate + " ");
    require (at != std::string::npos, "a parameter's minimum, maximum and default in the description");
    return std::strtod (block.c_str() + at + predicate.size() + 1, nullptr);
}

/** The two things a host reads for this: every lv2:Parameter with its range and default,
    and every port with its index and kind. The file is the framework's own Turtle, one
    subject to a paragraph and each port in brackets of its own. */
Description describe (const std::string& ttl)
{
    Description d;

    const auto prefixAt = ttl.find ("@prefix plug:");
    require (prefixAt != std::string::npos, "the plug-in's prefix");
    const auto open = ttl.find ('<', prefixAt), close = ttl.find ('>', prefixAt);
    const auto prefix = ttl.substr (open + 1, close - open - 1);

    for (auto at = ttl.find ("a lv2:Parameter"); at != std::string::npos; at = ttl.find ("a lv2:Parameter", at + 1))
    {
        const auto start = ttl.rfind ("\n\n", at) + 2;
        const auto end = std::min (ttl.find ("\n\n", at), ttl.size());
        const auto block = ttl.substr (start, end - start);
        const auto subject = block.substr (0, block.find_first_of (" \t\n"));
        require (subject.rfind ("plug:", 0) == 0, "a parameter named in the plug-in's prefix");

        Parameter p;
        p.uri = prefix + subject.substr (5);
        p.minimum = numberAfter (block, "lv2:minimum");
        p.maximum = numberAfter (block, "lv2:maximum");
        p.defaultValue = numberAfter (block, "lv2:default");
        d.parameters.push_back (p);
    }

    for (auto at = ttl.find ("lv2:index "); at != std::string::npos; at = ttl.find ("lv2:index ", at + 1))
    {
        const auto start = ttl.rfind ('[', at), end = ttl.find (']', at);
        const auto block = ttl.substr (start, end - start);
        Port port;
        port.index = static_cast<std::uint32_t> (std::strtoul (ttl.c_str() + at + 10, nullptr, 10));
        port.input = block.find ("lv2:InputPort") != std::string::npos;
        port.audio = block.find ("lv2:AudioPort") != std::string::npos;
        port.atom = block.find ("atom:AtomPort") != std::string::npos;
        port.control = block.find ("lv2:ControlPort") != std::string::npos;
        if (port.control && block.find ("lv2:default ") != std::string::npos)
            port.defaultValue = static_cast<float> (numberAfter (block, "lv2:default"));
        require (port.audio + port.atom + port.control == 1, "a port of one kind", port.index);
        d.ports.push_back (port);
    }

    std::sort (d.ports.begin(), d.ports.end(), [] (const Port& a, const Port& b) { return a.index < b.index; });
    return d;
}

// ---------------------------------------------------------------------------
// The plug-in, as a host holds it
// ---------------------------------------------------------------------------

constexpr std::uint32_t blockSize = 128;
constexpr double sampleRate = 48000.0;
constexpr std::size_t atomBytes = 16384; // the description asks for 8696

struct Plugin
{
    Uris uris;
    Description description;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;

    std::vector<std::vector<float>> audioOut;
    std::vector<float> controls;
    alignas (8) std::array<std::uint8_t, atomBytes> atomIn {}, atomOut {};

    /** The values as the host knows them: what the plug-in last reported of each. */
    std::map<LV2_URID, float> reported;
    std::map<LV2_URID, float> defaults;
    std::string defaultState;

    LV2_URID stateKey = 0;
    LV2_URID atomString = 0, atomChunk = 0, atomInt = 0, atomFloat = 0, atomUrid = 0, atomObject = 0, atomBlank = 0, atomSequence = 0;
    LV2_URID midiEvent = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
};

Plugin& plugin()
{
    static Plugin p;
    return p;
}

struct Change
{
    LV2_URID parameter;
    float value;
};

/** One block: a note starts in it, or the host changes values in it. */
void run (Plugin& p, bool withNote, const std::vector<Change>& changes = {})
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &p.uris.feature);
    lv2_atom_forge_set_buffer (&forge, p.atomIn.data(), p.atomIn.size());
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    if (withNote)
    {
        const std::uint8_t noteOn[] { 0x90, 40, 110 };
        lv2_atom_forge_frame_time (&forge, 7);
        lv2_atom_forge_atom (&forge, sizeof noteOn, p.midiEvent);
        lv2_atom_forge_write (&forge, noteOn, sizeof noteOn);
    }
    for (const auto& change : changes)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, p.patchSet);
        lv2_atom_forge_key (&forge, p.patchProperty);
        lv2_atom_forge_urid (&forge, change.parameter);
        lv2_atom_forge_key (&forge, p.patchValue);
        lv2_atom_forge_float (&forge, change.value);
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);

    // An output sequence goes in as a chunk of the space the plug-in may fill.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (p.atomOut.data());
    out->atom.type = p.atomChunk;
    out->atom.size = static_cast<std::uint32_t> (atomBytes - sizeof (LV2_Atom));

    for (auto& channel : p.audioOut)
        std::fill (channel.begin(), channel.end(), 1.0f); // whatever the plug-in leaves unwritten fails the check

    p.descriptor->run (p.instance, blockSize);

    for (const auto& channel : p.audioOut)
        requireGoodSamples (channel.data(), channel.size());

    require (out->atom.type == p.atomSequence, "the output is a sequence");
    require (out->atom.size <= atomBytes - sizeof (LV2_Atom), "the output fits its buffer", out->atom.size);
    LV2_ATOM_SEQUENCE_FOREACH (out, event)
    {
        if (event->body.type != p.atomObject && event->body.type != p.atomBlank)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != p.patchSet)
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, p.patchProperty, &property, p.patchValue, &value, 0);
        require (property != nullptr && property->type == p.atomUrid, "a reported value names its parameter");
        require (value != nullptr && value->type == p.atomFloat, "a reported value is a float");
        p.reported[reinterpret_cast<const LV2_Atom_URID*> (property)->body] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

/** Every parameter the description names has been reported, finite and inside its range,
    and nothing else has. */
void requireValuesInRange (const Plugin& p)
{
    require (p.reported.size() == p.description.parameters.size(), "values reported only for the parameters described",
             static_cast<double> (p.reported.size()));
    for (const auto& parameter : p.description.parameters)
    {
        const auto it = p.reported.find (parameter.id);
        require (it != p.reported.end(), "every parameter's value reported");
        const auto v = static_cast<double> (it->second);
        require (std::isfinite (v) && v >= parameter.minimum && v <= parameter.maximum, parameter.uri.c_str(), v);
    }
}

/** What a host's retrieve callback gives for each key. */
struct Answers
{
    const Plugin* plugin = nullptr;
    std::string stateValue;
    LV2_URID stateType = 0;
    bool stateGiven = true;
    std::string otherValue;
    LV2_URID otherType = 0; // 0: other keys have nothing
};

const void* retrieveFrom (LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type, std::uint32_t* flags)
{
    const auto& a = *static_cast<const Answers*> (handle);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    if (key == a.plugin->stateKey && a.stateGiven)
    {
        *size = a.stateValue.size();
        *type = a.stateType;
        return a.stateValue.data();
    }
    if (key != a.plugin->stateKey && a.otherType != 0)
    {
        *size = a.otherValue.size();
        *type = a.otherType;
        return a.otherValue.data();
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

/** An atom:String's value is its text and the terminating zero, as a host hands back what was stored. */
Answers asString (const Plugin& p, const std::string& text) { return { &p, text + '\0', p.atomString, true, {}, 0 }; }

LV2_State_Status restore (Plugin& p, const Answers& answers)
{
    static const LV2_Feature mapFeature { LV2_URID__map, &p.uris.feature };
    static const LV2_Feature* const features[] { &mapFeature, nullptr };
    return p.state->restore (p.instance, retrieveFrom, const_cast<Answers*> (&answers), 0, features);
}

std::map<LV2_URID, std::string> stored (Plugin& p)
{
    std::map<LV2_URID, std::string> properties;
    const auto store = [] (LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size, std::uint32_t type,
                           std::uint32_t) -> LV2_State_Status
    {
        auto& plugin = *static_cast<Plugin*> (static_cast<void**> (handle)[0]);
        require (type == plugin.atomString, "the plug-in stores its state as a string");
        (*static_cast<std::map<LV2_URID, std::string>*> (static_cast<void**> (handle)[1]))[key] = std::string (static_cast<const char*> (value), size);
        return LV2_STATE_SUCCESS;
    };
    void* handle[] { &p, &properties };
    require (p.state->save (p.instance, store, handle, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) == LV2_STATE_SUCCESS, "the plug-in saves");
    return properties;
}

/** The text the plug-in stores for its state (without the string's terminating zero). */
std::string savedState (Plugin& p)
{
    const auto properties = stored (p);
    require (properties.size() == 1, "one state property", static_cast<double> (properties.size()));
    const auto& value = properties.begin()->second;
    require (! value.empty() && value.back() == '\0', "the stored string ends in its terminating zero");
    return value.substr (0, value.size() - 1);
}

void load (Plugin& p)
{
    const std::string bundle = CORVANE_FUZZ_LV2_BUNDLE;
    p.description = describe (readTextFile (bundle + "dsp.ttl"));
    require (! p.description.parameters.empty(), "the description names the parameters");

    auto& u = p.uris;
    p.atomString = u.map (LV2_ATOM__String);
    p.atomChunk = u.map (LV2_ATOM__Chunk);
    p.atomInt = u.map (LV2_ATOM__Int);
    p.atomFloat = u.map (LV2_ATOM__Float);
    p.atomUrid = u.map (LV2_ATOM__URID);
    p.atomObject = u.map (LV2_ATOM__Object);
    p.atomBlank = u.map (LV2_ATOM__Blank);
    p.atomSequence = u.map (LV2_ATOM__Sequence);
    p.midiEvent = u.map (LV2_MIDI__MidiEvent);
    p.patchSet = u.map (LV2_PATCH__Set);
    p.patchProperty = u.map (LV2_PATCH__property);
    p.patchValue = u.map (LV2_PATCH__value);
    for (auto& parameter : p.description.parameters)
        parameter.id = u.map (parameter.uri.c_str());

    auto* module = openBundle (CORVANE_FUZZ_LV2_MODULE);
    using Entry = const LV2_Descriptor* (*) (std::uint32_t);
    p.descriptor = symbolIn<Entry> (module, "lv2_descriptor") (0);
    require (p.descriptor != nullptr, "a descriptor");

    static const std::int32_t minimumBlock = 1, maximumBlock = static_cast<std::int32_t> (blockSize), sequenceSize = static_cast<std::int32_t> (atomBytes);
    static const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), p.atomInt, &minimumBlock },
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), p.atomInt, &maximumBlock },
        { LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__sequenceSize), sizeof (std::int32_t), p.atomInt, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    static const LV2_Feature mapFeature { LV2_URID__map, &p.uris.feature }, optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) },
        bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    static const LV2_Feature* const features[] { &mapFeature, &optionsFeature, &bounded, nullptr };

    p.instance = p.descriptor->instantiate (p.descriptor, sampleRate, bundle.c_str(), features);
    require (p.instance != nullptr, "the plug-in instantiates");
    p.state = static_cast<const LV2_State_Interface*> (p.descriptor->extension_data (LV2_STATE__interface));
    require (p.state != nullptr && p.state->save != nullptr && p.state->restore != nullptr, "the state interface");

    // Every port connected, as hosts do: the audio outputs to buffers, the two sequences,
    // control inputs at their defaults (enabled, not freewheeling), control outputs to a sink.
    p.controls.resize (p.description.ports.size());
    p.audioOut.reserve (p.description.ports.size());
    for (std::size_t i = 0; i < p.description.ports.size(); ++i)
    {
        const auto& port = p.description.ports[i];
        void* where = nullptr;
        if (port.audio)
        {
            require (! port.input, "an instrument takes no audio in");
            p.audioOut.emplace_back (blockSize);
            where = p.audioOut.back().data();
        }
        else if (port.atom)
        {
            where = port.input ? p.atomIn.data() : p.atomOut.data();
        }
        else
        {
            p.controls[i] = port.defaultValue;
            where = &p.controls[i];
        }
        p.descriptor->connect_port (p.instance, port.index, where);
    }
    require (p.audioOut.size() == 2, "a stereo output", static_cast<double> (p.audioOut.size()));
    if (p.descriptor->activate != nullptr)
        p.descriptor->activate (p.instance);

    // The plug-in reports every value once it is instantiated; the host's view starts there,
    // and must start where the description says.
    run (p, false);
    requireValuesInRange (p);
    for (const auto& parameter : p.description.parameters)
        require (std::abs (static_cast<double> (p.reported[parameter.id]) - parameter.defaultValue)
                     <= 1.0e-4 * std::max (1.0, std::abs (parameter.defaultValue)),
                 "a first value as the description's default", static_cast<double> (p.reported[parameter.id]));
    p.defaults = p.reported;

    p.stateKey = stored (p).begin()->first;
    p.defaultState = savedState (p);
}

// ---------------------------------------------------------------------------
// Seeds
// ---------------------------------------------------------------------------

void writeSeeds (Plugin& p)
{
    writeSeed ("default", p.defaultState);

    // Values changed as a host automates them, then saved.
    std::vector<Change> changes;
    const std::map<std::string, float> changed { { "lesson", 9.0f }, { "bpm", 175.0f }, { "loop", 0.0f },
                                                 { "click", 0.0f },  { "drive", 0.8f }, { "volume", -20.0f } };
    for (const auto& parameter : p.description.parameters)
    {
        const auto name = parameter.uri.substr (parameter.uri.rfind (':') + 1);
        if (const auto it = changed.find (name); it != changed.end())
            changes.push_back ({ parameter.id, it->second });
    }
    require (changes.size() == changed.size(), "the parameters to change");
    run (p, false, changes);
    const auto saved = savedState (p);
    require (saved != p.defaultState, "changed values are saved");
    writeSeed ("changed-values", saved);

    // The size before the '.' as the wrapper's decoder reads it (a 32-bit int), then the rest.
    const auto body = saved.substr (saved.find ('.') + 1);
    writeSeed ("size-minus-one", "-1.");
    writeSeed ("size-minus-one-before-the-text", "-1." + body);
    writeSeed ("size-2147483647", "2147483647.");
    writeSeed ("size-4294967295", "4294967295.");
    writeSeed ("size-twenty-nines", "99999999999999999999.");
    writeSeed ("size-with-nothing-after-the-dot", "100.");
    writeSeed ("no-size", body);
    writeSeed ("size-one-too-large", std::to_string (std::stoll (saved.substr (0, saved.find ('.'))) + 1) + "." + body);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Loaded here, before the first input: libFuzzer counts the coverage of a module
    // that is there when it starts.
    auto& p = plugin();
    load (p);

    if (seedFolder() != nullptr)
    {
        writeSeeds (p);
        std::exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = plugin();
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    auto answers = asString (p, bytes);

    // One input in sixteen each: the state as a chunk instead of a string; a program number
    // (the first four bytes) for the other keys the wrapper asks for; the bytes as a string
    // for those keys too; no state at all.
    const auto variant = hashOf (data, size) % 16;
    if (variant == 0)
        answers = { &p, bytes, p.atomChunk, true, {}, 0 };
    else if (variant == 1)
        answers.otherValue = (bytes + std::string (4, '\0')).substr (0, 4), answers.otherType = p.atomInt;
    else if (variant == 2)
        answers.otherValue = answers.stateValue, answers.otherType = p.atomString;
    else if (variant == 3)
        answers.stateGiven = false;

    const auto before = p.reported;
    onHostWorker ([&] { restore (p, answers); });
    run (p, true);

    requireValuesInRange (p);
    if (variant == 0 || variant == 3)
        require (p.reported == before, "no state string, no change");

    if (p.reported != p.defaults)
    {
        onHostWorker ([&] { restore (p, asString (p, p.defaultState)); });
        run (p, false);
        require (p.reported == p.defaults, "the plug-in's own default state gives back the defaults");
    }
    return 0;
}
