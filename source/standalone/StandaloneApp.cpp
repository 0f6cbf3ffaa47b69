// The standalone app: JUCE's plug-in window and audio holder, started only where a
// window can appear, and telling the user when no audio device could be opened.
//
// Without an X display JUCE's window creation crashes; without an audio device the
// window comes up and PLAY turns into PAUSE while nothing runs. Both are the first
// thing a new user meets, so both are said in words, and the terminal hears them from
// the app alone, not from JACK's client library while the framework looks for a
// server. A settings file that would crash the framework's reader is moved aside, and
// the app starts with its defaults.

#include "PluginProcessor.h"
#include "standalone/SettingsFile.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <dlfcn.h>

#if JUCE_ALSA
 #include <alsa/asoundlib.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvane
{
namespace
{
juce::String displayProblem()
{
    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == '\0')
        return "DISPLAY is not set";

    return "the X display \"" + juce::String (display) + "\" could not be opened";
}

/** JACK's client library reports every failed attempt to reach a server on the terminal
    ("Cannot connect to server socket", "jack server is not running or cannot be started"
    and more), and the framework tries whenever it lists the audio devices: with no server
    running, which is a normal start, that is the first thing a user reads, and it reads
    as a failure. The app says itself what it found. The framework opens the library at
    run time and quietens it only once a client is open; its handlers are set here, in the
    same loaded copy, which is therefore kept loaded. No library, nothing to quieten. */
void quietenJack()
{
    auto* jack = dlopen ("libjack.so.0", RTLD_LAZY);
    if (jack == nullptr)
        jack = dlopen ("libjack.so", RTLD_LAZY);
    if (jack == nullptr)
        return;

    using Handler = void (*) (const char*);
    for (const auto* setter : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* set = reinterpret_cast<void (*) (Handler)> (dlsym (jack, setter)))
            set ([] (const char*) {});
}

/** The ALSA library prints what it cannot find while the framework lists devices (the
    MIDI sequencer on a system without one, for instance), before and after the
    framework's own audio code quietens it for as long as that code is loaded. The app
    says itself what it found. */
#if JUCE_ALSA
void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
#endif

void quietenAlsa()
{
#if JUCE_ALSA
    snd_lib_error_set_handler (&ignoreAlsaError);
#endif
}

/** The wrapper's audio settings under a line saying why they are shown. */
class NoDeviceSettings final : public juce::Component
{
public:
    NoDeviceSettings (juce::AudioDeviceManager& manager, int outputs)
        : selector (manager, 0, 0, outputs, outputs, true, true, true, false)
    {
        explanation.setText ("No audio output could be opened, so nothing can play. Start JACK (or PipeWire), "
                             "or choose an output device below.",
                             juce::dontSendNotification);
        explanation.setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (explanation);
        addAndMakeVisible (selector);
        setSize (520, 300);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (12, 8);
        explanation.setBounds (area.removeFromTop (44));
        selector.setBounds (area);
    }

private:
    juce::Label explanation;
    juce::AudioDeviceSelectorComponent selector;
};

class StandaloneApp final : public juce::JUCEApplication, private juce::Timer, private juce::ChangeListener
{
public:
    StandaloneApp()
    {
        // The wrapper's own settings file, ~/.config/<name>.settings, so nothing saved
        // by an earlier version is lost.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            const auto message = getApplicationName() + " needs a graphical desktop session (X11, or XWayland under Wayland): " + displayProblem() + ".\n";
            std::fputs (message.toRawUTF8(), stderr);
            setApplicationReturnValue (1);
            quit();
            return;
        }

        quietenJack(); // before the window, whose device manager looks for JACK
        quietenAlsa();

        const auto settingsFile = appProperties.getStorageParameters().getDefaultFile();
        const auto damage = standalone::damagedSettingsReason (settingsFile);
        juce::PropertySet* settings = nullptr;
        juce::String damageReport;

        if (damage.isNotEmpty())
        {
            // Said once: the file is moved aside, so the next start finds none.
            const auto kept = standalone::keepDamagedSettings (settingsFile);
            damageReport = "The settings file " + settingsFile.getFullPathName() + " could not be used: " + damage + ". The app starts with its defaults; "
                           + (kept != juce::File() ? "the damaged file is kept as " + kept.getFullPathName() + "."
                                                   : "the damaged file could not be moved aside, so this session's settings will not be saved.");
            std::fputs ((getApplicationName() + ": " + damageReport + "\n").toRawUTF8(), stderr);

            if (kept != juce::File())
                settings = appProperties.getUserSettings();
        }
        else
        {
            settings = appProperties.getUserSettings();
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), settings, false);
        mainWindow->setVisible (true);

        if (damageReport.isNotEmpty())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle (getApplicationName() + " - settings reset")
                                              .withMessage (damageReport)
                                              .withButton ("OK")
                                              .withAssociatedComponent (mainWindow.get()),
                                          nullptr);

        // The device opens while the window is made; a moment's grace lets a device
        // type that starts asynchronously report itself before the user is told.
        startTimer (checkIntervalMs);
        mainWindow->getDeviceManager().addChangeListener (this);
    }

    void shutdown() override
    {
        stopTimer();
        if (mainWindow != nullptr)
            mainWindow->getDeviceManager().removeChangeListener (this);
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    static constexpr int checkIntervalMs = 500;
    static constexpr int graceChecks = 3;

    bool audioIsRunning() const
    {
        auto* device = mainWindow->getDeviceManager().getCurrentAudioDevice();
        return device != nullptr && device->isPlaying();
    }

    void timerCallback() override
    {
        if (mainWindow == nullptr)
            return;

        if (checks < graceChecks)
        {
            ++checks;
            return;
        }

        check();
    }

    // The device manager says when a device starts, stops (a JACK server that went away
    // stops its client) or is replaced.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (checks >= graceChecks)
            check();
    }

    void check()
    {
        const auto running = audioIsRunning();
        const auto title = running ? getApplicationName() : getApplicationName() + " - no audio device";

        // A running device is left to the device manager's messages; without one, PLAY is
        // watched for.
        if (running)
            stopTimer();
        else if (! isTimerRunning())
            startTimer (checkIntervalMs);

        if (mainWindow->getName() != title)
            mainWindow->setName (title);

        if (running)
        {
            explained = false;
            toldTheTerminal = false;
            return;
        }

        // With no device the audio thread never runs, so a pressed PLAY would read
        // PAUSE over a lesson that never moves. Put it back and say why instead.
        auto* processor = dynamic_cast<CorvaneProcessor*> (mainWindow->getAudioProcessor());
        const auto pressedPlay = processor != nullptr && processor->isPlaying();

        if (pressedPlay)
            processor->pause();

        if (! explained || pressedPlay)
            explain();
    }

    void explain()
    {
        explained = true;

        // Once each time the device is missing, however often PLAY brings the settings back.
        if (! toldTheTerminal)
        {
            toldTheTerminal = true;
            std::fputs ((getApplicationName()
                         + ": no audio output could be opened, so nothing can play. Start JACK (or PipeWire), "
                           "or choose an output device in the audio settings.\n")
                            .toRawUTF8(),
                        stderr);
        }

        if (settingsWindow != nullptr)
        {
            settingsWindow->toFront (true);
            return;
        }

        auto outputs = 2;
        if (auto* processor = mainWindow->getAudioProcessor())
            outputs = juce::jmax (1, processor->getTotalNumOutputChannels());

        juce::DialogWindow::LaunchOptions o;
        o.content.setOwned (new NoDeviceSettings (mainWindow->getDeviceManager(), outputs));
        o.dialogTitle = "Audio/MIDI Settings - no audio device";
        o.dialogBackgroundColour = o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        o.escapeKeyTriggersCloseButton = true;
        o.useNativeTitleBar = true;
        o.resizable = true;
        settingsWindow = o.launchAsync();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    juce::Component::SafePointer<juce::DialogWindow> settingsWindow;
    int checks = 0;
    bool explained = false, toldTheTerminal = false;
};
} // namespace
} // namespace corvane

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new corvane::StandaloneApp(); }
