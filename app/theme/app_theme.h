#pragma once

#include "theme/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>
#include <array>
#include <optional>

namespace pagora {

enum class TextRole {
    displayLarge,
    displayMedium,
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};
inline constexpr int kTextRoleCount = 15;

// One type style: size in logical pixels, CSS weight, line height as a multiple of the size.
struct TextStyle {
    QStringList families;
    int size = 14;
    int weight = 400;
    qreal lineHeight = 1.0;
    std::optional<qreal> letterSpacing;
    QColor color;

    QFont font() const;
    // The height of one line of text in this style.
    qreal lineBox() const { return size * lineHeight; }
    TextStyle withColor(const QColor &c) const {
        TextStyle copy = *this;
        copy.color = c;
        return copy;
    }
};

// The colours components ask for by name.
enum class ColorRole {
    primary,
    onPrimary,
    secondaryContainer,
    onSecondaryContainer,
    tertiary,
    onTertiary,
    surface,
    onSurface,
    onSurfaceVariant,
    surfaceContainerLow,
    surfaceContainerHigh,
    surfaceContainerHighest,
    outline,
    outlineVariant,
    inverseSurface,
    onInverseSurface,
    inversePrimary,
    error,
    pageBackground,
    card,
    cardBorder,
    appBarBackground,
    appBarForeground,
};

// Everything a component needs to paint itself in the theme in force.
struct ThemeData {
    bool dark = false;
    ColorScheme scheme;
    QColor pageBackground;
    QColor card;
    QColor cardBorder;
    QColor appBarBackground;
    QColor appBarForeground;
    QColor divider;
    std::array<TextStyle, kTextRoleCount> text;
    TextStyle appBarTitle;

    // Fixed shapes of both themes.
    static constexpr qreal kCardRadius = 16;
    static constexpr qreal kCardBorderWidth = 1;
    static constexpr qreal kDividerThickness = 0.5;

    const TextStyle &style(TextRole role) const { return text[size_t(role)]; }
    QColor color(ColorRole role) const;
    // A palette for whatever stock widget a screen still uses.
    QPalette palette() const;
};

// The two themes of the application, each built once.
class AppTheme {
public:
    static const ThemeData &light();
    static const ThemeData &dark();

    static const QStringList &sansFamilies();
    static const QStringList &serifFamilies();

private:
    static ThemeData build(bool dark);
};

// The colour a fraction t of the way from a to b (alpha included).
QColor lerpColor(const QColor &a, const QColor &b, qreal t);
// The colour with its alpha multiplied by opacity.
QColor withOpacity(const QColor &color, qreal opacity);

} // namespace pagora
