#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class CorvaneEditor final : public juce::AudioProcessorEditor
{
public:
    explicit CorvaneEditor (CorvaneProcessor& owner);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;

private:
    CorvaneProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
