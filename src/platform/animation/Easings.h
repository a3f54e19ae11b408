#pragma once

#include <functional>

namespace vkanim
{
    /** Easing curves: functions from linear progress (0 to 1) to eased progress. */
    namespace Easings
    {
        /** The CSS cubic-bezier curve through (0, 0), (x1, y1), (x2, y2), (1, 1), solved for x
            exactly (to float precision), so the value at a time is the curve's own. */
        std::function<float (float)> createCubicBezier (float x1, float y1, float x2, float y2);

        /** The CSS "ease-out" curve: cubic-bezier (0, 0, 0.58, 1). */
        std::function<float (float)> createEaseOut();
    }
}
