#pragma once

#include <QObject>
#include <QPointF>
#include <optional>

class QKeyEvent;
class QPdfView;
class QWidget;

namespace pagora {

// Zoom of a QPdfView as a desktop viewer has it: Ctrl+wheel and a touchpad pinch zoom around the
// pointer; Ctrl+= (or Ctrl++) and Ctrl+- step around the reading line, the line the view uses to tell
// which page is shown; Ctrl+0 fits the page width again. The spot of the page under the anchor stays
// where it was, so the page shown (and the reader's indicator) stays unless the pointer was on another.
// The view opens fitted to the width; the first zoom starts from the size the page has there.
class PdfZoom : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kMinimum = 0.25;
    static constexpr qreal kMaximum = 4.0;
    // One key press; a wheel notch (120 eighths of a degree) zooms by kWheelStep.
    static constexpr qreal kKeyStep = 1.25;
    static constexpr qreal kWheelStep = 1.15;

    // Takes the view's Ctrl+wheel and pinch events; keys come through handleKey.
    explicit PdfZoom(QPdfView *view);

    // Zooms for Ctrl+=, Ctrl++, Ctrl+- and Ctrl+0 and answers true; other keys are left alone.
    bool handleKey(const QKeyEvent &event);
    // The points-to-pixels factor of the shown page, whatever the zoom mode (1: actual size).
    qreal zoom() const;
    // Multiplies the zoom, within the limits, keeping the page spot under `viewportAnchor` in place.
    void zoomBy(qreal factor, QPointF viewportAnchor);
    void zoomIn();
    void zoomOut();
    void fitWidth();

signals:
    // Around a change: the view reports pages on its way to the new layout in between.
    void aboutToChange();
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointF _readingLine() const;
    // Sets the zoom (none: fit to width) and scrolls the spot under the anchor back under it.
    void _apply(std::optional<qreal> zoom, QPointF viewportAnchor);

    QPdfView *_view;
    QWidget *_viewport;
};

} // namespace pagora
