#pragma once

#include "dsp/OutputStage.h"
#include "dsp/Voice.h"
#include "LessonClock.h"
#include "Lessons.h"
#include "Parameters.h"
#include "Realtime.h"
#include "Sequencer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// ===========================================================================
// The processor: host shell, requests, MIDI, voice bank and output stage.
// ===========================================================================

class CorvaneProcessor final : public juce::AudioProcessor, private corvane::Performer
{
public:
    /** The most a block's MIDI output takes in a juce::MidiBuffer: a caller whose buffer
        is reserved this large never sees it grow (which would allocate) in processBlock. */
    static constexpr int maxMidiOutputBytes = 8192;

    /** The largest saved state a restore reads; the product's own is a few hundred bytes. */
    static constexpr int maxStateBytes = 65536;

    CorvaneProcessor();
    ~CorvaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) CORVANE_NONBLOCKING override;
    using AudioProcessor::processBlock;

    /** A host's bypass: the notes the MIDI output holds end at the block's first sample and
        the voices fall silent; the lesson stays where it was and the step that holds it
        starts afresh once the bypass ends, as after a jump. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) CORVANE_NONBLOCKING override;
    using AudioProcessor::processBlockBypassed;

    /** A host's reset (a VST3 host's stop of processing, for one): at the next block start
        the notes end and the voices fall silent as in a bypass, and the lesson goes on from
        where it is. Any thread; the audio thread takes it. */
    void reset() override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    /** Plain value of a parameter (BPM, dB, lesson index, 0/1); 0 for an unknown ID. */
    float value (const juce::String& id) const;

    /** One host-notified change of a parameter to a plain value; unknown IDs are ignored. */
    void set (const juce::String& id, float newValue);

    juce::AudioProcessorValueTreeState params;

    // --- Shared with the editor: the only state both threads touch ---------
    static constexpr int noAudition = -1, auditionReleased = -2;

    std::atomic<bool> playing { false };
    std::atomic<int> pendingStep { -1 };          // step to jump to; negative = none
    std::atomic<int> auditionNote { noAudition }; // note to sound, or auditionReleased
    std::atomic<int> currentStep { 0 };           // published by the audio thread once per block

    // The requests the window (and whatever else drives playback) makes; the audio thread
    // takes them at its next block start.
    bool isPlaying() const noexcept { return playing.load(); }
    void play() noexcept { playing.store (true); }
    void pause() noexcept { playing.store (false); }
    void jumpToStep (int step) noexcept { pendingStep.store (std::max (step, 0)); }
    void audition (int note) noexcept { auditionNote.store (note); }
    void releaseAudition() noexcept { auditionNote.store (auditionReleased); }

    /** A lesson chosen from the catalogue: it plays at its own tempo, from its first step.
        The message thread's (it notifies the host of both parameters). */
    void chooseLesson (int index);

    // --- Engine (audio thread only; public so tests can drive the parts) ---
    static constexpr int numVoices = 18;

    /** Note-offs for every note the MIDI output holds, then release every voice. */
    void silence (juce::MidiBuffer& out, int sampleIndex) noexcept;

    /** Starts a note on the quietest voice. */
    void trigger (int note, bool palmMuted) noexcept;

    /** The most incoming note-ons a block of n samples plucks: enough for any playing and
        any MIDI file, few enough that a flood of note-ons cannot stall the host. */
    static constexpr int incomingPluckBudget (int numSamples) noexcept { return std::max (2 * numVoices, numSamples / 64); }

    /** Advances every sounding voice by one sample and returns their mix. */
    float sample() noexcept;

    double sampleRate = 48000.0;
    bool wasBypassed = false;
    std::atomic<bool> resetRequested { false };

    /** Ends every note the MIDI output holds at the block's first sample and silences the
        voices and the click at once. */
    void cutEverything() noexcept;
    int lastAudition = noAudition;
    std::array<bool, 128> notesOn {};
    juce::MidiBuffer midiOut;

    /** Where playback stands and what the last block's sequencing did. */
    corvane::Sequencer sequencer;

    std::array<corvane::Voice, numVoices> voices {};
    corvane::dsp::VoiceDecays decays; // set for the rate by prepareToPlay

    float clickLevel = 0.0f;
    float toneState = 0.0f;
    float outputGain = 0.0f;
    float clickDecay = 0.99f;
    float toneCoefficient = 0.3f;
    std::uint32_t noiseState = 74565u;

    /** The voice bank's inner loops (delay lines, pluck noise) in 256-bit registers: set at
        construction where the processor has AVX2. The bits are the same either way. */
    bool wideVectors = false;

    /** The block's settings, read once from the parameters at the block start (there are
        no defaults here: the parameters' are in their table). */
    struct Settings
    {
        int lesson {};
        bool loop {}, click {}, guitar {};
        float bpm {}, drive {}, volume {};

        float preGain() const noexcept { return corvane::dsp::preGainOf (drive); }
        float targetGain() const noexcept { return corvane::dsp::gainOfDecibels (volume); }
    };

    /** Reads every parameter once; a non-finite raw value keeps the last finite one. */
    Settings readSettings() noexcept;

private:
    /** Tells an LV2 host every parameter's current value. Its wrapper reports a value only
        when the plug-in changes it, and the host cannot ask, so until then it shows none.
        Other formats' hosts read the values themselves (and a VST3 host would take a report
        for an edit of the project). On the host's own thread, never the audio thread. */
    void announceParameterValues();

    // A host may write anything into a raw parameter value; the engine never sees NaN or Inf.
    struct ParameterSource
    {
        std::atomic<float>* raw = nullptr;
        float lastFinite = 0.0f, minimum = 0.0f, maximum = 1.0f;

        float read() noexcept;
    };

    // What the sequencer plays on.
    void endNotes (int sampleIndex) noexcept override;
    void playNote (int note, bool palmMuted, int sampleIndex) noexcept override;
    void click (float level) noexcept override;

    void startAudition (int note) noexcept;

    void handleIncoming (const juce::MidiMessageMetadata& event) noexcept;

    // An incoming note-on starts its voice at once but fills the voice's line only when the
    // bank next renders, so that one replaced before it sounds costs no pluck; each keeps
    // the noise it would have taken, so the sound is the same as plucking it at once.
    int quietestVoice() const noexcept;
    void triggerIncoming (int note) noexcept;
    void excitePendingPlucks() noexcept;

    std::array<std::uint32_t, numVoices> pendingNoise {};
    std::array<bool, numVoices> pluckPending {};
    bool anyPluckPending = false;
    int incomingPlucksLeft = 0;
    std::array<double, 128> noteDelays {}; // each note's tuning at the current rate
    void tuneNotes() noexcept;

    bool roomForNoteOn (int note) const noexcept;
    void releaseNote (int note) noexcept;

    // Rendering in runs of samples between events; see processBlock.
    static constexpr int maxRun = 512; // the longest run rendered at once; sizes the scratch below

    void renderVoices (float* mix, int numSamples) noexcept;
    void renderOutput (const corvane::dsp::OutputRun& run, const float* mix, juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;

    std::array<float, maxRun> runMix {}, runEnvelope {}, runScratch {};

    bool& held (int note) noexcept { return notesOn[static_cast<std::size_t> (note)]; }

    std::array<ParameterSource, corvane::parameters::count> sources; // in the table's order
    float read (const char* id) noexcept { return sources[corvane::parameters::indexOf (id)].read(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};
