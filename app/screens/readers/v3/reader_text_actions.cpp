/*
 * Turns clicks, image requests and Escape into controller calls or signals, and reads the text and
 * range of a selection out of hit maps. A click and a request for image actions both go through
 * _emitImage, which looks the image up and picks the signal by a flag. The selection functions are
 * static and work only on the maps and offsets they are given.
 */
#include "screens/readers/v3/reader_text_actions.h"

#include "screens/readers/v3/controller/epub_v3_reader_controller.h"
#include "widgets/reader/v3_image_block.h"

#include <QStringList>
#include <algorithm>

namespace pagora {

using namespace epub;

// The controller is held weakly and checked before use, but the image block is a plain pointer, so
// it must outlive this object.
ReaderTextActions::ReaderTextActions(EpubV3ReaderController *controller, V3ImageBlock *images, QObject *parent)
    : QObject(parent), _controller(controller), _images(images) {}

void ReaderTextActions::click(const PageHitMap *hits, QPointF point) {
    if (!_controller) {
        return;
    }
    // Each hit returns at once, so one click does one thing. Without a hit map, or with nothing
    // under the point, it falls through to the controls.
    if (hits) {
        if (const std::optional<QString> href = hits->linkAt(point)) {
            _controller->handleInlineLinkTap(*href);
            return;
        }
        if (const std::optional<int> mark = hits->markAt(point)) {
            emit annotationTapped(*mark);
            return;
        }
        if (_emitImage(hits, point, false)) {
            return;
        }
    }
    _controller->toggleChrome();
}

bool ReaderTextActions::imageActions(const PageHitMap *hits, QPointF point) {
    return _emitImage(hits, point, true);
}

void ReaderTextActions::escape(SelectableRegion &region, bool hasSelection) {
    if (hasSelection) {
        region.clearSelection();
    } else {
        emit closeRequested();
    }
}

// The result says whether the click is used up, not whether a signal went out.
bool ReaderTextActions::_emitImage(const PageHitMap *hits, QPointF point, bool actions) {
    const PageHitMap::Image *image = hits ? hits->imageAt(point) : nullptr;
    if (!image || !_images) {
        return false;
    }
    const V3ImageBytes *bytes = _images->bytesFor(image->item->src);
    if (!bytes || !bytes->bytes) {
        // An image still being read, or that could not be read, opens nothing, and the click does nothing
        // else either.
        return true;
    }
    if (actions) {
        emit imageActionsRequested(*bytes->bytes, bytes->isSvg, image->item->src, image->item->alt);
    } else {
        emit imageOpenRequested(*bytes->bytes, bytes->isSvg);
    }
    return true;
}

std::optional<QString> ReaderTextActions::selectedText(const std::vector<const PageHitMap *> &hits, int anchor,
                                                       int focus) {
    const int start = std::min(anchor, focus);
    const int end = std::max(anchor, focus);
    QStringList parts;
    for (const PageHitMap *map : hits) {
        // Offsets may come in either order: anchor 40 and focus 12 read 12 to 40. Maps that give
        // no text are skipped, so they add no blank lines.
        const QString part = map->textBetween(start, end);
        if (!part.isEmpty()) {
            parts << part;
        }
    }
    const QString text = parts.join(u'\n');
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Joins the trimmed parts into one span from the lowest start to the highest end: parts 12–20 and
// 25–40 give 12–40, gap included. The maps must all belong to chapterIndex, which is passed
// through unchecked.
std::optional<SelectionRange> ReaderTextActions::selectedRange(const std::vector<const PageHitMap *> &hits,
                                                               int chapterIndex, int anchor, int focus) {
    const int start = std::min(anchor, focus);
    const int end = std::max(anchor, focus);
    std::optional<std::pair<int, int>> range;
    for (const PageHitMap *map : hits) {
        if (const auto part = map->trimmedRange(start, end)) {
            range = range ? std::make_pair(std::min(range->first, part->first), std::max(range->second, part->second))
                          : *part;
        }
    }
    if (!range) {
        return std::nullopt;
    }
    return SelectionRange{chapterIndex, range->first, range->second};
}

} // namespace pagora
