#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    /** This machine's id for analytics: the value juce::SystemStats::getUniqueDeviceID() gives,
        so that a machine keeps the id it always had, but worked out without forking the app.
        JUCE asks `cat` and `lscpu` through fork(): each fork of the running app write-protects
        all its memory, and every thread then takes a fault on its next write to each page,
        which at start-up held up the message thread for tens of milliseconds. Each call starts
        a program: callers keep the value. */
    juce::String uniqueDeviceId();
}
