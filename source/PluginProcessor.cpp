#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
const juce::Identifier stateType { "CORVANE_CORVANE" };

constexpr int maxStateBytes = 65536;
constexpr int midiOutReserveBytes = 8192;
constexpr double minimumSampleRate = 1.0;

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

std::uint32_t xorshift (std::uint32_t state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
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
    if (auto* parameter = params.getParameter (id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (newValue));
        parameter->endChangeGesture();
    }
}

void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = params.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxStateBytes)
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

            const auto stored = child.getProperty ("value").toString().getDoubleValue();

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
    // Not only zero and below: an infinite rate, or one so small that a sample spans
    // more beats than a double holds, would turn the position into Inf and then NaN.
    sampleRate = (newSampleRate >= minimumSampleRate && std::isfinite (newSampleRate)) ? newSampleRate : 48000.0;

    releaseDecay = rateConstant (90.0, sampleRate);
    ringDecay = rateConstant (1.2, sampleRate);
    muteDecay = rateConstant (13.0, sampleRate);
    clickDecay = rateConstant (150.0, sampleRate);
    toneCoefficient = 1.0f - rateConstant (twoPiTimes3800Hz, sampleRate);

    midiOut.ensureSize (midiOutReserveBytes);

    for (auto& voice : voices)
        voice.amplitude = 0.0f;

    notesOn.fill (false);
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
            const std::uint8_t noteOff[] { 0x80, static_cast<std::uint8_t> (note), 0 };
            out.addEvent (noteOff, 3, sampleIndex);
            on = false;
        }
    }

    for (auto& voice : voices)
        voice.released = true;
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

        const std::uint8_t noteOn[] { 0x90, static_cast<std::uint8_t> (note), velocity };
        midiOut.addEvent (noteOn, 3, sampleIndex);
        notesOn[static_cast<std::size_t> (note)] = true;
    }
}

void CorvaneProcessor::sequence (const Settings& settings, int sampleIndex, double beatsPerSample) noexcept
{
    const auto& clock = activeClock();

    if (! clock.playable())
        return;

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
        return;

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
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) CORVANE_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    buffer.clear();
    midiOut.clear();

    const auto settings = readSettings();
    const auto playingAtStart = playing.load();
    const auto clickOn = playingAtStart && settings.click;
    const auto preGain = settings.preGain();
    const auto targetGain = settings.targetGain();
    const auto beatsPerSample = static_cast<double> (settings.bpm) / (sampleRate * 60.0);

    startBlock (settings, playingAtStart, pendingStep.exchange (-1));

    auto event = midiMessages.cbegin();
    const auto events = midiMessages.cend();

    for (int j = 0; j < numSamples; ++j)
    {
        for (; event != events && (*event).samplePosition <= j; ++event)
            handleIncoming (*event);

        if (playingAtStart && playing.load())
            sequence (settings, j, beatsPerSample);

        // Output stage: drive, tone, click, level, limit.
        const auto mix = sample();
        const auto driven = std::tanh (preGain * mix) * driveOutputScale;
        toneState = toneState + toneCoefficient * (driven - toneState);

        auto click = 0.0f;
        if (clickOn)
            click = (noiseState & 0x10000u) != 0 ? clickLevel * clickScale : -(clickLevel * clickScale);

        noiseState = noiseState * 1664525u + 1013904223u;
        clickLevel *= clickDecay;
        outputGain = outputGain + (targetGain - outputGain) * gainGlide;

        const auto out = juce::jlimit (-outputLimit, outputLimit, ((settings.guitar ? toneState : 0.0f) + click) * outputGain);

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.setSample (channel, j, out);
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

    auto state = noiseState;

    for (auto& entry : voice.line)
    {
        state = xorshift (state);
        const auto u = static_cast<float> (state & 0xFFFFu);
        entry = (u / 32768.0f - 1.0f) * excitationScale;
    }

    noiseState = state;
}

float CorvaneProcessor::sample() noexcept
{
    auto sum = 0.0f;

    for (auto& voice : voices)
    {
        if (voice.amplitude < silenceThreshold)
            continue;

        auto r = voice.writeIndex - voice.delay;
        while (r < 0.0)
            r += Voice::lineLength;

        const auto i = static_cast<int> (r);
        const auto frac = static_cast<float> (r - i);
        const auto a = voice.line[static_cast<std::size_t> (i)];
        const auto b = voice.line[static_cast<std::size_t> ((i + 1) & (Voice::lineLength - 1))];
        const auto x = a + frac * (b - a);

        const auto damping = voice.palmMuted ? muteDamping : ringDamping;
        voice.line[static_cast<std::size_t> (voice.writeIndex)] = (voice.previous + x) * 0.5f * damping;
        voice.previous = x;
        voice.writeIndex = (voice.writeIndex + 1) & (Voice::lineLength - 1);

        voice.amplitude *= voice.released ? releaseDecay : (voice.palmMuted ? muteDecay : ringDecay);
        sum += x * voice.amplitude * voiceMixWeight;
    }

    return sum;
}

// ===========================================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneProcessor();
}
