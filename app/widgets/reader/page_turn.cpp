#include "widgets/reader/page_turn.h"

#include "epub_v3/layout/reader_layout_policy.h"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>

namespace pagora {

StandardTurnLook standardTurnLook(double t, bool fastTurn) {
    const double s = epub::paperShape(std::clamp(t, -1.0, 1.0));
    const double a = std::abs(s);
    const double k = std::clamp(1 - a, 0.0, 1.0);
    StandardTurnLook look;
    look.translateX = 76 * s;
    look.scale = 0.88 + 0.12 * k;
    look.opacity = 0.58 + 0.42 * k;
    look.shadowOpacity = (fastTurn ? 0.22 : 0.16) * a + 0.14;
    look.shadowOffsetX = -18 * s;
    look.shade = (fastTurn ? 0.20 : 0.16) * a + 0.05;
    look.shadeFromLeft = s > 0;
    return look;
}

QBrush standardTurnVeil(const StandardTurnLook &look, const QColor &paper, double width) {
    // The shading at full strength: black at the leading edge, clear at 45 %, white at 70 % on the
    // other edge. Each stop's colour over the sheet, premultiplied: c·shade.
    struct ShadeStop {
        double at;
        double grey;
        double alpha;
    };
    constexpr ShadeStop kShade[] = {{0, 0, 1}, {0.45, 0, 0}, {1, 1, 0.7}};
    const double opacity = std::clamp(look.opacity, 0.0, 1.0);
    const double shade = std::clamp(look.shade, 0.0, 1.0);
    QLinearGradient veil(look.shadeFromLeft ? QPointF(0, 0) : QPointF(width, 0),
                         look.shadeFromLeft ? QPointF(width, 0) : QPointF(0, 0));
    for (const ShadeStop &stop : kShade) {
        // The sheet at its opacity over the paper, then the shading over that: what stays of the sheet
        // is opacity · (1 − a), where a is the shading's alpha; the rest is the paper and the shading.
        const double a = shade * stop.alpha;
        const double alpha = 1 - opacity * (1 - a);
        const auto channel = [&](double paperChannel) {
            const double premultiplied = (1 - opacity) * (1 - a) * paperChannel + a * stop.grey;
            return alpha > 0 ? std::clamp(premultiplied / alpha, 0.0, 1.0) : 0.0;
        };
        veil.setColorAt(stop.at, QColor::fromRgbF(float(channel(paper.redF())), float(channel(paper.greenF())),
                                                  float(channel(paper.blueF())), float(alpha)));
    }
    return QBrush(veil);
}

} // namespace pagora
