#pragma once

namespace platform
{
    /** Asks the window system to report a held key as its press, a press for every repeat and
        one release at the end. By default X sends a release before every repeat, and a held key
        then looks like one pressed again and again. For the whole process, once; on the message
        thread. Nothing happens without a display. */
    void reportHeldKeysWhole();
}
