// The logo renderer: draws product logos (SVG documents from outside) for the app, one at a
// time, in a process of its own held by tight limits, so that a logo that crashes, spins or
// swallows memory costs the app nothing but that logo. See backend/LogoProtocol.h.
#include "Drawing.h"
#include "Sandbox.h"
#include "platform/WholeTransfer.h"
#include "platform/gui/FontFolders.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>

namespace
{
    bool readAll (int fd, void* dest, size_t bytes)
    {
        return platform::transferWhole (static_cast<char*> (dest), bytes,
                                        [fd] (char* at, size_t left) { return ::read (fd, at, left); });
    }

    bool writeAll (int fd, const std::string& bytes)
    {
        return platform::transferWhole (bytes.data(), bytes.size(),
                                        [fd] (const char* at, size_t left) { return ::write (fd, at, left); });
    }
}

int main()
{
    logorenderer::closeInheritedDescriptors();

    // This thread is the renderer's message thread: JUCE's drawables are components.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    platform::limitFontScanToDefaultFaces();
    logorenderer::prepareTypefaces();

    if (! logorenderer::enterSandbox())
        return 1;
    if (! writeAll (STDOUT_FILENO, std::string (logoprotocol::greeting, sizeof (logoprotocol::greeting))))
        return 1;

    const logoprotocol::Read readInput = [] (void* dest, size_t bytes) { return readAll (STDIN_FILENO, dest, bytes); };
    while (! logorenderer::cpuTimeSpent())
    {
        const auto request = logoprotocol::readRequest (readInput);
        if (! request)
            return 0;  // the app has gone, or sent what is no request
        if (! writeAll (STDOUT_FILENO, logorenderer::draw (*request)))
            return 0;
    }
    return 0;  // the app starts another
}
