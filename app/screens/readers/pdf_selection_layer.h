#pragma once

#include <QPdfSelection>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <optional>

class QPdfDocument;
class QPdfView;

namespace pagora {

// Where a QPdfView draws each page, in document coordinates (add the scroll position's negative for
// the viewport), as the view lays them out: pages at the screen's logical resolution, scaled to the
// viewport's width less the margins (fit to width) or by the zoom factor (custom zoom), stacked with
// the page spacing and centred across. A view showing one page lays out only its current page; the
// other pages get empty rectangles (and their sizes are not asked for).
QList<QRect> pdfPageGeometries(const QPdfView &view);
// Logical pixels per point on the view's screen (the view's zoom 1).
qreal pdfScreenResolution(const QPdfView &view);

// Text selection over a QPdfView, which has none of its own: a drag maps its ends to page points and
// selects the text between them, a double click selects the word under the pointer, the selection's
// bounds are drawn over the page, and Ctrl+C or the context menu's Copy put its text on the clipboard.
// It lies over the view's viewport and takes only what it handles.
class PdfSelectionLayer : public QWidget {
    Q_OBJECT
public:
    PdfSelectionLayer(QPdfView *view, QPdfDocument *document);

    bool hasSelection() const {
        return _selection.has_value() && _selection->isValid() && !_selection->text().isEmpty();
    }
    QString selectedText() const { return hasSelection() ? _selection->text() : QString(); }
    int selectionPage() const { return _page; }
    // Copies the selected text; does nothing without one.
    void copy();
    void clear();

    // A point of the viewport as (page, point on that page); none between pages.
    std::optional<std::pair<int, QPointF>> pagePointAt(const QPoint &viewportPoint) const;
    // The rectangle of the viewport a page's points cover.
    QRectF viewportRectOf(int page, const QRectF &pageRect) const;

signals:
    void selectionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _selectWord(int page, const QPointF &point);

    QPdfView *_view;
    QPdfDocument *_document;
    std::optional<QPdfSelection> _selection;
    int _page = -1;
    std::optional<std::pair<int, QPointF>> _anchor;
    bool _dragging = false;
};

} // namespace pagora
