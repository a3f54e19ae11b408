#pragma once

#include "BinaryData.h"

/** Everything compiled into the program, by the role it plays. Code refers to an asset
    directly by its data and size; there is no lookup by name. */
namespace assets
{
    struct Embedded
    {
        // A reference to the generated pointer, so that reading it never depends on the
        // order in which static data of other files is initialised.
        const char* const& data;
        const int size;
    };

    // Typefaces: open substitutes with similar metrics for the four faces of the design.
    inline const Embedded visbyBoldFont { BinaryData::ManropeBold_ttf, BinaryData::ManropeBold_ttfSize };
    inline const Embedded visbyRegularFont { BinaryData::ManropeRegular_ttf, BinaryData::ManropeRegular_ttfSize };
    inline const Embedded clashGroteskFont { BinaryData::InterDisplayRegular_otf, BinaryData::InterDisplayRegular_otfSize };
    inline const Embedded jetBrainsMonoFont { BinaryData::JetBrainsMonoRegular_ttf, BinaryData::JetBrainsMonoRegular_ttfSize };

    // SVG icons and logos, as UTF-8 text.
    inline const Embedded addedIcon { BinaryData::addedIcon_svg, BinaryData::addedIcon_svgSize };
    inline const Embedded allowIcon { BinaryData::allowIcon_svg, BinaryData::allowIcon_svgSize };
    inline const Embedded changeNameIcon { BinaryData::changeNameIcon_svg, BinaryData::changeNameIcon_svgSize };
    inline const Embedded changedIcon { BinaryData::changedIcon_svg, BinaryData::changedIcon_svgSize };
    inline const Embedded checkIcon { BinaryData::checkIcon_svg, BinaryData::checkIcon_svgSize };
    inline const Embedded checkboxTickIcon { BinaryData::checkboxTickIcon_svg, BinaryData::checkboxTickIcon_svgSize };
    inline const Embedded downloadIcon { BinaryData::downloadIcon_svg, BinaryData::downloadIcon_svgSize };
    inline const Embedded downloadTabIcon { BinaryData::downloadTabIcon_svg, BinaryData::downloadTabIcon_svgSize };
    inline const Embedded editNameHoverIcon { BinaryData::editNameHoverIcon_svg, BinaryData::editNameHoverIcon_svgSize };
    inline const Embedded editNameIcon { BinaryData::editNameIcon_svg, BinaryData::editNameIcon_svgSize };
    inline const Embedded errorIcon { BinaryData::errorIcon_svg, BinaryData::errorIcon_svgSize };
    inline const Embedded fixedIcon { BinaryData::fixedIcon_svg, BinaryData::fixedIcon_svgSize };
    inline const Embedded globeIcon { BinaryData::globeIcon_svg, BinaryData::globeIcon_svgSize };
    inline const Embedded mailIcon { BinaryData::mailIcon_svg, BinaryData::mailIcon_svgSize };
    inline const Embedded readMoreArrowHoverIcon { BinaryData::readMoreArrowHoverIcon_svg, BinaryData::readMoreArrowHoverIcon_svgSize };
    inline const Embedded readMoreArrowIcon { BinaryData::readMoreArrowIcon_svg, BinaryData::readMoreArrowIcon_svgSize };
    inline const Embedded refreshIcon { BinaryData::refreshIcon_svg, BinaryData::refreshIcon_svgSize };
    inline const Embedded selectAllIcon { BinaryData::selectAllIcon_svg, BinaryData::selectAllIcon_svgSize };
    inline const Embedded signInIcon { BinaryData::signInIcon_svg, BinaryData::signInIcon_svgSize };
    inline const Embedded signOutIcon { BinaryData::signOutIcon_svg, BinaryData::signOutIcon_svgSize };
    inline const Embedded spinnerRing { BinaryData::spinnerRing_svg, BinaryData::spinnerRing_svgSize };
    inline const Embedded trashIcon { BinaryData::trashIcon_svg, BinaryData::trashIcon_svgSize };
    inline const Embedded uninstallIcon { BinaryData::uninstallIcon_svg, BinaryData::uninstallIcon_svgSize };
    inline const Embedded uninstallTabIcon { BinaryData::uninstallTabIcon_svg, BinaryData::uninstallTabIcon_svgSize };
    inline const Embedded updateTabIcon { BinaryData::updateTabIcon_svg, BinaryData::updateTabIcon_svgSize };
    inline const Embedded userIcon { BinaryData::userIcon_svg, BinaryData::userIcon_svgSize };
    inline const Embedded wideWordmarkLogo { BinaryData::wideWordmarkLogo_svg, BinaryData::wideWordmarkLogo_svgSize };
    inline const Embedded wordmarkLogo { BinaryData::wordmarkLogo_svg, BinaryData::wordmarkLogo_svgSize };

    // Pictures (PNG), decoded through pictures::decode and kept by juce::ImageCache.
    inline const Embedded packFallbackPicture { BinaryData::packFallbackPicture_png, BinaryData::packFallbackPicture_pngSize };
    inline const Embedded packPlaceholderPicture { BinaryData::packPlaceholderPicture_png, BinaryData::packPlaceholderPicture_pngSize };
    inline const Embedded productFallbackPicture { BinaryData::productFallbackPicture_png, BinaryData::productFallbackPicture_pngSize };

    // The first-run intro sound: 48 kHz stereo PCM WAV.
    inline const Embedded introSound { BinaryData::introSound_wav, BinaryData::introSound_wavSize };
}
