// corvane-export: a lesson rendered to an audio file (and a MIDI file) by the plug-in's
// own processor, faster than real time. Run with --help for the usage.
//
// Exit status: 0 done; 1 a file could not be written (the reason is printed: a missing
// folder, a full disk, a render bigger than the disk's free space, the file size limit),
// or --help or --list could not write the standard output; 2 a bad command line, an
// unknown or ambiguous lesson, or an output that exists without --force; on SIGINT,
// SIGTERM or SIGHUP the program removes its temporary files and dies of the signal.
// The summary of an export that cannot be written to the standard output is said on
// standard error, and the status is the files'.
//
// Nothing is half-written: both files are made under temporary names beside their
// targets (beside the file a symbolic link names, for a link), and renamed only once both
// are complete, flushed and closed.

#include "AudioFile.h"
#include "Export.h"
#include "JuceCompat.h"
#include "Lessons.h"
#include "Parameters.h"
#include "StagedFile.h"

#include <juce_events/juce_events.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace ids = corvane::parameters;
using corvane::exporter::Settings;
using corvane::exporter::StagedFile;
using corvane::exporter::StagedStream;

constexpr const char* program = "corvane-export";

volatile std::sig_atomic_t interruption = 0;

extern "C" void onSignal (int signal) { interruption = signal; }

// ---------------------------------------------------------------------------
// The standard output
// ---------------------------------------------------------------------------

bool standardOutputClosed = false;

/** A closed standard stream is held open on /dev/null, so that no file opened later takes
    its number: the summary or a message would land in the WAV. A closed standard output
    is still reported as one when something is to be written to it. */
void holdClosedStandardStreams()
{
    // open() takes the lowest free number, so in this order each gets its own.
    for (const auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        if (::fcntl (fd, F_GETFD) < 0 && errno == EBADF)
        {
            if (::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
                return;
            standardOutputClosed = standardOutputClosed || fd == STDOUT_FILENO;
        }
}

__attribute__ ((format (printf, 1, 2))) std::string format (const char* pattern, ...)
{
    std::va_list arguments, again;
    va_start (arguments, pattern);
    va_copy (again, arguments);
    const auto length = std::vsnprintf (nullptr, 0, pattern, arguments);
    va_end (arguments);

    std::string text (static_cast<std::size_t> (std::max (length, 0)) + 1, '\0');
    std::vsnprintf (text.data(), text.size(), pattern, again);
    va_end (again);
    text.pop_back();
    return text;
}

/** Writes all of `text` to the standard output: 0, or the error that stopped it. stdio
    would keep the text until the exit and lose a failure there (a full device, a closed
    output) without a word. */
int writeStandardOutput (const std::string& text)
{
    if (standardOutputClosed)
        return EBADF;

    const auto* bytes = text.data();
    auto size = text.size();

    while (size > 0)
    {
        const auto n = ::write (STDOUT_FILENO, bytes, size);

        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;

        bytes += n;
        size -= static_cast<std::size_t> (n);
    }

    return 0;
}

/** --help and --list: their text is all they do, so one they could not write fails them. */
int print (const std::string& text)
{
    const auto error = writeStandardOutput (text);

    if (error != 0)
        std::fprintf (stderr, "%s: cannot write the standard output: %s\n", program, std::strerror (error));

    return error == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** A number option's range. The processor's own parameters bring theirs from the table. */
struct Range
{
    double minimum, maximum, step; // step 0: any value
};

Range rangeOf (const char* parameterId)
{
    const auto& entry = ids::find (parameterId);
    return { entry.minimum, entry.maximum, entry.step };
}

constexpr Range loopsRange { 1, 999, 1 };
constexpr Range countInRange { 0, 4, 1 };
constexpr Range everyRange { 1, 999, 1 };
constexpr int mostPasses = 999;

/** A ramp's step: a whole number of BPM, at most the tempo's whole range. */
Range rampStepRange()
{
    const auto bpm = rangeOf (ids::bpm);
    return { bpm.step, bpm.maximum - bpm.minimum, bpm.step };
}
constexpr Range rateRange { 22050, 192000, 1 };
constexpr Range tailRange { 0, 60, 0 };

std::string number (double v)
{
    char text[32];
    std::snprintf (text, sizeof text, "%g", v);
    return text;
}

std::string describe (const Range& r)
{
    auto text = number (r.minimum) + " to " + number (r.maximum);
    if (r.step == 1)
        text += ", whole numbers";
    else if (r.step > 0)
        text += " in steps of " + number (r.step);
    return text;
}

double parseNumber (const std::string& option, const std::string& text, const Range& r)
{
    char* end = nullptr;
    errno = 0;
    const auto v = std::strtod (text.c_str(), &end);

    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE || ! std::isfinite (v))
        throw UsageError (option + ": '" + text + "' is not a number (" + describe (r) + ")");

    // Off the step's grid is refused like out of range: the processor would quietly snap it.
    const auto steps = r.step > 0 ? (v - r.minimum) / r.step : 0.0;
    // The table's steps are floats (0.01 is not quite a hundredth), hence the loose grid.
    const auto offGrid = r.step > 0 && std::abs (steps - std::round (steps)) > 1e-4;

    if (v < r.minimum || v > r.maximum || offGrid)
        throw UsageError (option + ": " + text + " is out of range (" + describe (r) + ")");

    return v;
}

bool parseSwitch (const std::string& option, const std::string& text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    throw UsageError (option + ": '" + text + "' is neither on nor off");
}

using corvane::exporter::AudioFormat;
using Container = AudioFormat::Container;

AudioFormat parseFormat (const std::string& text)
{
    if (text == "16" || text == "24")
        return { Container::wav, std::atoi (text.c_str()) };
    if (text == "float")
        return { Container::wav, 32 };
    if (text == "flac")
        return { Container::flac, 24 };
    if (text == "flac16")
        return { Container::flac, 16 };
    if (text == "ogg")
        return { Container::ogg, 0 };
    throw UsageError ("--format: '" + text + "' is none of 16, 24 and float (WAV), flac, flac16 (FLAC, 24 or 16 bits) and ogg (Ogg Vorbis)");
}

/** The container a file's name asks for, if it asks for one. */
std::optional<Container> containerNamed (const std::string& path)
{
    const auto dot = path.rfind ('.');
    const auto slash = path.rfind ('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;

    std::string extension = path.substr (dot + 1);
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char ch) { return static_cast<char> (std::tolower (ch)); });
    if (extension == "wav")
        return Container::wav;
    if (extension == "flac")
        return Container::flac;
    if (extension == "ogg" || extension == "oga")
        return Container::ogg;
    return std::nullopt;
}

std::string lessonName (const corvane::Lesson& l)
{
    const auto slash = l.title.find (" / ");
    return slash == std::string::npos ? l.title : l.title.substr (slash + 3);
}

std::string lessonNumber (const corvane::Lesson& l) { return l.title.substr (0, l.title.find (' ')); }

std::string lower (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return s;
}

/** The catalogue index LESSON names: its number (as in the titles, "7" or "07") or a
    case-insensitive piece of its name that no other lesson's name holds. */
int findLesson (const std::string& query)
{
    const auto& catalogue = corvane::lessons();
    const auto all = static_cast<int> (catalogue.size());

    if (! query.empty() && std::all_of (query.begin(), query.end(), [] (unsigned char c) { return std::isdigit (c) != 0; }))
    {
        const auto wanted = std::atoi (query.c_str());
        for (int i = 0; i < all; ++i)
            if (std::atoi (lessonNumber (catalogue[static_cast<std::size_t> (i)]).c_str()) == wanted)
                return i;
        throw UsageError ("no lesson number " + query + " (" + lessonNumber (catalogue.front()) + " to " + lessonNumber (catalogue.back())
                          + "; --list shows them)");
    }

    const auto needle = lower (query);
    std::vector<int> matches;

    for (int i = 0; i < all; ++i)
    {
        const auto name = lower (lessonName (catalogue[static_cast<std::size_t> (i)]));
        if (name == needle)
            return i;
        if (! needle.empty() && name.find (needle) != std::string::npos)
            matches.push_back (i);
    }

    if (matches.size() == 1)
        return matches.front();

    if (matches.empty())
        throw UsageError ("no lesson's name contains '" + query + "' (--list shows them)");

    std::string names;
    for (const auto i : matches)
        names += "\n  " + catalogue[static_cast<std::size_t> (i)].title;
    throw UsageError ("'" + query + "' matches " + std::to_string (matches.size()) + " lessons:" + names);
}

/** START:END:STEP, each a number in its range. */
void parseRamp (const std::string& text, Settings& s)
{
    const auto bpm = rangeOf (ids::bpm);
    const auto bad = UsageError ("--ramp: '" + text + "' is not START:END:STEP (tempos " + describe (bpm) + ", a step of " + describe (rampStepRange()) + ")");
    const auto first = text.find (':'), second = first == std::string::npos ? first : text.find (':', first + 1);

    if (second == std::string::npos || text.find (':', second + 1) != std::string::npos)
        throw bad;

    s.bpm = static_cast<float> (parseNumber ("--ramp START", text.substr (0, first), bpm));
    s.rampEnd = static_cast<float> (parseNumber ("--ramp END", text.substr (first + 1, second - first - 1), bpm));
    s.rampStep = static_cast<float> (parseNumber ("--ramp STEP", text.substr (second + 1), rampStepRange()));
}

/** A-B (or one step, A), 1-based as --list counts them; checked against the lesson later. */
std::pair<int, int> parseSteps (const std::string& text)
{
    const auto bad = UsageError ("--steps: '" + text + "' is not A-B, the first and the last step (from 1)");
    const auto dash = text.find ('-');
    const auto whole = [&] (const std::string& part)
    {
        if (part.empty() || part.size() > 6 || ! std::all_of (part.begin(), part.end(), [] (unsigned char ch) { return std::isdigit (ch) != 0; }))
            throw bad;
        return std::atoi (part.c_str());
    };
    const auto a = whole (text.substr (0, dash));
    return { a, dash == std::string::npos ? a : whole (text.substr (dash + 1)) };
}

int parseSubdivision (const std::string& text)
{
    if (text == "2" || text == "3" || text == "4")
        return std::atoi (text.c_str());
    throw UsageError ("--subdivide: '" + text + "' is none of 2, 3 and 4");
}

struct CommandLine
{
    Settings settings;
    std::optional<double> bpm;
    std::optional<std::string> ramp, steps;
    std::optional<int> rampEvery;
    std::optional<AudioFormat> format;
    bool dither = false;
    std::string lesson, audioPath, midiPath;
    bool midiClick = false, force = false, quiet = false, list = false, help = false;

    bool countInEveryPassWithout() const { return settings.countInEveryPass && settings.countInBars == 0; }
};

/** The option a CLI11 error names: its message starts with it ("--bpm: ..."). */
std::string optionOf (const CLI::Error& e)
{
    const std::string text = e.what();
    return text.substr (0, text.find (':'));
}

CommandLine parse (int argc, char** argv)
{
    CommandLine c;
    std::vector<std::string> positional;

    // CLI11 takes the command line apart (the options, their values as "--bpm 90" or
    // "--bpm=90", the flags, the lesson); every value goes through this program's own
    // reading, whose messages and ranges (the parameter table's) are the interface.
    CLI::App app { "", program };
    app.set_help_flag();
    app.allow_extras (true); // what it does not know is left over, and named below
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);

    const auto value = [&] (const char* names, std::function<void (const std::string&)> read)
    {
        const std::string name = names;
        app.add_option_function<std::string> (name, std::move (read))->type_name ("");
    };
    const auto flag = [&] (const char* names, bool& target) { app.add_flag (names, target)->disable_flag_override(); };

    flag ("-h,--help", c.help);
    flag ("--list", c.list);
    flag ("--midi-click", c.midiClick);
    flag ("--force", c.force);
    flag ("-q,--quiet", c.quiet);
    flag ("--dither", c.dither);
    flag ("--count-in-each", c.settings.countInEveryPass);
    flag ("--accent", c.settings.accent);
    value ("-o,--output", [&] (const std::string& v) { c.audioPath = v; });
    value ("--midi", [&] (const std::string& v) { c.midiPath = v; });
    value ("--bpm", [&] (const std::string& v) { c.bpm = parseNumber ("--bpm", v, rangeOf (ids::bpm)); });
    value ("--loops", [&] (const std::string& v) { c.settings.loops = static_cast<int> (parseNumber ("--loops", v, loopsRange)); });
    value ("--click", [&] (const std::string& v) { c.settings.click = parseSwitch ("--click", v); });
    value ("--guitar", [&] (const std::string& v) { c.settings.guitar = parseSwitch ("--guitar", v); });
    value ("--drive", [&] (const std::string& v) { c.settings.drive = static_cast<float> (parseNumber ("--drive", v, rangeOf (ids::drive))); });
    value ("--level", [&] (const std::string& v) { c.settings.volume = static_cast<float> (parseNumber ("--level", v, rangeOf (ids::volume))); });
    value ("--rate", [&] (const std::string& v) { c.settings.rate = parseNumber ("--rate", v, rateRange); });
    value ("--format", [&] (const std::string& v) { c.format = parseFormat (v); });
    value ("--tail", [&] (const std::string& v) { c.settings.tailSeconds = parseNumber ("--tail", v, tailRange); });
    value ("--count-in", [&] (const std::string& v) { c.settings.countInBars = static_cast<int> (parseNumber ("--count-in", v, countInRange)); });
    value ("--subdivide", [&] (const std::string& v) { c.settings.subdivision = parseSubdivision (v); });
    value ("--ramp", [&] (const std::string& v) { parseRamp (*(c.ramp = v), c.settings); });
    value ("--ramp-every", [&] (const std::string& v) { c.rampEvery = static_cast<int> (parseNumber ("--ramp-every", v, everyRange)); });
    value ("--steps", [&] (const std::string& v) { c.steps = v; });
    app.add_option ("lesson", positional);

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ArgumentMismatch& e)
    {
        // A flag given a value (--force=yes), or an option given none.
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            const auto* named = arg.rfind ("--", 0) == 0 ? app.get_option_no_throw (arg.substr (0, arg.find ('='))) : nullptr;
            if (named != nullptr && arg.find ('=') != std::string::npos && named->get_expected_max() == 0)
                throw UsageError (arg.substr (0, arg.find ('=')) + " takes no value");
        }
        throw UsageError (optionOf (e) + " needs a value");
    }
    catch (const CLI::ParseError& e)
    {
        throw UsageError (e.what());
    }

    for (const auto& arg : app.remaining())
    {
        if (arg.size() > 1 && arg[0] == '-')
            throw UsageError ("unknown option " + arg + " (--help lists them)");
        positional.push_back (arg);
    }

    if (c.help || c.list)
        return c;

    if (positional.size() != 1)
        throw UsageError (positional.empty() ? "which lesson? (--list shows them)" : "one lesson at a time: '" + positional[1] + "' is one too many");

    c.lesson = positional.front();
    c.settings.lesson = findLesson (c.lesson);

    if (c.audioPath.empty())
        throw UsageError ("no output file: -o FILE.wav");

    // The name says the container when --format does not; when both do, they agree.
    const auto named = containerNamed (c.audioPath);
    if (! c.format)
        c.format = named == Container::flac  ? AudioFormat { Container::flac, 24 }
                   : named == Container::ogg ? AudioFormat { Container::ogg, 0 }
                                             : AudioFormat {};
    else if (named && *named != c.format->container)
    {
        const auto* extension = c.format->container == Container::wav ? ".wav" : c.format->container == Container::flac ? ".flac" : ".ogg";
        throw UsageError (c.audioPath + ": --format writes " + c.format->name() + ", whose file's name ends in " + extension);
    }

    if (c.dither && ! c.format->pcm())
        throw UsageError ("--dither is for 16- and 24-bit files: " + c.format->name() + " takes none");

    if (c.midiClick && c.midiPath.empty())
        throw UsageError ("--midi-click adds a track to the MIDI file: give one with --midi FILE.mid");

    if (c.countInEveryPassWithout())
        throw UsageError ("--count-in-each puts the count-in before every pass: give its bars with --count-in BARS");

    const auto& lesson = corvane::lessons()[static_cast<std::size_t> (c.settings.lesson)];

    if (c.steps)
    {
        const auto [a, b] = parseSteps (*c.steps);
        const auto count = static_cast<int> (lesson.steps.size());
        if (b < a)
            throw UsageError ("--steps " + *c.steps + ": the steps run from A up to B (A at most B)");
        if (a < 1 || b > count)
            throw UsageError ("--steps " + *c.steps + ": " + lesson.title + " has steps 1 to " + std::to_string (count));
        c.settings.firstStep = a - 1;
        c.settings.lastStep = b - 1;
    }

    if (c.ramp)
    {
        if (c.bpm)
            throw UsageError ("--bpm and --ramp both set the tempo: the ramp starts at its START");
        c.settings.rampEvery = c.rampEvery.value_or (1);

        if (const auto passes = corvane::exporter::passCount (c.settings); passes > mostPasses)
            throw UsageError ("--ramp " + *c.ramp + " takes " + std::to_string (passes) + " passes to reach " + number (c.settings.rampEnd) + " BPM ("
                              + std::to_string (c.settings.rampEvery) + " a tempo and " + std::to_string (c.settings.loops) + " at the end); at most "
                              + std::to_string (mostPasses));
        return c;
    }

    if (c.rampEvery)
        throw UsageError ("--ramp-every is how often a ramp's tempo goes up: give the ramp with --ramp START:END:STEP");

    // Without --bpm, the tempo choosing the lesson sets: its suggested one.
    c.settings.bpm = static_cast<float> (c.bpm.value_or (lesson.bpm));
    return c;
}

std::string usage()
{
    const auto range = [] (const char* id) { return describe (rangeOf (id)); };
    const auto onOff = [] (const char* id) { return ids::find (id).defaultValue > 0.5f ? "on" : "off"; };

    return format ("Usage: %s LESSON -o FILE [--midi FILE.mid] [options]\n"
                   "       %s --list\n\n"
                   "Renders a lesson through the plug-in's own engine: the audio as the plug-in plays it,\n"
                   "and the lesson's notes as the MIDI the plug-in sends.\n\n"
                   "LESSON is a lesson's number (as in --list) or a piece of its name that no other name holds.\n\n"
                   "  -o, --output FILE   the audio file (stereo): WAV, FLAC or Ogg Vorbis\n"
                   "  --midi FILE         also a Standard MIDI File: 960 ticks a quarter, the notes on channel 1\n"
                   "  --midi-click        a second MIDI track with the click's beats on channel 10\n"
                   "  --bpm N             tempo (%s; default: the lesson's own, as --list shows)\n"
                   "  --loops N           passes through the lesson (%s; default 1)\n"
                   "  --click on|off      the metronome click (default %s)\n"
                   "  --guitar on|off     the guitar (default %s)\n"
                   "  --drive X           drive (%s; default %g)\n"
                   "  --level DB          output level in dB (%s; default %g)\n"
                   "  --rate HZ           sample rate (%s; default 48000)\n"
                   "  --format F          16, 24 (default) or float: a WAV file of 16- or 24-bit PCM or 32-bit float;\n"
                   "                      flac or flac16: FLAC of 24 or 16 bits; ogg: Ogg Vorbis (default: as\n"
                   "                      the file's name ends, .flac or .ogg, else 24)\n"
                   "  --dither            TPDF dither before the rounding to 16 or 24 bits\n"
                   "  --tail SECONDS      after the last pass, so its last notes ring out (%s; default 1.5)\n\n"
                   "Practice:\n"
                   "  --count-in BARS     bars of 4/4 click before the first pass (%s; default 0)\n"
                   "  --count-in-each     the count-in before every pass\n"
                   "  --accent            the first beat of each bar louder\n"
                   "  --subdivide N       2, 3 or 4 quieter clicks a beat\n"
                   "  --ramp S:E:STEP     pass 1 at S BPM, each next STEP BPM faster (slower when E < S) until E,\n"
                   "                      which then plays --loops times (tempos %s, STEP %s)\n"
                   "  --ramp-every N      the ramp's tempo changes every N passes (%s; default 1)\n"
                   "  --steps A-B         only steps A to B of the lesson (from 1, as --list counts)\n\n"
                   "  --force             replace existing files (through a symbolic link, the file it names)\n"
                   "  -q, --quiet         no progress line\n"
                   "  --list              the lessons\n"
                   "  -h, --help          this text\n",
                   program, program, range (ids::bpm).c_str(), describe (loopsRange).c_str(), onOff (ids::click), onOff (ids::guitar),
                   range (ids::drive).c_str(), static_cast<double> (ids::find (ids::drive).defaultValue), range (ids::volume).c_str(),
                   static_cast<double> (ids::find (ids::volume).defaultValue), describe (rateRange).c_str(), describe (tailRange).c_str(),
                   describe (countInRange).c_str(), range (ids::bpm).c_str(), describe (rampStepRange()).c_str(), describe (everyRange).c_str());
}

std::string list()
{
    auto text = format ("%-3s %-22s %-8s %-13s %-9s %5s %5s %5s\n", "No", "Title", "Category", "Level", "Tuning", "BPM", "Steps", "Beats");

    for (int i = 0; i < static_cast<int> (corvane::lessons().size()); ++i)
    {
        const auto& l = corvane::lessons()[static_cast<std::size_t> (i)];
        text += format ("%-3s %-22s %-8s %-13s %-9s %5d %5zu %5s\n", lessonNumber (l).c_str(), lessonName (l).c_str(), l.category.c_str(), l.level.c_str(),
                        l.dropD ? "drop D" : "standard", static_cast<int> (l.bpm), l.steps.size(), number (corvane::exporter::lessonBeats (i)).c_str());
    }

    return text;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool isTerminal (int fd) { return ::isatty (fd) == 1; }

/** The file a path names, a symbolic link followed to the file it links to, which need not
    exist yet. The export writes that file and leaves the link as it is, as a shell's `>`,
    cp, sox and ffmpeg do: a user who linked take.wav to a file elsewhere means that file.
    A rename onto the link's own name would put a new file in the link's folder instead,
    and the link would be gone. */
std::string followLinks (const std::string& path)
{
    auto current = path;

    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat info
        {};

        if (::lstat (current.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return current;

        char link[PATH_MAX];
        const auto length = ::readlink (current.c_str(), link, sizeof link);

        if (length <= 0 || static_cast<std::size_t> (length) >= sizeof link)
            throw std::runtime_error ("cannot read the link " + current + ": " + corvane::exporter::systemError (length < 0 ? errno : ENAMETOOLONG));

        const std::string to (link, static_cast<std::size_t> (length));
        const auto slash = current.rfind ('/');
        // A relative link is relative to the folder that holds it.
        current = to.front() == '/' || slash == std::string::npos ? to : current.substr (0, slash + 1) + to;
    }

    throw std::runtime_error (path + ": " + corvane::exporter::systemError (ELOOP));
}

/** Whether two targets are one file: the same path, or the same name in one folder reached
    by two paths (a linked folder). The second would replace the first at the end. */
bool sameFile (const std::string& a, const std::string& b)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto first = cwd.getChildFile (a), second = cwd.getChildFile (b);

    if (first == second)
        return true;

    const auto folder = [] (const juce::File& f, struct stat& info) { return ::stat (f.getParentDirectory().getFullPathName().toRawUTF8(), &info) == 0; };
    struct stat one
    {};
    struct stat other
    {};

    return first.getFileName() == second.getFileName() && folder (first, one) && folder (second, other) && one.st_dev == other.st_dev
           && one.st_ino == other.st_ino;
}

/** Refuses a target that exists, unless --force and it is a plain file. `path` is the
    name given, `target` the file it names. */
void checkTarget (const std::string& path, const std::string& target, bool force)
{
    struct stat info
    {};

    if (::stat (target.c_str(), &info) != 0)
        return;

    const auto what = target == path ? path : path + " (a link to " + target + ")";

    if (! S_ISREG (info.st_mode))
        throw UsageError (what + " exists and is not a regular file");

    if (! force)
        throw UsageError (what + " exists (--force replaces it)");
}

/** A size as people read it: "37.2 GB", "5.3 MB", "812 bytes" (powers of 1000, as disks are sold). */
std::string sizeText (std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string (bytes) + " bytes";

    const char* const units[] { "kB", "MB", "GB", "TB", "PB", "EB" };
    auto value = static_cast<double> (bytes) / 1000.0;
    std::size_t unit = 0;

    // 999.96 kB would print as 1000.0 kB: that is 1.0 MB.
    while (value >= 999.95 && unit + 1 < std::size (units))
    {
        value /= 1000.0;
        ++unit;
    }

    return format ("%.1f %s", value, units[unit]);
}

/** What one file of the export needs and where it goes. */
struct Need
{
    const StagedFile& file;
    std::string name; // as the user gave it
    std::uint64_t bytes;
};

/** Why the files cannot fit, or nothing: each file system holding one or both of them must
    have room for all it is to hold, each file in whole blocks. A replaced file frees its
    room only once its successor is in place, so it is no credit. */
std::optional<std::string> roomProblem (const std::vector<Need>& needs)
{
    struct Group
    {
        std::uint64_t bytes = 0, available = 0;
        std::string names;
    };
    std::map<dev_t, Group> groups;

    for (const auto& need : needs)
        if (const auto room = need.file.room())
        {
            auto& group = groups[room->device];
            const auto block = std::max<std::uint64_t> (room->block, 1);
            group.bytes += (need.bytes + block - 1) / block * block;
            group.available = room->available;
            group.names += (group.names.empty() ? "" : " and ") + need.name;
        }

    for (const auto& [device, group] : groups)
        if (group.bytes > group.available)
        {
            auto needed = sizeText (group.bytes), available = sizeText (group.available);
            // Two sizes a hair apart read alike when rounded.
            if (needed == available)
                needed = std::to_string (group.bytes) + " bytes", available = std::to_string (group.available) + " bytes";
            return group.names + ": the render needs " + needed + ", the file system has " + available + " free";
        }

    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The progress line
// ---------------------------------------------------------------------------

class Progress
{
public:
    Progress (bool shown, double totalSeconds)
        : on (shown),
          total (totalSeconds)
    {}

    void update (double audioSeconds)
    {
        if (! on)
            return;

        const auto now = Clock::now();

        // Only a render that takes more than a moment gets a line, refreshed ten times a second.
        if (now - start < std::chrono::milliseconds (400) || now - last < std::chrono::milliseconds (100))
            return;

        last = now;
        drawn = true;
        std::fprintf (stderr, "\r%s: %3.0f %% (%.1f of %.1f s)", program, 100.0 * std::min (1.0, audioSeconds / total), audioSeconds, total);
        std::fflush (stderr);
    }

    void clear()
    {
        if (drawn)
            std::fprintf (stderr, "\r\033[K");
        drawn = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool on, drawn = false;
    double total;
    Clock::time_point start = Clock::now(), last {};
};

/** What exportLesson returns when a signal stopped it; main dies of the signal once
    every temporary file is gone. */
constexpr int interrupted = -1;

[[noreturn]] void dieOfInterruption()
{
    const int signal = interruption;
    std::fprintf (stderr, "%s: interrupted; no file written\n", program);
    std::signal (signal, SIG_DFL);
    std::raise (signal);
    std::_Exit (128 + signal);
}

int exportLesson (const CommandLine& c)
{
    const auto& s = c.settings;

    const auto audioTarget = followLinks (c.audioPath);
    const auto midiTarget = c.midiPath.empty() ? std::string() : followLinks (c.midiPath);

    if (! c.midiPath.empty() && sameFile (audioTarget, midiTarget))
        throw UsageError ("the WAV and the MIDI file are the same file");

    checkTarget (c.audioPath, audioTarget, c.force);
    if (! c.midiPath.empty())
        checkTarget (c.midiPath, midiTarget, c.force);

    // The files decide the status, not the summary: a reader of the standard output that
    // has gone (`| head`, `| true`) must not kill the program between or after the renames.
    std::signal (SIGPIPE, SIG_IGN);

    for (const auto sig : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction action
        {};
        action.sa_handler = onSignal;
        sigemptyset (&action.sa_mask);
        ::sigaction (sig, &action, nullptr);
    }

    StagedFile audioFile (audioTarget);
    std::optional<StagedFile> midiFile;
    if (! c.midiPath.empty())
        midiFile.emplace (midiTarget);

    const auto report = [] (const std::string& message)
    {
        std::fprintf (stderr, "%s: %s; no file written\n", program, message.c_str());
        return 1;
    };

    if (! audioFile.ok())
        return report (audioFile.error());
    if (midiFile && ! midiFile->ok())
        return report (midiFile->error());

    const auto& audioFormat = *c.format;
    const auto channels = 2; // the processor's stereo output, as the plug-in has it
    std::string refusal;
    auto writer = corvane::exporter::createAudioWriter (audioFormat, std::make_unique<StagedStream> (audioFile), s.rate, channels, c.dither, refusal);

    if (writer == nullptr)
        return report (refusal);

    // Before the render starts: the longest lesson at its slowest, 999 times at 192 kHz,
    // is tens of gigabytes, and minutes of work to find the disk full at the end of.
    {
        const auto audioBytes = audioFormat.container == Container::wav
                                    ? corvane::exporter::wavBytesAtMost (s, channels, audioFormat.bits, audioFormat.floating())
                                    : corvane::exporter::audioBytesAtMost (audioFormat, s.rate, channels, corvane::exporter::longestLength (s));
        std::vector<Need> needs { { audioFile, c.audioPath, audioBytes } };
        if (midiFile)
            needs.push_back ({ *midiFile, c.midiPath, corvane::exporter::midiBytesAtMost (s, c.midiClick) });

        if (const auto problem = roomProblem (needs))
            return report (*problem);
    }

    Progress progress (! c.quiet && isTerminal (STDERR_FILENO), static_cast<double> (corvane::exporter::expectedLength (s)) / s.rate);
    std::int64_t written = 0;

    const auto result =
        corvane::exporter::render (s,
                                   [&] (const juce::AudioBuffer<float>& block)
                                   {
                                       if (block.getNumChannels() != channels)
                                           throw std::logic_error ("the processor has " + std::to_string (block.getNumChannels()) + " output channels");

                                       if (! writer->write (block))
                                           return false;

                                       written += block.getNumSamples();
                                       progress.update (static_cast<double> (written) / s.rate);
                                       return interruption == 0 && audioFile.ok();
                                   });

    const auto finished = writer->finish(); // the header with the final length, the last pages
    writer.reset();
    progress.clear();

    if (interruption != 0)
        return interrupted;

    if (! result.complete || ! finished || ! audioFile.finish())
        return report (audioFile.ok() ? "cannot write " + c.audioPath : audioFile.error());

    if (midiFile)
    {
        StagedStream stream (*midiFile);
        const auto wrote = corvane::exporter::midiFile (result, s, c.midiClick).writeTo (stream, 1);
        stream.flush();

        if (! wrote || ! midiFile->finish())
            return report (midiFile->ok() ? "cannot write " + c.midiPath : midiFile->error());
    }

    if (interruption != 0)
        return interrupted;

    // From here on both are complete: a signal now waits until both are in place.
    sigset_t all, previous;
    sigfillset (&all);
    ::sigprocmask (SIG_BLOCK, &all, &previous);

    auto status = 0;

    if (! audioFile.publish (c.force))
        status = report (audioFile.error());
    else if (midiFile && ! midiFile->publish (c.force))
    {
        // A new WAV without its MIDI file would be half the export: take it back. A
        // replaced one cannot be restored, and the message says which file is new.
        if (! c.force)
            audioFile.withdraw();
        status = report (midiFile->error() + (c.force ? " (" + c.audioPath + " was replaced)" : ""));
    }

    ::sigprocmask (SIG_SETMASK, &previous, nullptr);

    if (status == 0 && ! c.quiet)
    {
        const auto formatName = audioFormat.name() + (c.dither ? ", dithered" : "");
        const auto noteOns =
            std::count_if (result.midi.begin(), result.midi.end(), [] (const auto& e) { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0; });
        const auto passes = static_cast<int> (result.passes.size());
        const auto tempo =
            c.ramp ? format ("%g to %g BPM", static_cast<double> (s.bpm), static_cast<double> (s.rampEnd)) : format ("%g BPM", static_cast<double> (s.bpm));
        auto summary =
            format ("%s: %s, %d %s at %s, %.1f s at %g Hz, %s\n", c.audioPath.c_str(), corvane::lessons()[static_cast<std::size_t> (s.lesson)].title.c_str(),
                    passes, passes == 1 ? "pass" : "passes", tempo.c_str(), static_cast<double> (result.length) / s.rate, s.rate, formatName.c_str());
        if (midiFile)
            summary += format ("%s: %ld notes%s\n", c.midiPath.c_str(), static_cast<long> (noteOns), c.midiClick ? " and the click track" : "");

        if (const auto error = writeStandardOutput (summary); error != 0)
            std::fprintf (stderr, "%s: cannot write the summary to the standard output: %s; the files are written\n", program, std::strerror (error));
    }

    return status;
}
} // namespace

int main (int argc, char** argv)
{
    holdClosedStandardStreams();

    // A file size limit (ulimit -f) is a file that cannot be written, as a full disk is:
    // the write fails with EFBIG, and the temporary files go, where the signal would
    // kill the program and leave them.
    std::signal (SIGXFSZ, SIG_IGN);

    // The processor's parameters post their updates through the message thread's machinery.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        const auto c = parse (argc, argv);

        // SIGPIPE keeps its default here: `--list | head -3` stops quietly, as ls would.
        if (c.help)
            return print (usage());

        if (c.list)
            return print (list());

        const auto status = exportLesson (c);

        if (status == interrupted)
            dieOfInterruption();

        return status;
    }
    catch (const UsageError& e)
    {
        std::fprintf (stderr, "%s: %s\n", program, e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s; no file written\n", program, e.what());
        return 1;
    }
}
