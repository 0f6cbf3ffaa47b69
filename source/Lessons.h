/*
 * Holds sixteen guitar lessons as data and turns a string and fret into a MIDI note. Each lesson
 * carries its texts, a tuning flag, a tempo and a list of steps; a step stores only its length, so
 * its place in time follows from the steps before it. The builders in detail fill the catalogue,
 * lessons() keeps the one shared copy, and categories() derives its list from that copy. Readers
 * take const references into those two statics, so nothing needs locking once they are built.
 * String index 0 is the lowest string throughout, and a negative fret must be filtered out before
 * pitch() is called.
 */
#pragma once

// The built-in practice library: plain, immutable data shared by the audio
// thread and the editor. No framework types, so it can be read and tested alone.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvane
{

/** One moment of playing: a note, a chord or a rest. Index 0 is the lowest string. */
struct Step
{
    // A rest is a step with all six entries negative; it has no flag of its own. Frets and fingers
    // have the same type and are filled by position, so swapping the two members, or two arguments
    // in a row of data, still compiles and silently changes the music.
    std::array<std::int32_t, 6> frets;   // fret per string; negative = string not played
    // Finger 0 does not tell an open string from a silent one; only the sign of the fret does. The
    // same finger on several strings means a bar, as in { 1, 1, 1, 0, 0, 0 }.
    std::array<std::int32_t, 6> fingers; // 1 index .. 4 pinky; 0 = open or unplayed
    // LessonClock adds these up to place the steps, so a changed length moves every later step of
    // the lesson. Rests count in full.
    double beats;                        // length in quarter-note beats, > 0
    // Shortens the sounding part of the step, not the step: in LessonClock a muted half beat is
    // released after 0.5 * 0.55 = 0.275 beats, an unmuted one after 0.43, and the next step starts
    // at 0.5 either way.
    bool palmMute;
};

// One exercise with its texts and its music. The catalogue fills it by position, and the first
// four members are all strings, so reordering them compiles without complaint and puts texts in
// the wrong places.
struct Lesson
{
    // The number in the text counts from 1 while the catalogue is indexed from 0, so "05 / ..."
    // sits at index 4. It is typed by hand: inserting a lesson in the middle means renumbering the
    // ones behind it.
    std::string title;       // "01 / Iron pulse": also the lesson parameter's choice text
    // Compared as exact text by categories(), so a different spelling or capital letter creates a
    // further category.
    std::string category;    // "Riffs", "Solos", "Chords" or "Scales"
    std::string level;       // "Beginner", "Intermediate" or "Advanced"
    std::string description; // instructions for the player
    // Changes pitch on string 0 alone. The frets in the steps are written for the lowered string,
    // so flipping this flag without rewriting them changes the intervals of the chords.
    bool dropD;              // lowest string tuned down a whole tone
    // Step lengths are in beats and do not depend on this value, so the tempo can change without
    // touching the steps.
    std::int32_t bpm;        // suggested tempo
    // Order is the only record of time: inserting or removing a step shifts everything after it.
    // LessonClock reports a lesson with no steps as not playable.
    std::vector<Step> steps; // in playing order, never empty
};

/** MIDI note of a string at a fret. Callers pass strings 0..5 and frets >= 0 only. */
inline int pitch (const Lesson& lesson, int string, int fret)
{
    // Open-string notes in standard tuning, lowest string first, matching the index order of
    // Step::frets.
    static constexpr std::array<int, 6> tuning { 40, 45, 50, 55, 59, 64 }; // E2 A2 D3 G3 B3 E4
    // The index is not range-checked, and a negative string would wrap to a huge value here, which
    // is why callers must stay within 0..5.
    const auto index = static_cast<std::size_t> (string);
    // Each fret adds a semitone, and drop D takes two off the lowest string only. String 0 at fret
    // 3 gives 40 + 3 = 43, or 41 in drop D; string 1 at fret 3 gives 48 in both. An unplayed
    // string's -1 would come out as the note a semitone below the open string instead of silence,
    // so test the fret first.
    return tuning[index] + fret - ((lesson.dropD && string == 0) ? 2 : 0);
}

namespace detail
{
// Has to stay negative, since 0 is an open string that sounds. The short name keeps the rows of
// the catalogue readable as chord diagrams.
constexpr std::int32_t x = -1; // string not played

// Lets a catalogue row leave out the palm-mute flag, which then defaults to false, and gives the
// nested braces definite types to convert to.
inline Step step (std::array<std::int32_t, 6> frets, std::array<std::int32_t, 6> fingers, double beats, bool palmMute = false)
{
    return { frets, fingers, beats, palmMute };
}

// A single fretted or open note, written in the catalogue as { string, fret, finger }. For example
// { 1, 3, 2 } is string 1 at fret 3 with the middle finger, MIDI note 45 + 3 = 48 in standard
// tuning.
struct ScaleNote
{
    // Three plain ints in a row: the compiler cannot notice a swapped fret and finger.
    int string, fret, finger;
};

// A scale lesson is a run of single notes of one common length.
inline std::vector<Step> scaleSteps (std::initializer_list<ScaleNote> notes, double beats)
{
    std::vector<Step> steps;
    // One step comes out per note, so this is the exact final size.
    steps.reserve (notes.size());

    for (const auto& n : notes)
    {
        // Every string starts out silent and only the note's own string is overwritten below.
        // Zeros in the fret array would instead sound all the other strings open.
        Step s { { x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, beats, false };
        // The string number is used as an index without a check, so notes must name strings 0..5.
        s.frets[static_cast<std::size_t> (n.string)] = n.fret;
        s.fingers[static_cast<std::size_t> (n.string)] = n.finger;
        steps.push_back (s);
    }

    return steps;
}

// Builds the whole library by value; lessons() calls it for its static copy. The order of the
// blocks matters twice: it gives each lesson its index, and the first lesson of each category
// decides where that category stands in categories().
inline std::vector<Lesson> buildCatalogue()
{
    // Names the last argument of step() in the rows below; rows without it are unmuted.
    constexpr bool pm = true;
    std::vector<Lesson> data;
    // Matches the sixteen lessons below, so the vector does not reallocate while filling. A
    // further lesson would still fit, at the cost of one reallocation.
    data.reserve (16);

    // The catalogue's data keeps its hand alignment: one lesson a block, one step a line.
    // clang-format off

    data.push_back ({ "01 / Iron pulse", "Riffs", "Beginner",
                      "Rest the picking-hand edge lightly at the bridge. All open low E notes are palm muted. Start at 60 BPM; aim for even downstrokes.",
                      false, 100,
                      {
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 3, 5, 5, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 1.0),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 5, 7, 7, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 1.0),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 1, 3, 3, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 1.0),
                      } });

    // Each gallop group is 0.5 + 0.25 + 0.25 = 1 beat. Two groups, one beat of chords and one beat
    // of rest make 4 beats.
    data.push_back ({ "02 / Gallop engine", "Riffs", "Intermediate",
                      "Pick down-up-down on each long-short-short group. Quarter-beat notes are sixteenths. Keep the wrist loose and leave a clear gap at each rest.",
                      false, 90,
                      {
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.25, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.25, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.25, pm),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.25, pm),
                          step ({ 3, 5, 5, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 0.5),
                          step ({ 5, 7, 7, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 0.5),
                          step ({ x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 1.0),
                      } });

    // The closing rest is a real step: without it the lesson would be 3.5 beats long instead of 4.
    data.push_back ({ "03 / Chromatic teeth", "Riffs", "Beginner",
                      "Use fingers 1-2-3-4 on frets 1-2-3-4. Alternate down-up; keep unused fingers close to the string. The final silence is part of the riff.",
                      false, 95,
                      {
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 1, x, x, x, x, x }, { 1, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 2, x, x, x, x, x }, { 2, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 3, x, x, x, x, x }, { 3, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 4, x, x, x, x, x }, { 4, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 3, x, x, x, x, x }, { 3, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 2, x, x, x, x, x }, { 2, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5),
                      } });

    // The half-step is string 0 at frets 0 and 1, MIDI notes 40 and 41.
    data.push_back ({ "04 / Flat-two tension", "Riffs", "Intermediate",
                      "Hear the half-step between E and F. Mute the open-E pedal, then let the higher notes ring. All notes are picked; the dot numbers show fretting fingers.",
                      false, 110,
                      {
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 1, x, x, x, x, x }, { 1, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ x, 2, x, x, x, x }, { 0, 2, 0, 0, 0, 0 }, 0.5),
                          step ({ 0, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ x, 3, x, x, x, x }, { 0, 3, 0, 0, 0, 0 }, 0.5),
                          step ({ 1, x, x, x, x, x }, { 1, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 0, 2, 2, x, x, x }, { 0, 3, 4, 0, 0, 0 }, 0.5),
                      } });

    // With the lowest string at 38, the open strings 38, 45, 50 form root, fifth and octave, so
    // one fret number across three strings moves the whole chord.
    data.push_back ({ "05 / Drop-D crusher", "Riffs", "Beginner",
                      "Tune only your lowest string down to D: D A D G B e. One finger bars the three low strings at each fretted chord. Open strings need no fretting finger.",
                      true, 100,
                      {
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 3, 3, 3, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 1.0),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 5, 5, 5, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 1.0),
                          step ({ 6, 6, 6, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 0.5),
                          step ({ 5, 5, 5, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 0.5),
                          step ({ 3, 3, 3, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 1.0),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 2.0),
                      } });

    // The rests start at beats 0.5, 2.0 and 4.5. The last chord starts at 6.0 and is released at
    // 6.0 + 2.0 * 0.86 = 7.72, before the lesson ends at 8.0.
    data.push_back ({ "06 / Syncopated hammer", "Riffs", "Intermediate",
                      "Keep counting 1-and-2-and even through rests. Palm mute each short low-D chord, then let the last chord sustain. Do not rush the silent eighth note.",
                      true, 105,
                      {
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 3, 3, 3, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 0.5),
                          step ({ 5, 5, 5, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 1.0),
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5, pm),
                          step ({ x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 6, 6, 6, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 1.0),
                          step ({ 5, 5, 5, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 2.0),
                      } });

    // Twelve half-beat notes take 6 beats, and the held last note rounds the lesson up to 8.
    data.push_back ({ "07 / Pentatonic climb", "Solos", "Beginner",
                      "E minor pentatonic at fret 12. Use index at 12, ring at 14 and pinky at 15. Pick every note evenly; start slowly before adding speed.",
                      false, 90,
                      {
                          step ({ 12, x, x, x, x, x }, { 1, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ 15, x, x, x, x, x }, { 4, 0, 0, 0, 0, 0 }, 0.5),
                          step ({ x, 12, x, x, x, x }, { 0, 1, 0, 0, 0, 0 }, 0.5),
                          step ({ x, 14, x, x, x, x }, { 0, 3, 0, 0, 0, 0 }, 0.5),
                          step ({ x, x, 12, x, x, x }, { 0, 0, 1, 0, 0, 0 }, 0.5),
                          step ({ x, x, 14, x, x, x }, { 0, 0, 3, 0, 0, 0 }, 0.5),
                          step ({ x, x, x, 12, x, x }, { 0, 0, 0, 1, 0, 0 }, 0.5),
                          step ({ x, x, x, 14, x, x }, { 0, 0, 0, 3, 0, 0 }, 0.5),
                          step ({ x, x, x, x, 12, x }, { 0, 0, 0, 0, 1, 0 }, 0.5),
                          step ({ x, x, x, x, 15, x }, { 0, 0, 0, 0, 4, 0 }, 0.5),
                          step ({ x, x, x, x, x, 12 }, { 0, 0, 0, 0, 0, 1 }, 0.5),
                          step ({ x, x, x, x, x, 15 }, { 0, 0, 0, 0, 0, 4 }, 0.5),
                          step ({ x, x, x, x, x, 12 }, { 0, 0, 0, 0, 0, 1 }, 2.0),
                      } });

    // Each string has a short-short-long group of one beat; with the two closing notes the lesson
    // lasts 5 beats.
    data.push_back ({ "08 / Three-note sprint", "Solos", "Intermediate",
                      "A minor three-notes-per-string fragment. Use fingers 1-3-4 for frets 5-7-8. This exercise uses picked notes, not simulated hammer-ons. Shift the whole hand when needed.",
                      false, 85,
                      {
                          step ({ x, x, x, x, x, 5 }, { 0, 0, 0, 0, 0, 1 }, 0.25),
                          step ({ x, x, x, x, x, 7 }, { 0, 0, 0, 0, 0, 3 }, 0.25),
                          step ({ x, x, x, x, x, 8 }, { 0, 0, 0, 0, 0, 4 }, 0.5),
                          step ({ x, x, x, x, 5, x }, { 0, 0, 0, 0, 1, 0 }, 0.25),
                          step ({ x, x, x, x, 6, x }, { 0, 0, 0, 0, 2, 0 }, 0.25),
                          step ({ x, x, x, x, 8, x }, { 0, 0, 0, 0, 4, 0 }, 0.5),
                          step ({ x, x, x, 5, x, x }, { 0, 0, 0, 1, 0, 0 }, 0.25),
                          step ({ x, x, x, 7, x, x }, { 0, 0, 0, 3, 0, 0 }, 0.25),
                          step ({ x, x, x, 9, x, x }, { 0, 0, 0, 4, 0, 0 }, 0.5),
                          step ({ x, x, x, x, 8, x }, { 0, 0, 0, 0, 4, 0 }, 0.5),
                          step ({ x, x, x, x, x, 5 }, { 0, 0, 0, 0, 0, 1 }, 1.5),
                      } });

    // The long note ends at beat 5.0, and the rest after it carries the lesson on to 5.5.
    data.push_back ({ "09 / String-crossing lead", "Solos", "Intermediate",
                      "E minor string-crossing phrase. Use small picking motions and mute strings you leave behind. Listen to the reference, then play it yourself with playback stopped.",
                      false, 105,
                      {
                          step ({ x, x, x, x, x, 12 }, { 0, 0, 0, 0, 0, 1 }, 0.5),
                          step ({ x, x, x, x, 15, x }, { 0, 0, 0, 0, 4, 0 }, 0.5),
                          step ({ x, x, x, 14, x, x }, { 0, 0, 0, 3, 0, 0 }, 0.5),
                          step ({ x, x, x, x, 12, x }, { 0, 0, 0, 0, 1, 0 }, 0.5),
                          step ({ x, x, x, x, x, 15 }, { 0, 0, 0, 0, 0, 4 }, 0.5),
                          step ({ x, x, x, x, 12, x }, { 0, 0, 0, 0, 1, 0 }, 0.5),
                          step ({ x, x, x, 12, x, x }, { 0, 0, 0, 1, 0, 0 }, 0.5),
                          step ({ x, x, x, x, x, 12 }, { 0, 0, 0, 0, 0, 1 }, 1.5),
                          step ({ x, x, x, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 0.5),
                      } });

    // Frets 13 and 16 are three semitones apart, the large step named in the text. Fret 17 is the
    // highest in the catalogue, MIDI note 64 + 17 = 81.
    data.push_back ({ "10 / Harmonic-minor fire", "Solos", "Advanced",
                      "A harmonic minor: A B C D E F G#. Hear the large F-to-G# step. Use fingers 1-2-4 on high-e frets 5-7-8 and shift to reach 10-12-13-16.",
                      false, 80,
                      {
                          step ({ x, x, x, x, x, 5 }, { 0, 0, 0, 0, 0, 1 }, 0.5),
                          step ({ x, x, x, x, x, 7 }, { 0, 0, 0, 0, 0, 2 }, 0.5),
                          step ({ x, x, x, x, x, 8 }, { 0, 0, 0, 0, 0, 4 }, 0.5),
                          step ({ x, x, x, x, x, 10 }, { 0, 0, 0, 0, 0, 1 }, 0.5),
                          step ({ x, x, x, x, x, 12 }, { 0, 0, 0, 0, 0, 2 }, 0.5),
                          step ({ x, x, x, x, x, 13 }, { 0, 0, 0, 0, 0, 3 }, 0.5),
                          step ({ x, x, x, x, x, 16 }, { 0, 0, 0, 0, 0, 4 }, 0.5),
                          step ({ x, x, x, x, x, 17 }, { 0, 0, 0, 0, 0, 4 }, 1.0),
                          step ({ x, x, x, x, x, 16 }, { 0, 0, 0, 0, 0, 3 }, 0.5),
                          step ({ x, x, x, x, x, 13 }, { 0, 0, 0, 0, 0, 1 }, 0.5),
                          step ({ x, x, x, x, x, 12 }, { 0, 0, 0, 0, 0, 1 }, 0.5),
                          step ({ x, x, x, x, x, 8 }, { 0, 0, 0, 0, 0, 4 }, 0.5),
                          step ({ x, x, x, x, x, 7 }, { 0, 0, 0, 0, 0, 3 }, 0.5),
                          step ({ x, x, x, x, x, 5 }, { 0, 0, 0, 0, 0, 1 }, 1.0),
                      } });

    // The open E5 shape sounds 40, 47 and 52: root, seven semitones up, twelve semitones up. The
    // fretted shapes keep the same distances.
    data.push_back ({ "11 / Movable power chords", "Chords", "Beginner",
                      "Root + fifth + octave. Index plays the root, ring the fifth and pinky the octave. For open E5, use ring and pinky on the two fret-2 notes. Silence the other three strings.",
                      false, 75,
                      {
                          step ({ 0, 2, 2, x, x, x }, { 0, 3, 4, 0, 0, 0 }, 4.0),
                          step ({ 3, 5, 5, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 4.0),
                          step ({ 5, 7, 7, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 4.0),
                          step ({ 7, 9, 9, x, x, x }, { 1, 3, 4, 0, 0, 0 }, 4.0),
                      } });

    // Here 0 and x in the fret arrays matter most: the A minor row leaves the lowest string silent
    // but lets strings 1 and 5 ring open, though all three have finger 0.
    data.push_back ({ "12 / Open minor colors", "Chords", "Beginner",
                      "E minor, A minor, D minor. In tablature, x means do not play that string. Place fingers near the fret wire, arch them and check each string separately.",
                      false, 65,
                      {
                          step ({ 0, 2, 2, 0, 0, 0 }, { 0, 2, 3, 0, 0, 0 }, 4.0),
                          step ({ x, 0, 2, 2, 1, 0 }, { 0, 0, 2, 3, 1, 0 }, 4.0),
                          step ({ x, x, 0, 2, 3, 1 }, { 0, 0, 0, 2, 3, 1 }, 4.0),
                          step ({ 0, 2, 2, 0, 0, 0 }, { 0, 2, 3, 0, 0, 0 }, 4.0),
                      } });

    data.push_back ({ "13 / Drop-D bar shapes", "Chords", "Beginner",
                      "D5 F5 G5 A5. In Drop D, one index finger bars the low three strings. The repeated 1 dots mean one barred finger, not three separate fingers.",
                      true, 70,
                      {
                          step ({ 0, 0, 0, x, x, x }, { 0, 0, 0, 0, 0, 0 }, 4.0),
                          step ({ 3, 3, 3, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 4.0),
                          step ({ 5, 5, 5, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 4.0),
                          step ({ 7, 7, 7, x, x, x }, { 1, 1, 1, 0, 0, 0 }, 4.0),
                      } });

    // Fifteen half-beat notes last 7.5 beats and run from note 40 to 64, two octaves.
    data.push_back ({ "14 / E natural minor", "Scales", "Beginner",
                      "E F# G A B C D. Ascend two octaves from the open low E. Finger numbers are one practical open-position choice; open circles need no finger.",
                      false, 80,
                      scaleSteps ({ { 0, 0, 0 }, { 0, 2, 1 }, { 0, 3, 2 },
                                    { 1, 0, 0 }, { 1, 2, 1 }, { 1, 3, 2 },
                                    { 2, 0, 0 }, { 2, 2, 1 }, { 2, 4, 3 },
                                    { 3, 0, 0 }, { 3, 2, 1 },
                                    { 4, 0, 0 }, { 4, 1, 1 }, { 4, 3, 3 },
                                    { 5, 0, 0 } },
                                  0.5) });

    // Eight one-beat notes from 40 to 52; the flat second is { 0, 1, 1 }, note 41.
    data.push_back ({ "15 / E Phrygian", "Scales", "Beginner",
                      "E F G A B C D. The flat second (F) gives a darker sound than natural minor. Play slowly, then build your own riff around open E and fret 1.",
                      false, 75,
                      scaleSteps ({ { 0, 0, 0 }, { 0, 1, 1 }, { 0, 3, 3 },
                                    { 1, 0, 0 }, { 1, 2, 2 }, { 1, 3, 3 },
                                    { 2, 0, 0 }, { 2, 2, 2 } },
                                  1.0) });

    // The passing Bb is { 1, 1, 1 }, note 45 + 1 = 46, between A at 45 and B at 47.
    data.push_back ({ "16 / E blues vocabulary", "Scales", "Beginner",
                      "E G A Bb B D. Bb is the passing blue note; resolve to E. Try short call-and-response phrases rather than running the whole scale every time.",
                      false, 80,
                      scaleSteps ({ { 0, 0, 0 }, { 0, 3, 3 },
                                    { 1, 0, 0 }, { 1, 1, 1 }, { 1, 2, 2 },
                                    { 2, 0, 0 }, { 2, 2, 2 } },
                                  1.0) });
    // clang-format on

    return data;
}
} // namespace detail

/** The catalogue, built once on first use (thread-safe) and never changed afterwards. */
inline const std::vector<Lesson>& lessons()
{
    // The first call allocates and fills every lesson, and another thread calling meanwhile waits
    // for it; later calls only hand out the reference. Make that first call before the audio
    // thread needs the data.
    static const std::vector<Lesson> data = detail::buildCatalogue();
    return data;
}

/** The lessons' categories, each once, in the order the catalogue first names them. */
inline const std::vector<std::string>& categories()
{
    // The initialiser calls lessons(), so the catalogue is built first if it was not already. The
    // names are copies, not references into the lessons.
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> found;
        // A name is added only when it is not in the list yet, which keeps first-seen order where
        // a sorted set would not. The present catalogue gives Riffs, Solos, Chords, Scales.
        for (const auto& lesson : lessons())
            if (std::find (found.begin(), found.end(), lesson.category) == found.end())
                found.push_back (lesson.category);
        return found;
    }();
    return names;
}

} // namespace corvane
