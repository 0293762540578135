#pragma once

#include <QBrush>
#include <QColor>

// How a display item of the paged view looks at a distance t from the viewed position in the
// "standard" page turn (t in items: 0 in view, 1 one item to the right, −1 one to the left).
namespace pagora {

struct StandardTurnLook {
    // Horizontal move added to the item's place in the pager, logical pixels.
    double translateX = 0;
    // Scale about the item's centre.
    double scale = 1;
    double opacity = 1;
    // Opacity of the black shadow under the item, offset (−18·s, 16), blur 30.
    double shadowOpacity = 0;
    double shadowOffsetX = 0;
    // c: the shading over the item, black at c on the leading side to white at 0.7·c on the other.
    double shade = 0;
    // The shading runs from the left edge to the right edge (else from the right).
    bool shadeFromLeft = false;
};

StandardTurnLook standardTurnLook(double t, bool fastTurn);

// What lies over an opaque sheet `width` wide in the standard turn, as one brush to fill the sheet with:
// the paper below showing through it (the sheet at its opacity) and the shading over it. Filled over
// the sheet drawn opaque, it gives the picture of the sheet drawn at its opacity on the paper and then
// shaded, with one blend in place of two.
QBrush standardTurnVeil(const StandardTurnLook &look, const QColor &paper, double width);

} // namespace pagora
