#include "Browser.h"
#include "Worker.h"


namespace platform
{
void openInDefaultBrowser (const juce::URL& url)
{
    // juce::URL::launchInDefaultBrowser goes through "/bin/sh -c" on Linux, where a crafted
    // address would run as a command; the opener gets it as a plain argument instead. A
    // worker waits (a while) for the opener so that it does not linger as a zombie.
    const juce::StringArray command { "xdg-open", url.toString (true) };
    platform::launchWorker ([command] {
        juce::ChildProcess opener;
        if (opener.start (command, 0))
            opener.waitForProcessToFinish (60000);
    });
}
}
