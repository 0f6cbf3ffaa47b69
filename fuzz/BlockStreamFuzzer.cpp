// A host's worth of events driven by the fuzz input: blocks of any size,
// raw parameter values written straight into the atomics (NaN and the
// infinities included), incoming MIDI of any shape, the editor's requests on
// playing / pendingStep / auditionNote, parameter changes, state round trips
// and prepareToPlay at any rate. After every block the audio, the engine and
// the MIDI output must keep their rules.

#include "FuzzSupport.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

using namespace corvane::fuzz;

namespace
{
constexpr int maxBlock = 8192;
constexpr std::int64_t sampleBudget = 1 << 15; // per input, so that each run stays quick

float interestingFloat (Input& in)
{
    static constexpr std::array<float, 12> specials { std::numeric_limits<float>::quiet_NaN(),
                                                      std::numeric_limits<float>::infinity(),
                                                      -std::numeric_limits<float>::infinity(),
                                                      std::numeric_limits<float>::max(),
                                                      -std::numeric_limits<float>::max(),
                                                      std::numeric_limits<float>::denorm_min(),
                                                      0.0f,
                                                      -0.0f,
                                                      1.0f,
                                                      0.5f,
                                                      -1.0f,
                                                      1e30f };
    const auto pick = in.byte();
    if (pick < 96)
        return specials[pick % specials.size()];
    if (pick < 192)
        return static_cast<float> (in.u16()) / 64.0f - 256.0f; // plain values around every range
    return in.f32();
}

double interestingRate (Input& in)
{
    static constexpr std::array<double, 10> rates { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 0.0, -1.0, 8000.0 };
    const auto pick = in.byte();
    if (pick < 200)
        return rates[pick % rates.size()];
    return in.f64();
}

/** The MIDI output's own rules: channel-1 notes, the two velocities, note-offs only for notes that are on. */
class MidiOutRules
{
public:
    void check (const juce::MidiBuffer& out, int numSamples, const CorvaneProcessor& p)
    {
        for (const auto e : out)
        {
            const auto* d = e.data;
            require (e.numBytes == 3, "generated events are three bytes", e.numBytes);
            require (e.samplePosition >= 0 && e.samplePosition < std::max (numSamples, 1), "event inside its block", e.samplePosition);
            require (d[0] == 0x90 || d[0] == 0x80, "only channel-1 notes", d[0]);
            require (d[1] < 128, "note number", d[1]);
            auto& on = held[d[1]];

            if (d[0] == 0x90)
            {
                require (d[2] == 110 || d[2] == 95, "note-on velocity", d[2]);
                on = true;
            }
            else
            {
                require (d[2] == 0, "note-off velocity", d[2]);
                require (on, "note-off only for a note that is on", d[1]);
                on = false;
            }
        }

        // What went out and what the engine thinks is on must agree.
        for (std::size_t n = 0; n < 128; ++n)
            require (held[n] == p.notesOn[n], "MIDI output and notesOn agree", static_cast<double> (n));
    }

    bool anyHeld() const { return std::find (held.begin(), held.end(), true) != held.end(); }

private:
    std::array<bool, 128> held {};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    initialiseOnce();
    Input in (data, size);

    CorvaneProcessor p;
    p.prepareToPlay (48000.0, maxBlock);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi, incoming;
    midi.ensureSize (1 << 16);
    incoming.ensureSize (1 << 16);
    MidiOutRules rules;
    juce::MemoryBlock saved;
    std::int64_t rendered = 0;
    int channels = 2;
    int preparedBlock = maxBlock; // a host never sends more samples than it prepared for

    std::array<std::atomic<float>*, 7> raw {};
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = p.params.getRawParameterValue (ranges[i].id);

    while (! in.empty() && rendered < sampleBudget)
    {
        switch (in.byte() % 10)
        {
            case 0: // a block
            case 1:
            {
                const auto n = std::min<int> (in.u16() % (preparedBlock + 1), static_cast<int> (sampleBudget - rendered));

                // What this block will read: finite and inside every range, whatever the raw values hold.
                // A block clamps with denormals read as zero, so a subnormal value may stay as it is
                // (and reads as zero again inside the block); here, outside a block, flush it the same way.
                const auto s = p.readSettings();
                const auto flushed = [] (float v) { return std::fpclassify (v) == FP_SUBNORMAL ? 0.0f : v; };
                require (s.lesson >= 0 && s.lesson < 16, "lesson setting", s.lesson);
                require (s.bpm >= 40.0f && s.bpm <= 240.0f, "bpm setting", static_cast<double> (s.bpm));
                require (flushed (s.drive) >= 0.0f && flushed (s.drive) <= 1.0f, "drive setting", static_cast<double> (s.drive));
                require (flushed (s.volume) >= -48.0f && flushed (s.volume) <= 0.0f, "volume setting", static_cast<double> (s.volume));

                buffer.setSize (channels, n, false, false, true);
                midi.clear();
                midi.addEvents (incoming, 0, -1, 0);
                incoming.clear();

                p.processBlock (buffer, midi);
                rendered += n;

                requireGoodAudio (buffer);
                requireFiniteEngine (p);
                rules.check (midi, n, p);

                const auto& lesson = corvane::lessons()[static_cast<std::size_t> (p.sequencer.lesson())];
                const auto step = p.currentStep.load();
                require (step >= 0 && step < static_cast<int> (lesson.steps.size()), "current step inside the lesson", step);
                require (p.pendingStep.load() == -1 && p.auditionNote.load() == -1, "requests are taken at the block start");
                break;
            }

            case 2: // a host writes whatever it likes into a raw parameter
                raw[in.byte() % raw.size()]->store (interestingFloat (in));
                break;

            case 3: // incoming MIDI: any bytes, any length, anywhere (also beyond the block)
            {
                std::array<std::uint8_t, 48> bytes {};
                const auto length = 1 + in.byte() % static_cast<int> (bytes.size());
                for (int i = 0; i < length; ++i)
                    bytes[static_cast<std::size_t> (i)] = in.byte();
                if (in.byte() % 4 == 0)
                {
                    bytes[0] = 0xF0; // a well-formed sysex now and then
                    for (int i = 1; i < length; ++i)
                        bytes[static_cast<std::size_t> (i)] &= 0x7F;
                    bytes[static_cast<std::size_t> (length - 1)] = 0xF7;
                }
                incoming.addEvent (bytes.data(), length, in.u16() % (maxBlock + 64));
                break;
            }

            case 4: // PLAY / PAUSE
                p.playing.store ((in.byte() & 1) != 0);
                break;

            case 5: // step buttons and resets: any index, also negative and far past the end
                p.pendingStep.store (static_cast<int> (in.u32()) % 512 - (in.byte() % 8 == 0 ? 100 : 0));
                break;

            case 6: // fretboard audition: a note, a release (-2), anything else negative
                p.auditionNote.store (static_cast<int> (in.byte()) - 3);
                break;

            case 7: // the editor or host changing a parameter through the API
                p.set (ranges[in.byte() % ranges.size()].id, interestingFloat (in));
                break;

            case 8: // the host saving, and restoring what it saved
                if ((in.byte() & 1) != 0 || saved.isEmpty())
                {
                    p.getStateInformation (saved);
                    requireValidStateBlob (saved, false);
                }
                else
                {
                    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                }
                break;

            default: // prepareToPlay again, at any rate, on a mono or stereo bus
            {
                const auto rate = interestingRate (in);
                preparedBlock = 1 + in.u16() % maxBlock;
                p.prepareToPlay (rate, preparedBlock);
                channels = 1 + (in.byte() & 1); // the notes it held stay held until the next block ends them
                break;
            }
        }
    }

    // However the stream ended, one stopped block ends every note the MIDI output holds.
    p.playing = false;
    const auto n = std::min (64, preparedBlock);
    buffer.setSize (channels, n, false, false, true);
    midi.clear();
    p.processBlock (buffer, midi);
    rules.check (midi, n, p);
    require (! rules.anyHeld(), "a stopped block leaves no note on");
    return 0;
}
