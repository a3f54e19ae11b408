#include "Easings.h"

#include <algorithm>
#include <cmath>

namespace vkanim::Easings
{
namespace
{
    /** One coordinate of the curve, as a polynomial in the curve parameter t. */
    struct BezierAxis
    {
        explicit BezierAxis (double p1, double p2)
            : c (3.0 * p1), b (3.0 * (p2 - p1) - c), a (1.0 - c - b) {}

        double at (double t) const         { return ((a * t + b) * t + c) * t; }
        double slopeAt (double t) const    { return (3.0 * a * t + 2.0 * b) * t + c; }

        double c, b, a;
    };

    struct CubicBezier
    {
        float operator() (float progress) const
        {
            const auto x = std::clamp ((double) progress, 0.0, 1.0);

            if (x <= 0.0 || x >= 1.0)
                return (float) x;

            return (float) yAxis.at (solveForX (x));
        }

        // x(t) rises monotonically on [0, 1] for control points inside it: Newton's method
        // converges in a few steps where the slope allows, bisection takes over where it is flat.
        double solveForX (double x) const
        {
            constexpr double tolerance = 1.0e-9;
            auto t = x;

            for (int i = 0; i < 8; ++i)
            {
                const auto error = xAxis.at (t) - x;

                if (std::abs (error) < tolerance)
                    return t;

                const auto slope = xAxis.slopeAt (t);

                if (std::abs (slope) < 1.0e-6)
                    break;

                t = std::clamp (t - error / slope, 0.0, 1.0);
            }

            double low = 0.0, high = 1.0;
            t = x;

            while (high - low > tolerance)
            {
                if (xAxis.at (t) < x)
                    low = t;
                else
                    high = t;

                t = 0.5 * (low + high);
            }

            return t;
        }

        BezierAxis xAxis, yAxis;
    };
}

std::function<float (float)> createCubicBezier (float x1, float y1, float x2, float y2)
{
    return CubicBezier { BezierAxis (std::clamp (x1, 0.0f, 1.0f), std::clamp (x2, 0.0f, 1.0f)),
                         BezierAxis (y1, y2) };
}

std::function<float (float)> createEaseOut()
{
    return createCubicBezier (0.0f, 0.0f, 0.58f, 1.0f);
}
}
