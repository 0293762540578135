/*
 * Brings a progress value, given as a fraction or a percentage, to a fraction and prints it as a
 * percentage, rounding on decimal digits. The formatter normalises its input itself, so it accepts
 * either form.
 */
#include "utils/progress_utils.h"

#include <cmath>
#include <cstdio>

namespace pagora {

double normalizeReadingProgress(double value) {
    if (std::isnan(value) || std::isinf(value) || value <= 0) {
        return 0;
    }
    // Exactly 1 is the full fraction, not one percent, while 1.5 is a percentage and gives 0.015.
    if (value <= 1) {
        return value;
    }
    if (value > 100) {
        return 1;
    }
    return value / 100;
}

QString formatReadingProgressPercent(double value, int fractionDigits) {
    // Fixed-point with ties away from zero on the exact binary value (12.5 gives "13"): glibc prints
    // the exact decimal expansion, which is then rounded by hand.
    char exact[512];
    // With 120 decimals printed, fractionDigits must lie from 0 to 119, as the digit after the
    // kept ones is read too.
    std::snprintf(exact, sizeof exact, "%.120f", normalizeReadingProgress(value) * 100);
    QString digits = QString::fromLatin1(exact);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    QString kept = digits.left(point) + digits.mid(point + 1, fractionDigits);
    const bool roundUp = digits.at(point + 1 + fractionDigits) >= QLatin1Char('5');
    if (roundUp) {
        int i = int(kept.size()) - 1;
        // Carries through nines: 99.96 with one digit keeps "999", which becomes "000" and then
        // "1000", printed as "100.0%".
        while (i >= 0 && kept[i] == QLatin1Char('9')) {
            kept[i] = QLatin1Char('0');
            --i;
        }
        if (i < 0) {
            kept.prepend(QLatin1Char('1'));
        } else {
            kept[i] = QChar(kept[i].unicode() + 1);
        }
    }
    const qsizetype intDigits = kept.size() - fractionDigits;
    QString text = kept.left(intDigits);
    if (fractionDigits > 0) {
        text += QLatin1Char('.') + kept.mid(intDigits);
    }
    return text + QLatin1Char('%');
}

} // namespace pagora
