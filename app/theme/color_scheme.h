#pragma once

#include <QColor>

namespace pagora {

// A family of colours of one hue and chroma at every tone (CIE L*, 0 black to 100 white).
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}
    static TonalPalette fromColor(const QColor &color);

    // The colour of that tone, with its chroma reduced as far as needed to fit sRGB.
    QColor tone(double tone) const;

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }

private:
    double _hue;
    double _chroma;
};

// The colour roles of one theme. Built from a seed colour (tonal palettes of its hue), after which
// a theme sets the roles it fixes itself.
struct ColorScheme {
    bool dark = false;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;

    static ColorScheme fromSeed(const QColor &seed, bool dark);
};

} // namespace pagora
