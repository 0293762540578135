/*
 * Builds the light and dark themes and translates them into Qt's fonts and palettes. A theme
 * starts as a scheme derived from a seed colour, then fixed colours replace part of it, and the
 * type scale is filled in last because its styles take their colour from the finished scheme. Both
 * themes are built on first use and shared by reference from then on.
 */
#include "theme/app_theme.h"

namespace pagora {
namespace {

// Reads 0xAARRGGBB with its alpha: 0x2ED4AF7A has alpha 46 of 255, about 18%. QColor's constructor
// from the same number would make it opaque.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

// One row of the type scale. Size and letter spacing are in pixels, lineHeight multiplies the
// size, and an empty letterSpacing keeps the font's own. The first row gives 34 px text in a line
// of 34 * 1.05 = 35.7 px.
struct TypeScaleEntry {
    int size;
    int weight;
    qreal lineHeight;
    std::optional<qreal> letterSpacing;
    bool serif;
};

// In the order of TextRole.
const TypeScaleEntry kTypeScale[kTextRoleCount] = {
    {34, 500, 1.05, -0.5, true}, {30, 500, 1.08, {}, true},  {28, 500, 1.1, {}, true},
    {26, 600, 1.15, {}, true},   {22, 600, 1.2, {}, true},   {20, 600, 1.25, {}, true},
    {18, 700, 1.3, {}, false},   {16, 600, 1.35, {}, false}, {14, 600, 1.4, {}, false},
    {16, 400, 1.55, {}, false},  {14, 400, 1.6, {}, false},  {12, 400, 1.5, {}, false},
    {11, 600, 1.0, 1.98, false}, {11, 500, 1.0, {}, false},  {10, 500, 1.0, {}, false},
};

} // namespace

// Carries everything QFont can hold. Line height and colour have no place in it, so code that
// paints with this font must take them from the style separately.
QFont TextStyle::font() const {
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(size);
    // The weights already use Qt's scale of 1 to 1000, where 400 is normal, so the cast needs no
    // conversion.
    f.setWeight(QFont::Weight(weight));
    f.setHintingPreference(QFont::PreferVerticalHinting);
    if (letterSpacing) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    return f;
}

// The switch has no default, so compilers can warn when a new role lacks a case.
QColor ThemeData::color(ColorRole role) const {
    switch (role) {
    case ColorRole::primary:
        return scheme.primary;
    case ColorRole::onPrimary:
        return scheme.onPrimary;
    case ColorRole::secondaryContainer:
        return scheme.secondaryContainer;
    case ColorRole::onSecondaryContainer:
        return scheme.onSecondaryContainer;
    case ColorRole::tertiary:
        return scheme.tertiary;
    case ColorRole::onTertiary:
        return scheme.onTertiary;
    case ColorRole::surface:
        return scheme.surface;
    case ColorRole::onSurface:
        return scheme.onSurface;
    case ColorRole::onSurfaceVariant:
        return scheme.onSurfaceVariant;
    case ColorRole::surfaceContainerLow:
        return scheme.surfaceContainerLow;
    case ColorRole::surfaceContainerHigh:
        return scheme.surfaceContainerHigh;
    case ColorRole::surfaceContainerHighest:
        return scheme.surfaceContainerHighest;
    case ColorRole::outline:
        return scheme.outline;
    case ColorRole::outlineVariant:
        return scheme.outlineVariant;
    case ColorRole::inverseSurface:
        return scheme.inverseSurface;
    case ColorRole::onInverseSurface:
        return scheme.onInverseSurface;
    case ColorRole::inversePrimary:
        return scheme.inversePrimary;
    case ColorRole::error:
        return scheme.error;
    case ColorRole::pageBackground:
        return pageBackground;
    case ColorRole::card:
        return card;
    case ColorRole::cardBorder:
        return cardBorder;
    case ColorRole::appBarBackground:
        return appBarBackground;
    case ColorRole::appBarForeground:
        return appBarForeground;
    }
    // Reached only by a value that matches none of the cases above.
    return scheme.onSurface;
}

QPalette ThemeData::palette() const {
    QPalette p;
    // Each group is filled explicitly, so the inactive window looks like the active one and only
    // disabled text differs.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // Fades by alpha instead of picking a grey, so disabled text takes on some of whatever
        // lies behind it in either theme.
        const QColor text = disabled ? withOpacity(scheme.onSurface, 0.38) : scheme.onSurface;
        // The window role takes the page colour, which is what AppScope fills its background with.
        p.setColor(group, QPalette::Window, pageBackground);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, scheme.surface);
        p.setColor(group, QPalette::AlternateBase, scheme.surfaceContainerLow);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, scheme.onSurfaceVariant);
        p.setColor(group, QPalette::Button, scheme.surfaceContainerLow);
        // Enabled button text is in the accent colour; disabled text drops it for the faded
        // neutral one.
        p.setColor(group, QPalette::ButtonText, disabled ? text : scheme.primary);
        p.setColor(group, QPalette::BrightText, scheme.onPrimary);
        p.setColor(group, QPalette::Highlight, scheme.primary);
        p.setColor(group, QPalette::HighlightedText, scheme.onPrimary);
        p.setColor(group, QPalette::Link, scheme.primary);
        p.setColor(group, QPalette::LinkVisited, scheme.tertiary);
        p.setColor(group, QPalette::ToolTipBase, scheme.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, scheme.onInverseSurface);
        p.setColor(group, QPalette::Light, scheme.surfaceContainerLowest);
        // In the dark theme this role and Mid are translucent, so lines drawn with them blend with
        // the surface below.
        p.setColor(group, QPalette::Midlight, scheme.outlineVariant);
        p.setColor(group, QPalette::Mid, scheme.outline);
        p.setColor(group, QPalette::Dark, scheme.onSurfaceVariant);
        p.setColor(group, QPalette::Shadow, scheme.shadow);
    }
    return p;
}

const QStringList &AppTheme::sansFamilies() {
    // "Roboto" first, as the default style's font; the CJK face installed with the app supplies
    // whatever the others lack.
    static const QStringList families{
        QStringLiteral("Roboto"),       QStringLiteral("PingFang SC"), QStringLiteral("Source Han Sans CN"),
        QStringLiteral("Noto Sans SC"), QStringLiteral("Inter"),       QStringLiteral("Noto Sans CJK SC")};
    return families;
}

// Order is preference: Qt takes the first family that is installed and turns to later ones for
// missing glyphs.
const QStringList &AppTheme::serifFamilies() {
    static const QStringList families{
        QStringLiteral("SourceHanSerifCN"), QStringLiteral("Cormorant Garamond"),
        QStringLiteral("Songti SC"),        QStringLiteral("Source Han Serif CN"),
        QStringLiteral("Noto Serif SC"),    QStringLiteral("Georgia"),
        QStringLiteral("Noto Serif CJK SC")};
    return families;
}

// The static is built once, even with several threads calling, and keeps its address until the
// program ends. AppScope::setTheme relies on that when it compares themes by address.
const ThemeData &AppTheme::light() {
    static const ThemeData theme = build(false);
    return theme;
}

const ThemeData &AppTheme::dark() {
    static const ThemeData theme = build(true);
    return theme;
}

// Colours come before text styles, and the app bar title comes after both.
ThemeData AppTheme::build(bool dark) {
    ThemeData t;
    t.dark = dark;
    ColorScheme &s = t.scheme;
    if (!dark) {
        // Assigns the whole scheme, so it has to precede the single colours below or it would
        // overwrite them. Roles not set afterwards, such as the containers for primary and
        // secondary, keep their derived values.
        s = ColorScheme::fromSeed(argb(0xFFA77B3D), false);
        s.primary = argb(0xFFA77B3D);
        s.onPrimary = argb(0xFFFFFFFF);
        s.surface = argb(0xFFFFFAF0);
        s.onSurface = argb(0xFF2A2418);
        s.surfaceContainerHighest = argb(0xFFFBF4E4);
        s.onSurfaceVariant = argb(0xFF8A7758);
        s.outline = argb(0xFFE3D5B6);
        s.outlineVariant = argb(0xFFDDC9A0);
        s.tertiary = argb(0xFF1F6F5C);
        s.onTertiary = argb(0xFFFFFFFF);
        t.pageBackground = argb(0xFFF6F0E4);
        t.card = argb(0xFFFFFAF0);
        t.appBarBackground = argb(0xFFF6F0E4);
        t.appBarForeground = argb(0xFF2A2418);
        t.cardBorder = argb(0xFFE3D5B6);
        t.divider = argb(0xFFE3D5B6);
    } else {
        s = ColorScheme::fromSeed(argb(0xFFD4AF7A), true);
        s.primary = argb(0xFFD4AF7A);
        s.onPrimary = argb(0xFF1A1611);
        s.surface = argb(0xFF1A1622);
        s.onSurface = argb(0xFFEDE4CF);
        s.surfaceContainerHighest = argb(0xFF2A2236);
        s.onSurfaceVariant = argb(0xFF9C8F73);
        // The outlines here are the accent at about 18% and 12% alpha, unlike the opaque ones of
        // the light theme.
        s.outline = argb(0x2ED4AF7A);
        s.outlineVariant = argb(0x1FD4AF7A);
        s.tertiary = argb(0xFF4FAE94);
        s.onTertiary = argb(0xFF000000);
        t.pageBackground = argb(0xFF0D0C12);
        t.card = argb(0xFF1A1622);
        t.appBarBackground = argb(0xFF0D0C12);
        t.appBarForeground = argb(0xFFEDE4CF);
        t.cardBorder = argb(0x2ED4AF7A);
        t.divider = argb(0x2ED4AF7A);
    }
    // Row i of the scale becomes style i, and ThemeData::style indexes by the numeric value of
    // TextRole. Adding or moving a role therefore means changing the enum, its count and the table
    // together.
    for (int i = 0; i < kTextRoleCount; ++i) {
        const TypeScaleEntry &entry = kTypeScale[i];
        TextStyle &style = t.text[size_t(i)];
        style.families = entry.serif ? serifFamilies() : sansFamilies();
        style.size = entry.size;
        style.weight = entry.weight;
        style.lineHeight = entry.lineHeight;
        style.letterSpacing = entry.letterSpacing;
        style.color = s.onSurface;
    }
    // A copy of the finished titleLarge style, so it must follow the loop; later changes to that
    // style would not reach it.
    t.appBarTitle = t.style(TextRole::titleLarge).withColor(t.appBarForeground);
    return t;
}

QColor lerpColor(const QColor &a, const QColor &b, qreal t) {
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

// Scales the existing alpha rather than replacing it: a colour at 18% with opacity 0.5 ends at 9%.
QColor withOpacity(const QColor &color, qreal opacity) {
    QColor c = color;
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}

} // namespace pagora
