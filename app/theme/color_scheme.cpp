/*
 * Derives a complete colour scheme from one seed by working in L*C*h, where hue, chroma and
 * lightness can be set separately. fromSeed keeps only the seed's hue, gives each palette a fixed
 * chroma, and asks it for the tones of the light or dark scheme. Tones that sRGB cannot show at
 * that chroma are made greyer until they fit.
 */
#include "theme/color_scheme.h"

#include <algorithm>
#include <cmath>

namespace pagora {
namespace {

// CIE L*a*b* against the D65 white, and its polar form L*C*h.
constexpr double kWhiteX = 95.047, kWhiteY = 100.0, kWhiteZ = 108.883;

// Undoes the sRGB curve for a channel in 0 to 1, since the matrices in toLch and fromLch apply to
// linear light only.
double linearize(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double delinearize(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The straight segment near zero avoids the cube root's infinite slope. At 0 it gives 16 / 116,
// which makes the lightness of black exactly 0.
double labF(double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

double labInverseF(double f) {
    const double cubed = f * f * f;
    // Tests the cube against the threshold of labF, so each value returns through the branch it
    // came from.
    return cubed > 216.0 / 24389.0 ? cubed : (116.0 * f - 16.0) / (24389.0 / 27.0);
}

struct Lch {
    double l, c, h;
};

Lch toLch(const QColor &color) {
    const double r = linearize(color.redF()), g = linearize(color.greenF()), b = linearize(color.blueF());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100.0;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) * 100.0;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) * 100.0;
    const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
    const double l = 116.0 * fy - 16.0, a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
    // atan2 yields -180 to 180 degrees; negative angles are shifted into the 0 to 360 range, so
    // -30 becomes 330.
    double h = std::atan2(bb, a) * 180.0 / M_PI;
    if (h < 0) {
        h += 360.0;
    }
    return {l, std::hypot(a, bb), h};
}

// The sRGB channels of an L*C*h colour; false when it lies outside the gamut.
bool fromLch(const Lch &lch, double rgb[3]) {
    const double a = lch.c * std::cos(lch.h * M_PI / 180.0), b = lch.c * std::sin(lch.h * M_PI / 180.0);
    const double fy = (lch.l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    const double x = labInverseF(fx) * kWhiteX / 100.0, y = labInverseF(fy) * kWhiteY / 100.0,
                 z = labInverseF(fz) * kWhiteZ / 100.0;
    const double linear[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                              -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                              0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
    bool inGamut = true;
    for (int i = 0; i < 3; ++i) {
        // The small tolerance keeps rounding noise from rejecting colours on the edge of the
        // gamut, such as white.
        if (linear[i] < -1e-4 || linear[i] > 1.0001) {
            inGamut = false;
        }
        // The channels are clamped and written even when the result is false, so they are
        // displayable but may have a shifted hue.
        rgb[i] = delinearize(std::clamp(linear[i], 0.0, 1.0));
    }
    return inGamut;
}

} // namespace

TonalPalette TonalPalette::fromColor(const QColor &color) {
    const Lch lch = toLch(color);
    return TonalPalette(lch.h, lch.c);
}

// Tries the full chroma first and searches only if that does not fit.
QColor TonalPalette::tone(double tone) const {
    double rgb[3];
    double low = 0.0, high = _chroma;
    if (!fromLch({tone, high, _hue}, rgb)) {
        // Keep the hue and tone; find the largest chroma that still fits.
        for (int i = 0; i < 24; ++i) {
            // Bisection: low is the largest chroma known to fit, starting from grey, and high is
            // one that does not. After 24 halvings a range of 36 is down to about 0.000002.
            const double mid = (low + high) / 2.0;
            if (fromLch({tone, mid, _hue}, rgb)) {
                low = mid;
            } else {
                high = mid;
            }
        }
        // The last trial may have been one that did not fit, leaving clamped channels in rgb, so
        // the accepted chroma is computed again.
        fromLch({tone, low, _hue}, rgb);
    }
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

ColorScheme ColorScheme::fromSeed(const QColor &seed, bool dark) {
    const TonalPalette source = TonalPalette::fromColor(seed);
    const double hue = source.hue();
    // The tertiary hue wraps at the full circle: 330 + 60 becomes 30. The error palette ignores
    // the seed, so errors look alike in every scheme.
    const TonalPalette primary(hue, 36.0), secondary(hue, 16.0), tertiary(std::fmod(hue + 60.0, 360.0), 24.0),
        neutral(hue, 6.0), neutralVariant(hue, 8.0), error(25.0, 84.0);

    ColorScheme s;
    s.dark = dark;
    // A colour and the one drawn on it are kept far apart in tone: primary and onPrimary are 40
    // and 100 in light, 80 and 20 in dark, a gap of 60 both ways.
    auto pick = [dark](const TonalPalette &p, double lightTone, double darkTone) {
        return p.tone(dark ? darkTone : lightTone);
    };
    s.primary = pick(primary, 40, 80);
    s.onPrimary = pick(primary, 100, 20);
    s.primaryContainer = pick(primary, 90, 30);
    s.onPrimaryContainer = pick(primary, 10, 90);
    s.secondary = pick(secondary, 40, 80);
    s.onSecondary = pick(secondary, 100, 20);
    s.secondaryContainer = pick(secondary, 90, 30);
    s.onSecondaryContainer = pick(secondary, 10, 90);
    s.tertiary = pick(tertiary, 40, 80);
    s.onTertiary = pick(tertiary, 100, 20);
    s.tertiaryContainer = pick(tertiary, 90, 30);
    s.onTertiaryContainer = pick(tertiary, 10, 90);
    s.error = pick(error, 40, 80);
    s.onError = pick(error, 100, 20);
    s.errorContainer = pick(error, 90, 30);
    s.onErrorContainer = pick(error, 10, 90);
    s.surface = pick(neutral, 98, 6);
    s.onSurface = pick(neutral, 10, 90);
    s.onSurfaceVariant = pick(neutralVariant, 30, 80);
    // From lowest to highest, the containers darken from 100 to 90 in light and brighten from 4 to
    // 22 in dark.
    s.surfaceContainerLowest = pick(neutral, 100, 4);
    s.surfaceContainerLow = pick(neutral, 96, 10);
    s.surfaceContainer = pick(neutral, 94, 12);
    s.surfaceContainerHigh = pick(neutral, 92, 17);
    s.surfaceContainerHighest = pick(neutral, 90, 22);
    s.outline = pick(neutralVariant, 50, 60);
    s.outlineVariant = pick(neutralVariant, 80, 30);
    s.inverseSurface = pick(neutral, 20, 90);
    s.onInverseSurface = pick(neutral, 95, 20);
    // Swaps the two tones of primary, to suit the inverse surface.
    s.inversePrimary = pick(primary, 80, 40);
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    return s;
}

} // namespace pagora
