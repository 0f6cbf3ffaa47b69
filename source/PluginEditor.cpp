#include "PluginEditor.h"

CorvaneEditor::CorvaneEditor (CorvaneProcessor& owner)
    : AudioProcessorEditor (owner), processorRef (owner)
{
    setSize (1120, 880);
}

CorvaneEditor::~CorvaneEditor() = default;

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF111216));
}
