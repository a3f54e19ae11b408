#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The application's settings file and its read-only fallback for all users,
    laid out as on macOS: "Library/Application Support/Vexley Sounds/Vexley Kelm/
    Vexley Kelm.settings" in the user's home and under the system root. */
class AppProperties
{
public:
    static juce::PropertiesFile::Options makeOptions();

    void setStorageParameters (const juce::PropertiesFile::Options& newOptions);

    /** Opens both files on first use; keys missing from the user file are looked up
        in the file for all users, which is never written. A file nested too deep, too large,
        or not a plain file reads as empty, and the user's own is then written anew. The user's
        file is written out again from what the check read before JUCE reads it; when that
        cannot be done, the checked values are used as they are and never saved. */
    juce::PropertiesFile* getUserSettings();

    static juce::File userFile (const juce::PropertiesFile::Options& options);
    static juce::File commonFile (const juce::PropertiesFile::Options& options);

private:
    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertySet> commonProps;
    std::unique_ptr<juce::PropertiesFile> userProps;
};
