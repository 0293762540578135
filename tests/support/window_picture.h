#pragma once

#include <QImage>
#include <algorithm>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace pagora::test {

// What the window shows over `widget` now: the window's own picture (what was last painted into it),
// not the widget painted afresh as QWidget::grab() does.
inline QImage shownOver(const QWidget *widget) {
    const QWidget *window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->screen()->grabWindow(window->winId()).toImage().copy(area);
}

// How many pixels of two pictures differ; every pixel when their sizes differ.
inline int differingPixels(const QImage &a, const QImage &b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) {
        return std::max(x.width() * x.height(), y.width() * y.height());
    }
    int differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            differing += p[column] != q[column];
        }
    }
    return differing;
}

} // namespace pagora::test
