#pragma once

#include <juce_core/juce_core.h>

/** Drops the lines that refused inputs write to the log: a fuzzer refuses most of its inputs. */
struct QuietLog : juce::Logger
{
    QuietLog() { juce::Logger::setCurrentLogger (this); }
    void logMessage (const juce::String&) override {}
};
