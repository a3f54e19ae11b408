#pragma once

#include "backend/LogoProtocol.h"

/** The logo renderer's drawing: an SVG document through JUCE's SVG reader into a picture.
    Message thread of the renderer process only. */
namespace logorenderer
{
    /** Loads JUCE's default sans, serif and monospaced faces while files can still be opened,
        and has text drawn with them from then on: a logo names any family, and once the
        limits hold no font file can be opened. */
    void prepareTypefaces();

    /** The encoded answer to the request: the picture, or a refusal with its reason. */
    std::string draw (const logoprotocol::Request& request);
}
