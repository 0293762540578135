#pragma once

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QVariantAnimation;

namespace pagora {

// One image of an image book: drawn across the page's full width, centred
// vertically when shorter than the page and scrolled vertically when taller (no
// overscroll). Ctrl+wheel or a pinch zooms from 1× to 5× around the pointer; a
// drag pans a zoomed image. The file is decoded when the page is first shown
// (at most 4096 px a side); a file that cannot be read shows a short notice
// instead.
class ImagePage : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qreal kMaxZoom = 5.0;
    static constexpr int kMaxDecodeSide = 4096;

    explicit ImagePage(QString path, QWidget *parent = nullptr);

    QString path() const { return _path; }
    qreal zoom() const { return _zoom; }
    void setZoom(qreal zoom, const QPointF &anchor);
    bool isLoaded() const { return _loaded; }
    bool failed() const { return _loaded && _image.isNull(); }
    void ensureLoaded();
    void setFailureText(const QString &text);

signals:
    // A horizontal drag or fling on an unzoomed image: -1 to the previous image,
    // +1 to the next.
    void swipe(int direction);
    // A mostly horizontal wheel or touchpad scroll on an unzoomed image, in
    // eighths of a degree.
    void horizontalWheel(int delta);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QSizeF _baseContentSize() const;
    void _updateScrollBars();

    QString _path;
    QImage _image;
    bool _loaded = false;
    QString _failureText;
    qreal _zoom = 1.0;
    QPoint _pressAt;
    QPoint _lastDrag;
    bool _dragging = false;
};

// A horizontal pager over image pages: one page fills it; moves slide in 300 ms
// (ease in and out; the duration can be set, 0 jumps).
class ImagePager : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 300;

    explicit ImagePager(QWidget *parent = nullptr);

    void setPages(const QStringList &paths);
    void appendPages(const QStringList &paths);
    int count() const { return int(_pages.size()); }
    int currentIndex() const { return _current; }
    ImagePage *page(int index) const { return _pages.value(index); }
    void setSlideMs(int ms) { _slideMs = ms; }
    void setFailureText(const QString &text);

    // Without a slide.
    void jumpTo(int index);
    void animateTo(int index);

signals:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _turnByWheel(int delta);
    void _place();
    void _settle(int index);

    QList<ImagePage *> _pages;
    int _current = 0;
    qreal _offset = 0; // the shown position in pages (fractional while sliding)
    int _slideMs = kSlideMs;
    int _wheelTurnAccumulator = 0;
    QString _failureText;
    QVariantAnimation *_slide;
};

} // namespace pagora
