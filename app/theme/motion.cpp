/*
 * Builds the curve from a single cubic Bézier segment, which has to end at (1, 1).
 */
#include "theme/motion.h"

#include <QPointF>

namespace pagora::motion {

QEasingCurve emphasizedDecelerate() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.05, 0.7), QPointF(0.1, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace pagora::motion
