// The plug-in's processor: the host shell (buses, parameters, saved state, bypass), the
// requests of the window, and the real-time engine that plays a lesson: the sequencer
// (Sequencer, which plays on this processor's MIDI output and voices), MIDI in, the
// voice bank and the output stage. The kernels it drives are plain C++ in dsp/; the
// checks a saved state passes first are in StateGuard.

#include "PluginProcessor.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const juce::Identifier stateType { "CORVANE_CORVANE" };

// midiOut is reserved once and a block's MIDI never outgrows it (roomForNoteOn). The
// busiest block of 8192 samples, at 240 BPM and the lowest accepted rate, needs about 2.2 kB.
constexpr int midiOutReserveBytes = CorvaneProcessor::maxMidiOutputBytes;
// What the framework's MidiBuffer stores for a three-byte message: position, size, bytes.
constexpr std::size_t midiEventBytes = sizeof (std::int32_t) + sizeof (std::uint16_t) + 3;
// No audio runs below this; under it a block of 8192 samples could span so many steps
// that its MIDI outgrew midiOut's reserve (and the framework copies events in
// quadratic time). At 1000 Hz the busiest such block needs about 2.2 kB.
constexpr double minimumSampleRate = 1000.0;

/** An attribute's value as the framework's tree would hold it: an attribute written twice
    counts by its last occurrence; one not written reads as empty. */
juce::String lastAttribute (const juce::XmlElement& element, juce::StringRef name)
{
    juce::String value;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i) == name)
            value = element.getAttributeValue (i);

    return value;
}

constexpr std::uint8_t normalVelocity = 110;
constexpr std::uint8_t palmMuteVelocity = 95;

} // namespace

// ===========================================================================
// Construction, parameters and state
// ===========================================================================

CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Reference audio", juce::AudioChannelSet::stereo(), true)),
      params (*this, nullptr, stateType, layout()),
      sequencer (playing, *this)
{
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        const auto& spec = corvane::parameters::all()[i];
        auto& s = sources[i];
        s.raw = params.getRawParameterValue (spec.id);
        jassert (s.raw != nullptr);
        s.lastFinite = s.raw->load();
        s.minimum = spec.minimum;
        s.maximum = spec.maximum;
    }

    wideVectors = corvane::dsp::processorHasAvx2();
    tuneNotes();

    // Also here, not only in prepareToPlay: a host may process before preparing.
    midiOut.ensureSize (midiOutReserveBytes);
}

CorvaneProcessor::~CorvaneProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout CorvaneProcessor::layout() { return corvane::parameters::createParameterLayout(); }

float CorvaneProcessor::value (const juce::String& id) const
{
    if (const auto* raw = params.getRawParameterValue (id))
        return raw->load();

    return 0.0f;
}

void CorvaneProcessor::chooseLesson (int index)
{
    const auto& catalogue = corvane::lessons();
    const auto lesson = juce::jlimit (0, static_cast<int> (catalogue.size()) - 1, index);
    set (corvane::parameters::lesson, static_cast<float> (lesson));
    set (corvane::parameters::bpm, static_cast<float> (catalogue[static_cast<std::size_t> (lesson)].bpm));
    jumpToStep (0);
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

    // The parameters are read from the elements themselves: the framework's conversion to
    // a tree would decode binary attributes and keep nothing more that is of use here.
    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr)
            continue;

        for (const auto* child : xml->getChildIterator())
        {
            if (lastAttribute (*child, "id") != parameter->paramID)
                continue;

            const auto text = corvane::withBoundedExponents (lastAttribute (*child, "value").toStdString());
            const auto stored = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())).getDoubleValue();

            // Skip what a float cannot hold, rather than let it become an infinity.
            if (! std::isfinite (stored) || std::abs (stored) > static_cast<double> (std::numeric_limits<float>::max()))
                continue;

            const auto normalised = parameter->convertTo0to1 (static_cast<float> (stored));
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
        }
    }

    pause();
    jumpToStep (0);

    announceParameterValues(); // also those the blob did not name
}

void CorvaneProcessor::announceParameterValues()
{
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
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

CorvaneProcessor::Settings CorvaneProcessor::readSettings() noexcept
{
    namespace ids = corvane::parameters;
    Settings s;
    s.lesson = static_cast<int> (read (ids::lesson)); // truncation towards zero
    s.bpm = read (ids::bpm);
    s.loop = read (ids::loop) > 0.5f;
    s.click = read (ids::click) > 0.5f;
    s.guitar = read (ids::guitar) > 0.5f;
    s.drive = read (ids::drive);
    s.volume = read (ids::volume);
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

    decays = corvane::dsp::VoiceDecays::at (sampleRate);
    clickDecay = corvane::dsp::clickDecayAt (sampleRate);
    toneCoefficient = corvane::dsp::toneCoefficientAt (sampleRate);
    tuneNotes();

    midiOut.ensureSize (midiOutReserveBytes);

    for (auto& voice : voices)
        voice.amplitude = 0.0f;

    // notesOn is kept: a host may re-prepare in the middle of playback, and whatever the
    // MIDI output drives still holds those notes. The lesson change that the sequencer
    // makes in the next block sends their note-offs.
    sequencer.reset();
    clickLevel = 0.0f;
    toneState = 0.0f;
    outputGain = readSettings().targetGain();

    // The LV2 wrapper prepares once, when the host instantiates the plug-in (never from
    // its audio thread): the moment a host first needs to see the values.
    announceParameterValues();
}

void CorvaneProcessor::silence (juce::MidiBuffer& out, int sampleIndex) noexcept
{
    for (int note = 0; note < 128; ++note)
    {
        auto& on = held (note);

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
    const auto sounding = std::count (notesOn.begin(), notesOn.end(), true);
    const auto offsOwed = sounding + (notesOn[static_cast<std::size_t> (note)] ? 0 : 1);
    const auto needed = static_cast<std::size_t> (midiOut.data.size()) + midiEventBytes * static_cast<std::size_t> (1 + offsOwed);

    return needed <= static_cast<std::size_t> (midiOutReserveBytes);
}

void CorvaneProcessor::releaseNote (int note) noexcept
{
    for (auto& voice : voices)
        if (voice.note == note)
            voice.released = true;
}

void CorvaneProcessor::endNotes (int sampleIndex) noexcept { silence (midiOut, sampleIndex); }

void CorvaneProcessor::playNote (int note, bool palmMuted, int sampleIndex) noexcept
{
    trigger (note, palmMuted);

    if (! roomForNoteOn (note))
        return; // sounds, but a block this long sends no more notes

    const std::uint8_t noteOn[] { 0x90, static_cast<std::uint8_t> (note), palmMuted ? palmMuteVelocity : normalVelocity };
    midiOut.addEvent (noteOn, 3, sampleIndex);
    held (note) = true;
}

void CorvaneProcessor::click (float level) noexcept { clickLevel = level; }

void CorvaneProcessor::startAudition (int note) noexcept
{
    releaseNote (lastAudition);
    lastAudition = note;

    if (note >= 0)
        trigger (note, false);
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
        triggerIncoming (data1);
    else if (status == 0x80 || status == 0x90)
        releaseNote (data1);
    else if (status == 0xB0 && (data1 == 123 || data1 == 120))
        for (auto& voice : voices)
            voice.released = true;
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
    const auto parameterBpm = static_cast<double> (settings.bpm);

    if (resetRequested.exchange (false))
    {
        cutEverything();
        wasBypassed = true; // and then on as after a bypass
    }

    if (wasBypassed)
    {
        wasBypassed = false;
        sequencer.restart();
    }

    sequencer.beginBlock (settings.lesson, playingAtStart, pendingStep.exchange (-1));

    if (const auto note = auditionNote.exchange (noAudition); note != noAudition)
        startAudition (note);

    incomingPlucksLeft = incomingPluckBudget (numSamples);

    const corvane::dsp::OutputRun output { clickOn, settings.guitar, preGain, targetGain, toneCoefficient, clickDecay };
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

        // The advance follows only a sample that sequence() played through: at a lesson end
        // without loop no step is active, whatever the editor stores into `playing` meanwhile.
        // The tempo is asked for after sequence(): a pass that ends on this sample may bring
        // its own (set only from outside a host; the plug-in's is the parameter's).
        if (playingAtStart && playing.load() && sequencer.sequence (settings.loop, j))
            end = j + sequencer.advanceThroughQuietSamples (end - j, sequencer.tempo (parameterBpm) / (sampleRate * 60.0));

        renderVoices (runMix.data(), end - j);
        renderOutput (output, runMix.data(), buffer, j, end - j);
        j = end;
    }

    excitePendingPlucks(); // none outlives its block, whatever reads the voices next
    midiMessages.clear();
    midiMessages.addEvents (midiOut, 0, -1, 0);

    currentStep.store (sequencer.shownStep());
}

void CorvaneProcessor::reset() { resetRequested.store (true); }

void CorvaneProcessor::cutEverything() noexcept
{
    silence (midiOut, 0);

    for (auto& voice : voices)
        voice.amplitude = 0.0f;

    pluckPending.fill (false);
    anyPluckPending = false;
    clickLevel = 0.0f;
}

void CorvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) CORVANE_NONBLOCKING
{
    buffer.clear();
    midiOut.clear();
    cutEverything();
    wasBypassed = true;

    // Nothing of the host's MIDI passes: unbypassed, it only ever plays the guitar.
    midiMessages.clear();
    midiMessages.addEvents (midiOut, 0, -1, 0);
}

// ===========================================================================
// Voice bank
// ===========================================================================

int CorvaneProcessor::quietestVoice() const noexcept
{
    int chosen = 0;

    for (int v = 1; v < numVoices; ++v)
        if (voices[static_cast<std::size_t> (v)].amplitude < voices[static_cast<std::size_t> (chosen)].amplitude)
            chosen = v;

    return chosen;
}

void CorvaneProcessor::trigger (int note, bool palmMuted) noexcept
{
    const auto v = static_cast<std::size_t> (quietestVoice());
    pluckPending[v] = false; // replaced: its noise was passed over when it was started
    corvane::dsp::pluck (voices[v], note, palmMuted, sampleRate, noiseState, wideVectors);
}

void CorvaneProcessor::triggerIncoming (int note) noexcept
{
    const auto v = static_cast<std::size_t> (quietestVoice());

    // Replacing a pluck that has not sounded yet costs nothing more; any other takes a
    // pluck of the block's budget, and past it the note-on is not played at all.
    if (! pluckPending[v])
    {
        if (incomingPlucksLeft == 0)
            return;

        --incomingPlucksLeft;
    }

    corvane::dsp::startNote (voices[v], note, false, noteDelays[static_cast<std::size_t> (note)]);
    pendingNoise[v] = noiseState;
    corvane::dsp::skipPluck (noiseState);
    pluckPending[v] = true;
    anyPluckPending = true;
}

void CorvaneProcessor::excitePendingPlucks() noexcept
{
    if (! anyPluckPending)
        return;

    anyPluckPending = false;

    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        if (! pluckPending[v])
            continue;

        pluckPending[v] = false;
        auto state = pendingNoise[v];
        corvane::dsp::excite (voices[v].line, state, wideVectors);
    }
}

void CorvaneProcessor::tuneNotes() noexcept
{
    for (std::size_t note = 0; note < noteDelays.size(); ++note)
        noteDelays[note] = corvane::dsp::delayOf (static_cast<int> (note), sampleRate);
}

float CorvaneProcessor::sample() noexcept
{
    auto sum = 0.0f;
    renderVoices (&sum, 1);
    return sum;
}

void CorvaneProcessor::renderVoices (float* mix, int numSamples) noexcept
{
    excitePendingPlucks();
    std::fill (mix, mix + numSamples, 0.0f);

    // Voice after voice over the whole run, so each sample still sums the voices
    // in bank order. Nothing inside a run wakes an idle voice: it is skipped for all of it.
    for (auto& voice : voices)
    {
        if (voice.amplitude < corvane::dsp::silenceThreshold)
            continue;

        corvane::dsp::renderVoice (voice, decays, mix, runEnvelope.data(), numSamples, wideVectors);
    }
}

// ===========================================================================
// Output stage
// ===========================================================================

void CorvaneProcessor::renderOutput (const corvane::dsp::OutputRun& run, const float* mix, juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    const auto numChannels = buffer.getNumChannels();

    // With no channel to write to, the stage still runs: its state moves on either way.
    auto* out = numChannels > 0 ? buffer.getWritePointer (0, start) : runScratch.data();

    corvane::dsp::renderOutput (run, { toneState, clickLevel, outputGain, noiseState }, mix, out, numSamples);

    for (int channel = 1; channel < numChannels; ++channel)
        std::copy (out, out + numSamples, buffer.getWritePointer (channel, start));
}

// ===========================================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CorvaneProcessor(); }
