#pragma once

// The three type sizes the reader offers. A stored size between them keeps its value until a tier is
// chosen; it is shown as the tier it falls in.
namespace pagora {

enum class ReaderFontTier { small, medium, large };

// 14, 18 or 22.
inline double fontSizeForTier(ReaderFontTier tier) {
    switch (tier) {
    case ReaderFontTier::small:
        return 14;
    case ReaderFontTier::medium:
        return 18;
    case ReaderFontTier::large:
        return 22;
    }
    return 18;
}

// Up to 15 small, up to 20 medium, above that large.
inline ReaderFontTier fontTierForSize(double size) {
    if (size <= 15) {
        return ReaderFontTier::small;
    }
    return size <= 20 ? ReaderFontTier::medium : ReaderFontTier::large;
}

} // namespace pagora
