#pragma once

#include "epub_v3/render/bound_selection_area.h"
#include "epub_v3/render/page_painter.h"
#include "epub_v3/selection/layout_range_map.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <optional>
#include <vector>

namespace pagora {

class EpubV3ReaderController;
class V3ImageBlock;

// What input on the reader's text does, the same on pages and in the scrolled column: a click follows a
// link, else opens the mark under it, else opens the image, else shows or hides the controls; a right
// click or a hold asks for an image's actions; Escape clears a selection, else asks to close the
// reader. The views own one each and forward their input in their own coordinates (those of the hit
// maps they painted).
class ReaderTextActions : public QObject {
    Q_OBJECT
public:
    ReaderTextActions(EpubV3ReaderController *controller, V3ImageBlock *images, QObject *parent = nullptr);

    // A click that made no selection, on a text or image of `hits` (or beside them).
    void click(const epub::PageHitMap *hits, QPointF point);
    // Asks for the actions of the image under the point; false when there is none.
    bool imageActions(const epub::PageHitMap *hits, QPointF point);
    // Escape: clears the selection of `region` when it has one, else asks to close.
    void escape(epub::SelectableRegion &region, bool hasSelection);

    // The selected text between two chapter offsets over some hit maps (parts joined by line breaks);
    // none when nothing is drawn there.
    static std::optional<QString> selectedText(const std::vector<const epub::PageHitMap *> &hits, int anchor,
                                               int focus);
    // The chapter range of the same selection, from its first to its last non-blank character.
    static std::optional<epub::SelectionRange> selectedRange(const std::vector<const epub::PageHitMap *> &hits,
                                                             int chapterIndex, int anchor, int focus);

signals:
    void imageOpenRequested(const QByteArray &bytes, bool isSvg);
    // The image's href in the book and its alternative text come with its bytes.
    void imageActionsRequested(const QByteArray &bytes, bool isSvg, const QString &src, const QString &alt);
    void closeRequested();
    // A mark was clicked (its place in the controller's list of marks).
    void annotationTapped(int annotation);

private:
    bool _emitImage(const epub::PageHitMap *hits, QPointF point, bool actions);

    QPointer<EpubV3ReaderController> _controller;
    V3ImageBlock *_images;
};

} // namespace pagora
