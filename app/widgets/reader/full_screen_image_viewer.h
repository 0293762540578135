#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <memory>

class QSvgRenderer;

namespace pagora {

// A book's image alone on black, zoomed between 0.5 and 8 times (Ctrl+wheel, or the wheel) and moved
// by dragging; the back button or Esc closes it. Rasters are decoded at their own size up to 4096
// pixels per side; bytes that cannot be shown leave a short message (a picture too large to draw says so).
class FullScreenImageViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinScale = 0.5;
    static constexpr double kMaxScale = 8;

    FullScreenImageViewer(const QByteArray &bytes, bool isSvg, QWidget *parent = nullptr);
    ~FullScreenImageViewer() override;

    double scale() const { return _scale; }
    // The decoded picture (null for SVG or bytes that could not be decoded).
    const QImage &image() const { return _image; }
    bool canShow() const;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRectF _backButton() const;
    QSizeF _naturalSize() const;

    QImage _image;
    // The picture's pixels would take more memory than a decode may: said so in place of it.
    bool _tooLarge = false;
    std::unique_ptr<QSvgRenderer> _svg;
    double _scale = 1;
    QPointF _pan;
    QPointF _lastDrag;
};

} // namespace pagora
