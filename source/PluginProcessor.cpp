#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// On x86 with GCC or Clang the voice bank's two hot loops also exist compiled for
// AVX2, chosen at run time (CorvaneProcessor::wideVectors).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define CORVANE_AVX2_PATHS 1
 #define CORVANE_STRETCH_BODY __attribute__ ((always_inline)) inline
#else
 #define CORVANE_AVX2_PATHS 0
 #define CORVANE_STRETCH_BODY inline
#endif

namespace
{
const juce::Identifier stateType { "CORVANE_CORVANE" };

constexpr int maxStateBytes = 65536;
// midiOut is reserved once and a block's MIDI never outgrows it (roomForNoteOn). The
// busiest block of 8192 samples, at 240 BPM and the lowest accepted rate, needs about 2.2 kB.
constexpr int midiOutReserveBytes = 8192;
// What the framework's MidiBuffer stores for a three-byte message: position, size, bytes.
constexpr std::size_t midiEventBytes = sizeof (std::int32_t) + sizeof (std::uint16_t) + 3;
// No audio runs below this; under it a block of 8192 samples could span so many steps
// that its MIDI outgrew midiOut's reserve (and the framework copies events in
// quadratic time). At 1000 Hz the busiest such block needs about 2.2 kB.
constexpr double minimumSampleRate = 1000.0;

// A boundary computed a hair early must not make the lookup skip a step.
constexpr double stepLookupMargin = 1e-8;

constexpr double normalGate = 0.86;
constexpr double palmMuteGate = 0.55;
constexpr std::uint8_t normalVelocity = 110;
constexpr std::uint8_t palmMuteVelocity = 95;

constexpr float silenceThreshold = 1e-5f;
constexpr float excitationScale = 0.55f;
constexpr float ringDamping = 0.9975f;
constexpr float muteDamping = 0.965f;
constexpr float voiceMixWeight = 0.32f;
constexpr double minDelay = 2.0;
constexpr double maxDelay = 4094.0;
// The averaging filter delays the loop by half a sample; take it off the line length.
constexpr double averagingFilterDelay = 0.5;

constexpr float driveOutputScale = 0.45f;
constexpr float clickScale = 0.11f;
constexpr float gainGlide = 0.002f;
constexpr float outputLimit = 0.98f;
constexpr double twoPiTimes3800Hz = 23876.10416728243;

float rateConstant (double perSecond, double rate) noexcept
{
    return std::exp (static_cast<float> (-perSecond / rate));
}

constexpr std::uint32_t xorshift (std::uint32_t state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

bool processorHasAvx2() noexcept
{
#if CORVANE_AVX2_PATHS
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}
} // namespace

// ===========================================================================
// LessonClock
// ===========================================================================

LessonClock LessonClock::of (const corvane::Lesson& lesson)
{
    LessonClock clock;
    clock.ends.reserve (lesson.steps.size());

    for (const auto& step : lesson.steps)
    {
        clock.length += step.beats;
        clock.ends.push_back (clock.length);
    }

    return clock;
}

int LessonClock::stepAt (double beat) const noexcept
{
    const auto count = stepCount();

    for (int i = 0; i < count; ++i)
        if (beat < ends[static_cast<std::size_t> (i)] - stepLookupMargin)
            return i;

    return std::max (count - 1, 0);
}

// ===========================================================================
// Construction, parameters and state
// ===========================================================================

CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Reference audio", juce::AudioChannelSet::stereo(), true)),
      params (*this, nullptr, stateType, layout())
{
    const auto source = [this] (const char* id, float minimum, float maximum)
    {
        ParameterSource s;
        s.raw = params.getRawParameterValue (id);
        jassert (s.raw != nullptr);
        s.lastFinite = s.raw->load();
        s.minimum = minimum;
        s.maximum = maximum;
        return s;
    };

    const auto& catalogue = corvane::lessons();
    lessonSource = source ("lesson", 0.0f, static_cast<float> (catalogue.size() - 1));
    bpmSource = source ("bpm", 40.0f, 240.0f);
    loopSource = source ("loop", 0.0f, 1.0f);
    clickSource = source ("click", 0.0f, 1.0f);
    guitarSource = source ("guitar", 0.0f, 1.0f);
    driveSource = source ("drive", 0.0f, 1.0f);
    volumeSource = source ("volume", -48.0f, 0.0f);

    wideVectors = processorHasAvx2();

    // Also here, not only in prepareToPlay: a host may process before preparing.
    midiOut.ensureSize (midiOutReserveBytes);

    clocks.reserve (catalogue.size());
    for (const auto& lesson : catalogue)
        clocks.push_back (LessonClock::of (lesson));
}

CorvaneProcessor::~CorvaneProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout CorvaneProcessor::layout()
{
    juce::StringArray titles;
    for (const auto& lesson : corvane::lessons())
        titles.add (juce::String (lesson.title));

    juce::AudioProcessorValueTreeState::ParameterLayout result;
    result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "lesson", 1 }, "Lesson", titles, 0),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bpm", 1 }, "Tempo",
                                                             juce::NormalisableRange<float> (40.0f, 240.0f, 1.0f), 100.0f),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "loop", 1 }, "Loop", true),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "click", 1 }, "Metronome", true),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "guitar", 1 }, "Guitar reference", true),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "drive", 1 }, "Drive",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.65f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "volume", 1 }, "Output dB",
                                                             juce::NormalisableRange<float> (-48.0f, 0.0f, 1.0f), -9.0f));
    return result;
}

float CorvaneProcessor::value (const juce::String& id) const
{
    if (const auto* raw = params.getRawParameterValue (id))
        return raw->load();

    return 0.0f;
}

void CorvaneProcessor::set (const juce::String& id, float newValue)
{
    // The framework's conversion clamps infinities into range but passes NaN through.
    if (std::isnan (newValue))
        return;

    if (auto* parameter = params.getParameter (id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (newValue));
        parameter->endChangeGesture();
    }
}

void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = params.copyState();

    // A host may have put NaN, an infinity or an out-of-range number into a parameter.
    // Save what the engine can use instead: the framework's number writer even has
    // undefined behaviour on NaN, and no later restore could use such a value anyway.
    for (auto child : state)
    {
        if (auto* parameter = params.getParameter (child.getProperty ("id").toString()))
        {
            const auto stored = static_cast<float> (static_cast<double> (child.getProperty ("value")));
            const auto& range = parameter->getNormalisableRange();

            if (! std::isfinite (stored))
                child.setProperty ("value", static_cast<double> (parameter->convertFrom0to1 (parameter->getDefaultValue())), nullptr);
            else if (stored < range.start || stored > range.end)
                child.setProperty ("value", static_cast<double> (juce::jlimit (range.start, range.end, stored)), nullptr);
        }
    }

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxStateBytes)
        return;

    if (! corvane::stateTextIsSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr)
            continue;

        for (const auto& child : tree)
        {
            if (child.getProperty ("id").toString() != parameter->paramID)
                continue;

            const auto text = corvane::withBoundedExponents (child.getProperty ("value").toString().toStdString());
            const auto stored = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())).getDoubleValue();

            // Skip what a float cannot hold, rather than let it become an infinity.
            if (! std::isfinite (stored) || std::abs (stored) > static_cast<double> (std::numeric_limits<float>::max()))
                continue;

            const auto normalised = parameter->convertTo0to1 (static_cast<float> (stored));
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
        }
    }

    playing.store (false);
    pendingStep.store (0);
}

bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet().size() > 0)
        return false;

    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

const juce::String CorvaneProcessor::getName() const { return "Corvane! Corvane!"; }
double CorvaneProcessor::getTailLengthSeconds() const { return 0.3; }
bool CorvaneProcessor::acceptsMidi() const { return true; }
bool CorvaneProcessor::producesMidi() const { return true; }
juce::AudioProcessorEditor* CorvaneProcessor::createEditor() { return new CorvaneEditor (*this); }
bool CorvaneProcessor::hasEditor() const { return true; }
int CorvaneProcessor::getNumPrograms() { return 1; }
int CorvaneProcessor::getCurrentProgram() { return 0; }
void CorvaneProcessor::setCurrentProgram (int) {}
const juce::String CorvaneProcessor::getProgramName (int) { return {}; }
void CorvaneProcessor::changeProgramName (int, const juce::String&) {}
void CorvaneProcessor::releaseResources() {}

// ===========================================================================
// Per-block settings
// ===========================================================================

float CorvaneProcessor::ParameterSource::read() noexcept
{
    const auto v = raw->load (std::memory_order_relaxed);

    if (std::isfinite (v))
        lastFinite = juce::jlimit (minimum, maximum, v);

    return lastFinite;
}

float CorvaneProcessor::Settings::targetGain() const noexcept
{
    return std::pow (10.0f, volume * 0.05f);
}

CorvaneProcessor::Settings CorvaneProcessor::readSettings() noexcept
{
    Settings s;
    s.lesson = static_cast<int> (lessonSource.read()); // truncation towards zero
    s.bpm = bpmSource.read();
    s.loop = loopSource.read() > 0.5f;
    s.click = clickSource.read() > 0.5f;
    s.guitar = guitarSource.read() > 0.5f;
    s.drive = driveSource.read();
    s.volume = volumeSource.read();
    return s;
}

// ===========================================================================
// Sequencer
// ===========================================================================

void CorvaneProcessor::prepareToPlay (double newSampleRate, int)
{
    // Not only zero and below: an infinite rate turns the position into NaN, and an
    // absurdly small one gives blocks more MIDI than the reserve holds.
    sampleRate = (newSampleRate >= minimumSampleRate && std::isfinite (newSampleRate)) ? newSampleRate : 48000.0;

    releaseDecay = rateConstant (90.0, sampleRate);
    ringDecay = rateConstant (1.2, sampleRate);
    muteDecay = rateConstant (13.0, sampleRate);
    clickDecay = rateConstant (150.0, sampleRate);
    toneCoefficient = 1.0f - rateConstant (twoPiTimes3800Hz, sampleRate);

    midiOut.ensureSize (midiOutReserveBytes);

    for (auto& voice : voices)
        voice.amplitude = 0.0f;

    // notesOn is kept: a host may re-prepare in the middle of playback, and whatever the
    // MIDI output drives still holds those notes. The lesson-change reset that the next
    // block performs (activeLesson = -1) sends their note-offs.
    activeLesson = -1;
    activeStep = -1;
    wasPlaying = false;
    position = 0.0;
    clickLevel = 0.0f;
    toneState = 0.0f;
    outputGain = readSettings().targetGain();
}

const corvane::Lesson& CorvaneProcessor::activeLessonRecord() const noexcept
{
    return corvane::lessons()[static_cast<std::size_t> (activeLesson)];
}

const LessonClock& CorvaneProcessor::activeClock() const noexcept
{
    return clocks[static_cast<std::size_t> (activeLesson)];
}

void CorvaneProcessor::silence (juce::MidiBuffer& out, int sampleIndex) noexcept
{
    for (int note = 0; note < 128; ++note)
    {
        auto& on = notesOn[static_cast<std::size_t> (note)];

        if (on)
        {
            // Always fits: a note-on is only sent with room left for its note-off.
            const std::uint8_t noteOff[] { 0x80, static_cast<std::uint8_t> (note), 0 };
            out.addEvent (noteOff, 3, sampleIndex);
            on = false;
        }
    }

    for (auto& voice : voices)
        voice.released = true;
}

bool CorvaneProcessor::roomForNoteOn (int note) const noexcept
{
    const auto held = std::count (notesOn.begin(), notesOn.end(), true);
    const auto offsOwed = held + (notesOn[static_cast<std::size_t> (note)] ? 0 : 1);
    const auto needed = static_cast<std::size_t> (midiOut.data.size()) + midiEventBytes * static_cast<std::size_t> (1 + offsOwed);

    return needed <= static_cast<std::size_t> (midiOutReserveBytes);
}

void CorvaneProcessor::releaseNote (int note) noexcept
{
    for (auto& voice : voices)
        if (voice.note == note)
            voice.released = true;
}

void CorvaneProcessor::startBlock (const Settings& settings, bool playingAtStart, int requestedStep) noexcept
{
    const auto lessonCount = static_cast<int> (clocks.size());
    const auto lesson = juce::jlimit (0, lessonCount - 1, settings.lesson);

    if (lesson != activeLesson)
    {
        silence (midiOut, 0);
        activeLesson = lesson;
        position = 0.0;
        stepReleased = false;
        activeStep = -1;
        lastBeat = -1;
    }

    if (requestedStep >= 0)
    {
        silence (midiOut, 0);
        position = activeClock().start (std::min (requestedStep, activeClock().stepCount() - 1));
        stepReleased = false;
        activeStep = -1;
        lastBeat = -1;
    }

    if (playingAtStart && ! wasPlaying)
    {
        silence (midiOut, 0);
        stepReleased = false;
        activeStep = -1;
        lastBeat = -1;
    }
    else if (! playingAtStart && wasPlaying)
    {
        silence (midiOut, 0);
        activeStep = -1;
        stepReleased = false;
        clickLevel = 0.0f;
    }

    const auto audition = auditionNote.exchange (-1);

    if (audition != -1)
    {
        releaseNote (lastAudition);
        lastAudition = audition;

        if (audition >= 0)
            trigger (audition, false);
    }
}

void CorvaneProcessor::handleIncoming (const juce::MidiMessageMetadata& event) noexcept
{
    // Raw bytes only: building a MidiMessage from a long sysex would allocate.
    if (event.numBytes < 3)
        return;

    const auto status = event.data[0] & 0xF0;
    const auto data1 = static_cast<int> (event.data[1] & 0x7F);
    const auto data2 = static_cast<int> (event.data[2] & 0x7F);

    if (status == 0x90 && data2 > 0)
        trigger (data1, false);
    else if (status == 0x80 || status == 0x90)
        releaseNote (data1);
    else if (status == 0xB0 && (data1 == 123 || data1 == 120))
        for (auto& voice : voices)
            voice.released = true;
}

void CorvaneProcessor::startStep (int step, int sampleIndex) noexcept
{
    silence (midiOut, sampleIndex);
    activeStep = step;
    stepReleased = false;

    const auto& lesson = activeLessonRecord();
    const auto& s = lesson.steps[static_cast<std::size_t> (step)];
    const auto velocity = s.palmMute ? palmMuteVelocity : normalVelocity;

    for (int string = 0; string < 6; ++string)
    {
        const auto fret = s.frets[static_cast<std::size_t> (string)];

        if (fret < 0)
            continue;

        const auto note = corvane::pitch (lesson, string, fret);
        trigger (note, s.palmMute);

        if (! roomForNoteOn (note))
            continue; // sounds, but a block this long sends no more notes

        const std::uint8_t noteOn[] { 0x90, static_cast<std::uint8_t> (note), velocity };
        midiOut.addEvent (noteOn, 3, sampleIndex);
        notesOn[static_cast<std::size_t> (note)] = true;
    }
}

bool CorvaneProcessor::sequence (const Settings& settings, int sampleIndex, double beatsPerSample) noexcept
{
    const auto& clock = activeClock();

    if (! clock.playable())
        return false;

    if (position >= clock.length)
    {
        silence (midiOut, sampleIndex);

        if (settings.loop)
        {
            position = std::fmod (position, clock.length); // the overshoot carries over
            activeStep = -1;
            lastBeat = -1;
        }
        else
        {
            playing.store (false);
            position = 0.0;
            activeStep = -1;
            clickLevel = 0.0f;
        }
    }

    if (! playing.load())
        return false;

    const auto step = clock.stepAt (position);

    if (step != activeStep)
        startStep (step, sampleIndex);

    if (! stepReleased)
    {
        const auto& s = activeLessonRecord().steps[static_cast<std::size_t> (step)];
        const auto gate = s.palmMute ? palmMuteGate : normalGate;

        if (position >= clock.start (step) + s.beats * gate)
        {
            silence (midiOut, sampleIndex);
            stepReleased = true;
        }
    }

    // Whole beats click exactly on the beat: no margin here, unlike the step lookup.
    const auto beat = static_cast<int> (std::floor (position));

    if (beat != lastBeat)
    {
        lastBeat = beat;
        clickLevel = 1.0f;
    }

    position += beatsPerSample;
    return true;
}

int CorvaneProcessor::quietSamples (int limit, double beatsPerSample) noexcept
{
    const auto& clock = activeClock();

    if (! clock.playable())
        return limit; // nothing is sequenced and nothing moves

    // The first position at which sequence() has something to do: the lesson end,
    // the next step, the gate, the next whole beat. Before it, a sample only
    // advances the position; each threshold is the very expression sequence() tests.
    const auto& s = activeLessonRecord().steps[static_cast<std::size_t> (activeStep)];
    auto next = std::min ({ clock.length, clock.ends[static_cast<std::size_t> (activeStep)] - stepLookupMargin, lastBeat + 1.0 });

    if (! stepReleased)
        next = std::min (next, clock.start (activeStep) + s.beats * (s.palmMute ? palmMuteGate : normalGate));

    // `playing` is read again for every sample, as sequencing does: a pause from
    // the editor ends the run where it lands.
    int n = 0;

    for (; n < limit && position < next && playing.load(); ++n)
        position += beatsPerSample;

    return n;
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) CORVANE_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    buffer.clear();
    midiOut.clear();

    const auto settings = readSettings();
    const auto playingAtStart = playing.load();
    const auto clickOn = playingAtStart && settings.click;
    const auto preGain = settings.preGain();
    const auto targetGain = settings.targetGain();
    const auto beatsPerSample = static_cast<double> (settings.bpm) / (sampleRate * 60.0);

    startBlock (settings, playingAtStart, pendingStep.exchange (-1));

    const OutputRun output { clickOn, settings.guitar, preGain, targetGain };
    auto event = midiMessages.cbegin();
    const auto events = midiMessages.cend();

    // The block is rendered in runs. A run starts where something may happen (an
    // incoming event, a step start, a gate, a beat, the lesson end, a pause) and
    // lasts while nothing does, so inside it the voices re-test nothing per sample
    // and each renders the whole run at once.
    for (int j = 0; j < numSamples;)
    {
        for (; event != events && (*event).samplePosition <= j; ++event)
            handleIncoming (*event);

        auto end = std::min (numSamples, j + maxRun);

        if (event != events)
            end = std::min (end, (*event).samplePosition);

        // The scan follows only a sample that sequence() played through: at a lesson end
        // without loop no step is active, whatever the editor stores into `playing` meanwhile.
        if (playingAtStart && playing.load() && sequence (settings, j, beatsPerSample))
            end = j + 1 + quietSamples (end - j - 1, beatsPerSample);

        renderVoices (runMix.data(), end - j);
        renderOutput (output, runMix.data(), buffer, j, end - j);
        j = end;
    }

    midiMessages.clear();
    midiMessages.addEvents (midiOut, 0, -1, 0);

    // A block in which playback was stopped from outside still owes the stop
    // transition (note-offs, click off), so it counts as playing until the next block.
    wasPlaying = playingAtStart;

    const auto& clock = activeClock();
    currentStep.store (playing.load() ? std::max (activeStep, 0) : clock.stepAt (position));
}

// ===========================================================================
// Voice bank
// ===========================================================================

namespace
{
// The xorshift step is linear over GF(2): the images of the 32 unit vectors form
// its matrix, and a power of that matrix steps the generator as many times at once.
struct BitMatrix
{
    std::array<std::uint32_t, 32> columns {};

    constexpr std::uint32_t operator() (std::uint32_t v) const noexcept
    {
        std::uint32_t result = 0;

        for (std::size_t bit = 0; bit < 32; ++bit)
            result ^= columns[bit] & (0u - ((v >> bit) & 1u));

        return result;
    }

    constexpr BitMatrix operator* (const BitMatrix& other) const noexcept
    {
        BitMatrix product;

        for (std::size_t bit = 0; bit < 32; ++bit)
            product.columns[bit] = (*this) (other.columns[bit]);

        return product;
    }
};

constexpr BitMatrix xorshiftSteps (int count) noexcept
{
    BitMatrix step, result;

    for (std::size_t bit = 0; bit < 32; ++bit)
    {
        step.columns[bit] = xorshift (1u << bit);
        result.columns[bit] = 1u << bit;
    }

    for (; count > 0; count >>= 1)
    {
        if ((count & 1) != 0)
            result = result * step;

        step = step * step;
    }

    return result;
}

// A pluck takes 4096 steps of one generator, each waiting for the last. Sixteen
// streams, each started where the serial sequence enters its sixteenth of the
// line, give the same values in independent chains, a few vector registers wide.
constexpr int noiseStreams = 16;
constexpr int streamLength = Voice::lineLength / noiseStreams;

/** A linear map of 32 bits as four tables, one per byte of the input: four lookups instead of 32 steps. */
struct ByteTables
{
    std::array<std::array<std::uint32_t, 256>, 4> tables {};

    static constexpr ByteTables of (const BitMatrix& m) noexcept
    {
        ByteTables result;

        for (std::size_t byte = 0; byte < 4; ++byte)
            for (std::uint32_t value = 0; value < 256; ++value)
                result.tables[byte][value] = m (value << (8 * byte));

        return result;
    }

    std::uint32_t operator() (std::uint32_t v) const noexcept
    {
        return tables[0][v & 0xFFu] ^ tables[1][(v >> 8) & 0xFFu] ^ tables[2][(v >> 16) & 0xFFu] ^ tables[3][v >> 24];
    }
};

constexpr ByteTables streamJump = ByteTables::of (xorshiftSteps (streamLength));

#if defined(__GNUC__)
// Streams side by side in vector registers (GCC and Clang vector extensions).
using Lanes4 = std::uint32_t __attribute__ ((vector_size (16)));
using SignedLanes4 = std::int32_t __attribute__ ((vector_size (16)));
using FloatLanes4 = float __attribute__ ((vector_size (16)));

Lanes4 xorshift (Lanes4 s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

FloatLanes4 noiseValues (Lanes4 s) noexcept
{
    // u / 32768 is exact, so multiplying by the exact reciprocal gives the same value.
    const auto u = __builtin_convertvector (__builtin_convertvector (s & 0xFFFFu, SignedLanes4), FloatLanes4);
    return (u * (1.0f / 32768.0f) - 1.0f) * excitationScale;
}

/** Four successive values of four streams (a to d), stored as four values of each stream. */
void storeTransposed (float* streamStart, FloatLanes4 a, FloatLanes4 b, FloatLanes4 c, FloatLanes4 d) noexcept
{
    const auto ab01 = __builtin_shufflevector (a, b, 0, 4, 1, 5);
    const auto ab23 = __builtin_shufflevector (a, b, 2, 6, 3, 7);
    const auto cd01 = __builtin_shufflevector (c, d, 0, 4, 1, 5);
    const auto cd23 = __builtin_shufflevector (c, d, 2, 6, 3, 7);
    const FloatLanes4 rows[] { __builtin_shufflevector (ab01, cd01, 0, 1, 4, 5), __builtin_shufflevector (ab01, cd01, 2, 3, 6, 7),
                               __builtin_shufflevector (ab23, cd23, 0, 1, 4, 5), __builtin_shufflevector (ab23, cd23, 2, 3, 6, 7) };

    for (std::size_t stream = 0; stream < 4; ++stream)
        std::memcpy (streamStart + stream * streamLength, &rows[stream], sizeof (FloatLanes4));
}

void exciteStreams (float* line, std::array<std::uint32_t, noiseStreams>& streams) noexcept
{
    std::array<Lanes4, noiseStreams / 4> groups;
    std::memcpy (groups.data(), streams.data(), sizeof (groups));

    for (std::size_t n = 0; n < streamLength; n += 4)
    {
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
            const auto a = xorshift (groups[g]), b = xorshift (a), c = xorshift (b), d = xorshift (c);
            storeTransposed (line + 4 * g * streamLength + n, noiseValues (a), noiseValues (b), noiseValues (c), noiseValues (d));
            groups[g] = d;
        }
    }

    std::memcpy (streams.data(), groups.data(), sizeof (groups));
}
#else
void exciteStreams (float* line, std::array<std::uint32_t, noiseStreams>& streams) noexcept
{
    for (std::size_t n = 0; n < streamLength; ++n)
    {
        for (std::size_t s = 0; s < streams.size(); ++s)
        {
            streams[s] = xorshift (streams[s]);
            const auto u = static_cast<float> (streams[s] & 0xFFFFu);
            line[s * streamLength + n] = (u / 32768.0f - 1.0f) * excitationScale;
        }
    }
}
#endif

#if CORVANE_AVX2_PATHS
// Eight streams to a 256-bit register: eight steps, then an 8 x 8 transpose.
using Lanes8 = std::uint32_t __attribute__ ((vector_size (32)));
using SignedLanes8 = std::int32_t __attribute__ ((vector_size (32)));
using FloatLanes8 = float __attribute__ ((vector_size (32)));

/** Eight successive values of eight streams (v[0] to v[7]), stored as eight values of each stream. */
__attribute__ ((target ("avx2"), always_inline)) inline void storeTransposed (float* streamStart, const FloatLanes8 (&v)[8]) noexcept
{
    const auto t0 = __builtin_shufflevector (v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t1 = __builtin_shufflevector (v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto t2 = __builtin_shufflevector (v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t3 = __builtin_shufflevector (v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto t4 = __builtin_shufflevector (v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t5 = __builtin_shufflevector (v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto t6 = __builtin_shufflevector (v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const auto t7 = __builtin_shufflevector (v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const auto u0 = __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u1 = __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const auto u2 = __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u3 = __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const auto u4 = __builtin_shufflevector (t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u5 = __builtin_shufflevector (t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const auto u6 = __builtin_shufflevector (t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const auto u7 = __builtin_shufflevector (t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    const FloatLanes8 rows[] { __builtin_shufflevector (u0, u4, 0, 1, 2, 3, 8, 9, 10, 11), __builtin_shufflevector (u1, u5, 0, 1, 2, 3, 8, 9, 10, 11),
                               __builtin_shufflevector (u2, u6, 0, 1, 2, 3, 8, 9, 10, 11), __builtin_shufflevector (u3, u7, 0, 1, 2, 3, 8, 9, 10, 11),
                               __builtin_shufflevector (u0, u4, 4, 5, 6, 7, 12, 13, 14, 15), __builtin_shufflevector (u1, u5, 4, 5, 6, 7, 12, 13, 14, 15),
                               __builtin_shufflevector (u2, u6, 4, 5, 6, 7, 12, 13, 14, 15), __builtin_shufflevector (u3, u7, 4, 5, 6, 7, 12, 13, 14, 15) };

    for (std::size_t stream = 0; stream < 8; ++stream)
        std::memcpy (streamStart + stream * streamLength, &rows[stream], sizeof (FloatLanes8));
}

__attribute__ ((target ("avx2"))) void exciteStreamsAvx2 (float* line, std::array<std::uint32_t, noiseStreams>& streams) noexcept
{
    std::array<Lanes8, noiseStreams / 8> groups;
    std::memcpy (groups.data(), streams.data(), sizeof (groups));

    for (std::size_t n = 0; n < streamLength; n += 8)
    {
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
            auto s = groups[g];
            FloatLanes8 values[8];

            for (auto& v : values)
            {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const auto u = __builtin_convertvector (__builtin_convertvector (s & 0xFFFFu, SignedLanes8), FloatLanes8);
                v = (u * (1.0f / 32768.0f) - 1.0f) * excitationScale;
            }

            storeTransposed (line + 8 * g * streamLength + n, values);
            groups[g] = s;
        }
    }

    std::memcpy (streams.data(), groups.data(), sizeof (groups));
}
#endif

void excite (std::array<float, Voice::lineLength>& line, std::uint32_t& state, bool wide) noexcept
{
    std::array<std::uint32_t, noiseStreams> streams {};
    streams[0] = state;

    for (std::size_t s = 1; s < streams.size(); ++s)
        streams[s] = streamJump (streams[s - 1]);

#if CORVANE_AVX2_PATHS
    if (wide)
        exciteStreamsAvx2 (line.data(), streams);
    else
        exciteStreams (line.data(), streams);
#else
    juce::ignoreUnused (wide);
    exciteStreams (line.data(), streams);
#endif

    state = streams.back();
}

/** How many samples from here the read keeps its distance to the write and its fraction. */
int steadyReadLength (double r, int writeIndex, double delay) noexcept
{
    // r is writeIndex - delay, rounded (and wrapped by adding the line length).
    // Within one binade every r is rounded on the same grid, so from sample to
    // sample r grows by exactly one: the integer part steps, the fraction stays.
    // The stretch ends before r reaches the next power of two, and where the
    // wrapped read meets the unwrapped one.
    if (! (r >= 1.0 && r < static_cast<double> (Voice::lineLength)))
        return 1;

    std::uint64_t bits = 0;
    std::memcpy (&bits, &r, sizeof (bits));
    bits &= 0xFFF0000000000000ull; // sign and exponent only: the power of two at or below r
    double binade = 0.0;
    std::memcpy (&binade, &bits, sizeof (binade));

    auto length = static_cast<int> (2.0 * binade - r);

    if (writeIndex < delay)
        length = std::min (length, static_cast<int> (std::ceil (delay)) - writeIndex);

    return std::max (length, 1);
}

/** One stretch of a voice's delay line; returns the last output read. `from` and `to` never overlap. */
CORVANE_STRETCH_BODY float ringStretchBody (const float* __restrict from, float* __restrict to, const float* __restrict envelope,
                                            float* __restrict mix, int length, float frac, float damping, float previous) noexcept
{
    auto x = from[0] + frac * (from[1] - from[0]);
    to[0] = (previous + x) * 0.5f * damping;
    mix[0] += x * envelope[0] * voiceMixWeight;

    // From the second sample on, the previous output is read again from the same
    // two taps, which the stretch does not write: the loop carries nothing from
    // one sample to the next, so it vectorises.
    for (int k = 1; k < length; ++k)
    {
        const auto before = from[k - 1] + frac * (from[k] - from[k - 1]);
        x = from[k] + frac * (from[k + 1] - from[k]);
        to[k] = (before + x) * 0.5f * damping;
        mix[k] += x * envelope[k] * voiceMixWeight;
    }

    return from[length - 1] + frac * (from[length] - from[length - 1]);
}

float ringStretch (const float* from, float* to, const float* envelope, float* mix, int length, float frac, float damping, float previous) noexcept
{
    return ringStretchBody (from, to, envelope, mix, length, frac, damping, previous);
}

#if CORVANE_AVX2_PATHS
// The same loop in 256-bit registers. AVX2 brings no fused multiply-add (that is
// a feature of its own), so every operation stays the single IEEE operation of
// the baseline loop and the bits are the same.
__attribute__ ((target ("avx2"))) float ringStretchAvx2 (const float* from, float* to, const float* envelope, float* mix,
                                                         int length, float frac, float damping, float previous) noexcept
{
    return ringStretchBody (from, to, envelope, mix, length, frac, damping, previous);
}
#endif
} // namespace

void CorvaneProcessor::trigger (int note, bool palmMuted) noexcept
{
    auto* chosen = &voices[0];

    for (auto& voice : voices)
        if (voice.amplitude < chosen->amplitude)
            chosen = &voice;

    auto& voice = *chosen;
    voice.writeIndex = 0;
    voice.note = note;
    voice.previous = 0.0f;

    const auto frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    voice.delay = std::max (std::min (sampleRate / frequency - averagingFilterDelay, maxDelay), minDelay);
    voice.amplitude = 1.0f;
    voice.released = false;
    voice.palmMuted = palmMuted;

    excite (voice.line, noiseState, wideVectors);
}

float CorvaneProcessor::sample() noexcept
{
    auto sum = 0.0f;
    renderVoices (&sum, 1);
    return sum;
}

void CorvaneProcessor::renderVoices (float* mix, int numSamples) noexcept
{
    std::fill (mix, mix + numSamples, 0.0f);

    // Voice after voice over the whole run, so each sample still sums the voices
    // in bank order. Nothing inside a run wakes an idle voice: it is skipped for all of it.
    for (auto& voice : voices)
    {
        if (voice.amplitude < silenceThreshold)
            continue;

        renderVoice (voice, mix, numSamples);
    }
}

void CorvaneProcessor::renderVoice (Voice& voice, float* mix, int numSamples) noexcept
{
    constexpr int mask = Voice::lineLength - 1;
    auto* line = voice.line.data();
    auto* envelope = runEnvelope.data();

    // The envelope first. Its factor is fixed for the run and the amplitude only
    // falls, so the voice sounds for a prefix of the run: up to the first sample
    // that finds the amplitude below the threshold.
    const auto decay = voice.released ? releaseDecay : (voice.palmMuted ? muteDecay : ringDecay);
    auto amplitude = voice.amplitude;

    // One long chain of multiplies; unrolled, the loop costs little beside them.
#pragma GCC unroll 8
    for (int k = 0; k < numSamples; ++k)
    {
        amplitude *= decay;
        envelope[k] = amplitude;
    }

    auto sounding = numSamples;

    if (numSamples > 1 && envelope[numSamples - 2] < silenceThreshold)
        for (sounding = 1; ! (envelope[sounding - 1] < silenceThreshold);)
            ++sounding;

    // Then the delay line, in stretches over which the read keeps its distance to
    // the write and its fraction, no index wraps, and the entries read lie apart
    // from those written, behind them by more than the stretch: nothing read was
    // written in the same stretch.
    const auto damping = voice.palmMuted ? muteDamping : ringDamping;
    auto w = voice.writeIndex;
    auto previous = voice.previous;

    for (int done = 0; done < sounding;)
    {
        auto r = w - voice.delay;
        while (r < 0.0)
            r += Voice::lineLength;

        const auto i = static_cast<int> (r);
        const auto frac = static_cast<float> (r - i);
        auto stretch = std::min ({ sounding - done, steadyReadLength (r, w, voice.delay),
                                   Voice::lineLength - w, mask - i, ((w - i) & mask) - 1 });

        if (i > w)
            stretch = std::min (stretch, i - w);

        if (stretch < 1)
        {
            // The two taps straddle the end of the line: one sample by itself.
            const auto a = line[i & mask];
            const auto x = a + frac * (line[(i + 1) & mask] - a);
            line[w] = (previous + x) * 0.5f * damping;
            mix[done] += x * envelope[done] * voiceMixWeight;
            previous = x;
            w = (w + 1) & mask;
            ++done;
            continue;
        }

#if CORVANE_AVX2_PATHS
        if (wideVectors)
            previous = ringStretchAvx2 (line + i, line + w, envelope + done, mix + done, stretch, frac, damping, previous);
        else
#endif
            previous = ringStretch (line + i, line + w, envelope + done, mix + done, stretch, frac, damping, previous);
        w = (w + stretch) & mask;
        done += stretch;
    }

    voice.writeIndex = w;
    voice.previous = previous;
    voice.amplitude = envelope[sounding - 1];
}

// ===========================================================================
// Output stage
// ===========================================================================

void CorvaneProcessor::renderOutput (const OutputRun& run, const float* mix, juce::AudioBuffer<float>& buffer,
                                     int start, int numSamples) noexcept
{
    const auto numChannels = buffer.getNumChannels();

    // With no channel to write to, the stage still runs: its state moves on either way.
    auto* out = numChannels > 0 ? buffer.getWritePointer (0, start) : runScratch.data();

    auto tone = toneState, click = clickLevel, gain = outputGain;
    auto noise = noiseState;

    for (int k = 0; k < numSamples; ++k)
    {
        const auto driven = std::tanh (run.preGain * mix[k]) * driveOutputScale;
        tone = tone + toneCoefficient * (driven - tone);

        auto c = 0.0f;
        if (run.clickOn)
            c = (noise & 0x10000u) != 0 ? click * clickScale : -(click * clickScale);

        noise = noise * 1664525u + 1013904223u;
        click *= clickDecay;
        gain = gain + (run.targetGain - gain) * gainGlide;

        out[k] = juce::jlimit (-outputLimit, outputLimit, ((run.guitar ? tone : 0.0f) + c) * gain);
    }

    toneState = tone;
    clickLevel = click;
    outputGain = gain;
    noiseState = noise;

    for (int channel = 1; channel < numChannels; ++channel)
        std::copy (out, out + numSamples, buffer.getWritePointer (channel, start));
}

// ===========================================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneProcessor();
}
