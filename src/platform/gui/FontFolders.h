#pragma once

namespace platform
{
    /** JUCE 7 on Linux reads every installed font file before it draws its first text, which
        costs a start hundreds of milliseconds on the message thread. The app draws with its
        embedded faces and, where a widget falls back to them, JUCE's default faces only; so
        unless the user chose the folders (JUCE_FONT_PATH), JUCE is pointed at the folders that
        hold the default sans, serif and monospaced families it would pick from all of them,
        found through fontconfig's cache. Nothing changes when one of them cannot be found.
        Call before anything draws text or makes a typeface. */
    void limitFontScanToDefaultFaces();
}
