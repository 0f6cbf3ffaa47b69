// Any bytes as the standalone app's settings file, read as the app reads it at every
// start: its own check first, then, for a file that passes, the framework's properties
// file and the decode of the saved state into the processor. On a host worker's stack
// (HostWorker.h); the fuzzer's memory limits turn a runaway allocation into a finding.

#include "FuzzSupport.h"
#include "HostWorker.h"
#include "standalone/SettingsFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

#include <unistd.h>

using namespace corvane::fuzz;

namespace
{
struct Job
{
    const std::uint8_t* data;
    std::size_t size;
};

void readSettings (const Job& job)
{
    static const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-fuzz-" + juce::String (static_cast<int> (getpid())) + ".settings");
    require (file.replaceWithData (job.data, job.size) || job.size == 0, "the settings file is written");

    if (corvane::standalone::damagedSettingsReason (file).isNotEmpty())
        return;

    // What the app's window then does with it.
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (file, options);
    juce::MemoryBlock state;

    if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
    {
        auto p = std::make_unique<CorvaneProcessor>(); // a third of a megabyte: a host's heap, not its stack
        p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        requireParametersInRange (*p);
    }

    settings.getXmlValue ("audioSetup"); // the audio setup is parsed too
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    initialiseOnce();

    const Job job { data, size };
    auto restore = [&job] { readSettings (job); };
    corvane::fuzz::HostWorker::instance().run (restore);
    return 0;
}
