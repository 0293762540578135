#include "widgets/reader/page_turn.h"

#include "epub_v3/layout/reader_layout_policy.h"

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

} // namespace pagora
