// The logo renderer: draws product logos (SVG documents from outside) for the app, one at a
// time, in a process of its own held by tight limits, so that a logo that crashes, spins or
// swallows memory costs the app nothing but that logo. See backend/LogoProtocol.h.
#include "Drawing.h"
#include "Sandbox.h"
#include "platform/gui/FontFolders.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <unistd.h>
#include <cerrno>

namespace
{
    bool readAll (int fd, void* dest, size_t bytes)
    {
        auto* at = static_cast<char*> (dest);
        while (bytes > 0)
        {
            const auto got = ::read (fd, at, bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            at += got;
            bytes -= (size_t) got;
        }
        return true;
    }

    bool writeAll (int fd, const std::string& bytes)
    {
        const char* at = bytes.data();
        size_t left = bytes.size();
        while (left > 0)
        {
            const auto put = ::write (fd, at, left);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            at += put;
            left -= (size_t) put;
        }
        return true;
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
