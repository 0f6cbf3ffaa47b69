// What one more instance of the built plug-in costs a host: the time to create it and the
// memory it keeps, through JUCE's plug-in hosting as a DAW that hosts the formats with JUCE
// loads them (LV2 by its bundle's folder, VST3 by its bundle).
//
//   CorvaneInstanceCost <bundle.lv2 | bundle.vst3> [--instances N]
//
// One instance is made first and kept (the module's loading, the framework's one-time
// set-up and the host's first scan land there), then N more, all kept alive. Each is timed
// twice: made, and made and prepared to play (48 kHz, 512-sample blocks), which is when a
// host can use it (JUCE's LV2 hosting instantiates the plug-in once more there, at the
// rate it is given). The memory is what the process holds more after the N, divided by N,
// once made and once prepared: the resident set (pages touched, the plug-in's side and the
// host's together) and the heap in use. Run a fresh process per round (scripts/bench-instances
// does): freed memory that the allocator keeps would make a later round look cheaper.

#include "JuceCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
    {
        corvane::compat::addPluginFormat (manager, std::make_unique<juce::LV2PluginFormat>());
        corvane::compat::addPluginFormat (manager, std::make_unique<juce::VST3PluginFormat>());
    }
    return manager;
}

juce::AudioPluginFormat* formatNamed (const juce::String& name)
{
    for (auto* format : formats().getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

/** The plug-in in the bundle, found as a host's scan finds it. */
bool describe (const juce::File& bundle, juce::PluginDescription& found)
{
    juce::OwnedArray<juce::PluginDescription> results;
    const auto lv2 = bundle.hasFileExtension ("lv2");

    if (auto* format = formatNamed (lv2 ? "LV2" : "VST3"))
    {
        if (lv2)
        {
            for (const auto& uri : format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false))
                format->findAllTypesForFile (results, uri);
        }
        else
        {
            format->findAllTypesForFile (results, bundle.getFullPathName());
        }
    }

    for (auto* d : results)
    {
        if (d->name.contains ("Corvane"))
        {
            found = *d;
            return true;
        }
    }
    return false;
}

double residentBytes()
{
    long pages[2] {};
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages[0], &pages[1]) != 2)
            pages[1] = 0;
        std::fclose (statm);
    }
    return static_cast<double> (pages[1]) * static_cast<double> (sysconf (_SC_PAGESIZE));
}

double heapBytes()
{
    const auto info = mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd);
}

constexpr double mebibyte = 1024.0 * 1024.0;

double milliseconds (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String bundlePath;
    int extra = 20;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--instances" && i + 1 < argc)
            extra = juce::String (argv[++i]).getIntValue();
        else
            bundlePath = arg;
    }
    if (bundlePath.isEmpty() || extra < 1)
    {
        std::fprintf (stderr, "usage: %s <bundle.lv2 | bundle.vst3> [--instances N (at least 1)]\n", argv[0]);
        return 2;
    }

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath);
    juce::PluginDescription description;
    if (! describe (bundle, description))
    {
        std::fprintf (stderr, "no plug-in found in %s\n", bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    const auto make = [&]
    {
        juce::String error;
        const auto start = Clock::now();
        auto instance = formats().createPluginInstance (description, 48000.0, 512, error);
        const auto took = milliseconds (Clock::now() - start);
        if (instance == nullptr)
            std::fprintf (stderr, "creating an instance failed: %s\n", error.toRawUTF8());
        else
            instances.push_back (std::move (instance));
        return took;
    };
    const auto prepare = [] (juce::AudioPluginInstance& instance)
    {
        const auto start = Clock::now();
        instance.prepareToPlay (48000.0, 512);
        return milliseconds (Clock::now() - start);
    };

    const auto first = make();
    if (instances.empty())
        return 1;
    const auto firstReady = first + prepare (*instances.front());
    const auto parameters = instances.front()->getParameters().size();

    const auto residentBefore = residentBytes();
    const auto heapBefore = heapBytes();
    std::vector<double> made, ready;
    for (int i = 0; i < extra; ++i)
    {
        made.push_back (make());
        if (instances.size() != made.size() + 1)
            return 1;
    }
    const auto residentMade = (residentBytes() - residentBefore) / extra / mebibyte;
    const auto heapMade = (heapBytes() - heapBefore) / extra / mebibyte;
    for (int i = 0; i < extra; ++i)
        ready.push_back (made[static_cast<std::size_t> (i)] + prepare (*instances[static_cast<std::size_t> (i) + 1]));
    const auto residentReady = (residentBytes() - residentBefore) / extra / mebibyte;
    const auto heapReady = (heapBytes() - heapBefore) / extra / mebibyte;

    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf ("%s, %d parameters: first instance %.2f ms made, %.2f ms made and prepared; %d more, median: %.2f ms made, %.2f ms made and prepared; "
                 "memory per instance: made %.3f MiB resident (%.3f heap), prepared %.3f MiB resident (%.3f heap)\n",
                 description.pluginFormatName.toRawUTF8(), parameters, first, firstReady, extra, median (made), median (ready), residentMade, heapMade,
                 residentReady, heapReady);

    instances.clear();
    return 0;
}
