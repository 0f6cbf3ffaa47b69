// Any bytes as the component state a VST3 host hands back when it loads a project. The
// built VST3 bundle is loaded as hosts load it: its module entry, its factory, the
// component and its edit controller, initialised and connected to each other. The bytes
// reach the framework's wrapper through IComponent::setState, on a stream over them, and
// then the controller's setComponentState, both on a host worker's stack; the values are
// read back through the controller, and a block with a note in it is rendered.
//
// One instance serves the whole process. An input that leaves the values other than the
// defaults is followed by a restore of the plug-in's own default state, so that every
// input starts from the same place.
//
// The bundle is built in the same configuration as this program: its code carries the
// fuzzer's coverage and the sanitizers. CORVANE_FUZZ_WRITE_SEEDS=<folder> writes the seed
// corpus instead (fuzz/corpus/vst3-state): states the plug-in writes, and the hostile forms
// of them that the host validator's death tests restore.

#include "BundleHost.h"

#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/vst/vstinitiids.cpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace corvane::fuzz;
using namespace Steinberg;

namespace
{
// ---------------------------------------------------------------------------
// The host's side: a stream, an application context, an event list
// ---------------------------------------------------------------------------

/** Every object here lives as long as the call it is handed to, so reference counts are
    kept for the plug-in's sake and never delete. */
template <typename Interface>
bool matches (const TUID asked)
{
    return FUnknownPrivate::iidEqual (asked, Interface::iid);
}

/** A stream over bytes the host holds, as Steinberg's MemoryStream is. Most hosts' streams
    also tell their size (ISizeableStream); some do not, and the wrapper reads those in
    blocks until the stream ends. */
class Stream final : public IBStream, public ISizeableStream
{
public:
    Stream (const std::uint8_t* bytes, std::size_t count, bool tellsSize)
        : data (bytes),
          size (static_cast<int64> (count)),
          sizeable (tellsSize)
    {}

    /** An empty stream to be written. */
    Stream() = default;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (matches<FUnknown> (iid) || matches<IBStream> (iid))
            *obj = static_cast<IBStream*> (this);
        else if (sizeable && matches<ISizeableStream> (iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        const auto available = std::max<int64> (0, length() - position);
        const auto count = static_cast<int32> (std::min<int64> (numBytes, available));
        if (count > 0)
            std::memcpy (buffer, bytes() + position, static_cast<std::size_t> (count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (data != nullptr || numBytes < 0)
            return kResultFalse;
        const auto* from = static_cast<const std::uint8_t*> (buffer);
        written.resize (static_cast<std::size_t> (position));
        written.insert (written.end(), from, from + numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : mode == kIBSeekEnd ? length() : -1;
        if (base < 0 || base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultTrue;
    }

    tresult PLUGIN_API getStreamSize (int64& result) override
    {
        result = length();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    std::vector<std::uint8_t> written;

private:
    const std::uint8_t* bytes() const { return data != nullptr ? data : written.data(); }
    int64 length() const { return data != nullptr ? size : static_cast<int64> (written.size()); }

    const std::uint8_t* data = nullptr;
    int64 size = 0, position = 0;
    bool sizeable = true;
    std::atomic<uint32> references { 1 };
};

/** The context a host gives the factory, the component and the controller. It makes no
    objects: the component and the controller, connected directly, need none. */
class Host final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "Corvane fuzz host";
        std::fill (name, name + 128, 0);
        std::copy (std::begin (text), std::end (text), name);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (! matches<FUnknown> (iid) && ! matches<Vst::IHostApplication> (iid))
            return kNoInterface;
        *obj = this;
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Events final : public Vst::IEventList
{
public:
    int32 PLUGIN_API getEventCount() override { return static_cast<int32> (events.size()); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        e = events[static_cast<std::size_t> (index)];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (! matches<FUnknown> (iid) && ! matches<Vst::IEventList> (iid))
            return kNoInterface;
        *obj = this;
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::vector<Vst::Event> events;
};

// ---------------------------------------------------------------------------
// The plug-in, as a host holds it
// ---------------------------------------------------------------------------

constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;

struct Plugin
{
    Host host;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    std::vector<Vst::ParameterInfo> parameters;
    std::vector<std::uint8_t> defaultState;
    std::vector<double> defaults;
};

Plugin& plugin()
{
    static Plugin p;
    return p;
}

template <typename Interface, typename From>
Interface* queried (From* object)
{
    void* result = nullptr;
    require (object->queryInterface (Interface::iid, &result) == kResultOk && result != nullptr, "an interface the wrapper has");
    return static_cast<Interface*> (result);
}

void load (Plugin& p)
{
    auto* module = openBundle (CORVANE_FUZZ_VST3_MODULE);

    // Linux hosts call the module's entry with its handle before they ask for the factory.
    using Entry = bool (*) (void*);
    require (symbolIn<Entry> (module, "ModuleEntry") (module), "ModuleEntry");
    using GetFactory = IPluginFactory* (*) ();
    p.factory = symbolIn<GetFactory> (module, "GetPluginFactory")();
    require (p.factory != nullptr, "a factory");

    void* factory3 = nullptr;
    if (p.factory->queryInterface (IPluginFactory3::iid, &factory3) == kResultOk && factory3 != nullptr)
        static_cast<IPluginFactory3*> (factory3)->setHostContext (&p.host);

    PClassInfo info {};
    bool found = false;
    for (int32 i = 0; i < p.factory->countClasses() && ! found; ++i)
        found = p.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0;
    require (found, "an audio module class");

    void* object = nullptr;
    require (p.factory->createInstance (info.cid, Vst::IComponent::iid, &object) == kResultOk && object != nullptr, "the component");
    p.component = static_cast<Vst::IComponent*> (object);
    require (p.component->initialize (&p.host) == kResultOk, "the component initialises");

    TUID controllerId {};
    require (p.component->getControllerClassId (controllerId) == kResultOk, "the controller's class");
    object = nullptr;
    require (p.factory->createInstance (controllerId, Vst::IEditController::iid, &object) == kResultOk && object != nullptr, "the controller");
    p.controller = static_cast<Vst::IEditController*> (object);
    require (p.controller->initialize (&p.host) == kResultOk, "the controller initialises");

    // Connected directly, as hosts that keep both in one process do.
    auto* componentPoint = queried<Vst::IConnectionPoint> (p.component);
    auto* controllerPoint = queried<Vst::IConnectionPoint> (p.controller);
    require (componentPoint->connect (controllerPoint) == kResultOk && controllerPoint->connect (componentPoint) == kResultOk, "connected");

    p.processor = queried<Vst::IAudioProcessor> (p.component);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    require (p.processor->setupProcessing (setup) == kResultOk, "processing set up");
    require (p.component->getBusCount (Vst::kAudio, Vst::kOutput) == 1, "one audio output");
    p.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    p.component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
    require (p.component->setActive (true) == kResultOk, "active");
    p.processor->setProcessing (true);

    for (int32 i = 0; i < p.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo parameter {};
        require (p.controller->getParameterInfo (i, parameter) == kResultOk, "parameter info");
        p.parameters.push_back (parameter);
    }
    require (p.parameters.size() >= 8, "the seven parameters and the bypass", static_cast<double> (p.parameters.size()));
}

std::vector<double> values (Plugin& p)
{
    std::vector<double> v;
    for (const auto& parameter : p.parameters)
        v.push_back (p.controller->getParamNormalized (parameter.id));
    return v;
}

/** As hosts restore a project: the component's state, then the same bytes to the controller. */
void restore (Plugin& p, const std::uint8_t* data, std::size_t size, bool tellsSize)
{
    Stream stream (data, size, tellsSize);
    p.component->setState (&stream);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    p.controller->setComponentState (&stream);
}

std::vector<std::uint8_t> savedState (Plugin& p)
{
    Stream stream;
    require (p.component->getState (&stream) == kResultOk, "the component saves");
    return stream.written;
}

/** Every value as the host sees it is a normalised value, and a stepped one sits on a step. */
void requireValuesInRange (const Plugin& p, const std::vector<double>& v)
{
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        require (std::isfinite (v[i]) && v[i] >= 0.0 && v[i] <= 1.0, "a normalised value", v[i]);
        const auto steps = p.parameters[i].stepCount;
        if (steps > 0)
            require (std::abs (v[i] * steps - std::round (v[i] * steps)) < 1.0e-3, "a stepped value on a step", v[i] * steps);
    }
}

/** One block with a note starting in it, as an instrument track plays one. */
void render (Plugin& p)
{
    static std::array<std::array<float, blockSize>, 2> out;
    std::array<float*, 2> channels { out[0].data(), out[1].data() };
    for (auto& c : out)
        c.fill (1.0f); // whatever the plug-in leaves unwritten fails the check

    Vst::AudioBusBuffers bus {};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels.data();

    Events events;
    Vst::Event note {};
    note.type = Vst::Event::kNoteOnEvent;
    note.sampleOffset = 7;
    note.noteOn.channel = 0;
    note.noteOn.pitch = 40;
    note.noteOn.velocity = 0.9f;
    note.noteOn.noteId = -1;
    events.addEvent (note);

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = &events;
    require (p.processor->process (data) == kResultOk, "a block is processed");

    for (const auto& c : out)
        requireGoodSamples (c.data(), c.size());
}

// ---------------------------------------------------------------------------
// Seeds
// ---------------------------------------------------------------------------

std::string asText (const std::vector<std::uint8_t>& bytes) { return { bytes.begin(), bytes.end() }; }

std::uint64_t littleEndian64 (const std::string& s, std::size_t at)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t> (static_cast<std::uint8_t> (s[at + i])) << (8 * i);
    return v;
}

std::string asLittleEndian64 (std::uint64_t v)
{
    std::string s;
    for (std::size_t i = 0; i < 8; ++i)
        s += static_cast<char> ((v >> (8 * i)) & 0xff);
    return s;
}

void setValue (Plugin& p, const char* title, double normalised)
{
    for (const auto& parameter : p.parameters)
    {
        std::string name;
        for (auto c : parameter.title)
        {
            if (c == 0)
                break;
            name += static_cast<char> (c);
        }
        if (name == title)
        {
            p.controller->setParamNormalized (parameter.id, normalised);
            return;
        }
    }
    broken (title);
}

void setBypass (Plugin& p, bool on)
{
    for (const auto& parameter : p.parameters)
        if ((parameter.flags & Vst::ParameterInfo::kIsBypass) != 0)
            p.controller->setParamNormalized (parameter.id, on ? 1.0 : 0.0);
}

/** The wrapper's layout behind the plug-in's own bytes: a zero size field, its private block,
    the block's size (64 bits, little-endian) and "JUCEPrivateData". */
void writeSeeds (Plugin& p)
{
    constexpr std::size_t identifier = 15, sizeField = 8;

    writeSeed ("default", asText (p.defaultState));

    setValue (p, "Lesson", 9.0 / 15.0);
    setValue (p, "Tempo", 0.75);
    setValue (p, "Loop", 0.0);
    setValue (p, "Metronome", 0.0);
    setValue (p, "Drive", 0.8);
    const auto changed = asText (savedState (p));
    writeSeed ("changed-values", changed);

    setBypass (p, true);
    const auto bypassed = asText (savedState (p));
    writeSeed ("bypassed", bypassed);
    setBypass (p, false);

    const auto sizeAt = changed.size() - identifier - sizeField;
    require (changed.compare (sizeAt + sizeField, identifier, "JUCEPrivateData") == 0, "the saved state ends as the wrapper writes it");
    const auto savedBlock = littleEndian64 (changed, sizeAt);
    const auto room = sizeAt - sizeField;
    require (savedBlock <= room, "the saved block fits");
    const auto own = changed.substr (0, room - savedBlock);
    const auto ownBypassed =
        bypassed.substr (0, bypassed.size() - identifier - 2 * sizeField - littleEndian64 (bypassed, bypassed.size() - identifier - sizeField));

    const auto statingSize = [&] (std::uint64_t stated)
    {
        auto lying = changed;
        lying.replace (sizeAt, sizeField, asLittleEndian64 (stated));
        return lying;
    };
    writeSeed ("block-size-one-too-many", statingSize (room + 1));
    writeSeed ("block-size-200-too-many", statingSize (room + 200));
    writeSeed ("block-size-0x10000000", statingSize (0x10000000u));
    writeSeed ("block-size-all-ones", statingSize (~std::uint64_t {}));
    writeSeed ("size-field-and-identifier-alone", changed.substr (sizeAt));
    writeSeed ("plugin-bytes-alone", own);
    writeSeed ("plugin-bytes-of-bypassed", ownBypassed);

    // A block the wrapper never writes, its size stated truly. The tree's layout: its type as
    // a C string, a count of properties, each a name and a value (its size, a type byte, the
    // bytes), a count of children. A count is one byte of length and that many bytes,
    // little-endian: "\x04\xff\xff\xff\x7f" is 2^31 - 1.
    const auto withBlock = [&] (const std::string& block) { return own + asLittleEndian64 (0) + block + asLittleEndian64 (block.size()) + "JUCEPrivateData"; };
    const std::string type ("JUCEPrivateData\0", 16), manyCount ("\x04\xff\xff\xff\x7f", 5);
    writeSeed ("block-of-2e31-properties", withBlock (type + manyCount));
    writeSeed ("block-with-a-2-GB-bypass", withBlock (type + std::string ("\001\001Bypass\0", 9) + manyCount + "\x08"));
    writeSeed ("block-of-2e31-children", withBlock (type + std::string (1, '\0') + manyCount));
    writeSeed ("empty-block", withBlock (""));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Loaded here, before the first input: libFuzzer counts the coverage of a module
    // that is there when it starts.
    auto& p = plugin();
    load (p);
    p.defaultState = savedState (p);
    restore (p, p.defaultState.data(), p.defaultState.size(), true);
    p.defaults = values (p);
    requireValuesInRange (p, p.defaults);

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
    // One input in four goes through a stream that does not tell its size.
    const auto tellsSize = hashOf (data, size) % 4 != 0;
    std::vector<double> after;

    onHostWorker (
        [&]
        {
            restore (p, data, size, tellsSize);
            after = values (p);
        });

    requireValuesInRange (p, after);
    render (p);

    if (after != p.defaults)
    {
        onHostWorker ([&] { restore (p, p.defaultState.data(), p.defaultState.size(), true); });
        require (values (p) == p.defaults, "the plug-in's own default state gives back the defaults");
    }
    return 0;
}
