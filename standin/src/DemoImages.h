#pragma once

#include "Backend.h"

namespace standin
{
    /** The bucket of product pictures and logos. */
    inline const std::string imagesBucket = "kelm-images";

    /** Draws a picture or logo for every image key of the catalogue's product rows and
        serves it from the images bucket: box pictures as PNG, plug-in pictures as JPEG, logos
        as SVG. Product 3 gets no logo object and product 6 a box picture that is not an image. */
    void publishDemoImages (Backend& backend);
}
