#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QWidget>
#include <optional>

namespace pagora {

class Chip;
class CropCanvas;

// The crop screen "框选提取内容": the image fitted into the screen under a rubber band that moves by
// dragging inside it and resizes by its corner and edge handles, kept inside the image. Presets lock
// the band's shape (the image's own, 1:1, 3:2, 4:3, 16:9) or free it; it opens free, over the whole
// image. Enter or the check button confirms, Escape or the close button cancels.
class CropDialog : public QWidget {
    Q_OBJECT
public:
    enum class Preset { original, square, threeTwo, fourThree, sixteenNine, unlocked };

    explicit CropDialog(QImage image, QWidget *parent = nullptr);

    // Pushes the screen over `anchor`'s application view and answers the path of the cut PNG (a new
    // capture file), or nothing when the user cancelled. Throws when the image cannot be read.
    static QCoro::Task<std::optional<QString>> crop(QWidget *anchor, QString sourcePath);

    // The band in image pixels.
    QRect selection() const;
    Preset preset() const { return _preset; }
    void setPreset(Preset preset);
    // The band's part of the image.
    QImage croppedImage() const;
    CropCanvas *canvas() const { return _canvas; }

    // Writes the cut PNG and closes with its path; closes with nothing.
    void confirm();
    void cancel();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    QImage _image;
    Preset _preset = Preset::unlocked;
    CropCanvas *_canvas = nullptr;
    QList<Chip *> _chips;
};

// The image and the rubber band (in image pixels) over it.
class CropCanvas : public QWidget {
    Q_OBJECT
public:
    explicit CropCanvas(const QImage &image, QWidget *parent = nullptr);

    QRectF selection() const { return _selection; }
    void setSelection(const QRectF &selection);
    // Width / height the band keeps while resized; none: free.
    void setLockedRatio(std::optional<qreal> ratio) { _ratio = ratio; }
    // Where the image is drawn, in the canvas's own coordinates.
    QRectF imageRect() const;
    // The band on screen.
    QRectF selectionOnScreen() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum Edge : unsigned { none = 0, left = 1, top = 2, right = 4, bottom = 8, inside = 16 };
    unsigned _hit(const QPointF &point) const;
    QPointF _toImage(const QPointF &point) const;
    void _resizeTo(const QPointF &imagePoint);
    void _updateCursor(const QPointF &point);

    const QImage &_image;
    QRectF _selection;
    std::optional<qreal> _ratio;
    unsigned _drag = none;
    QPointF _pressImage;
    QRectF _pressSelection;
};

} // namespace pagora
