#pragma once

#include "epub_v3/layout/layout_page.h"
#include "models/image_ocr_page.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace pagora {

// The parts of a question about an image of an EPUB book, kept free of widgets.
namespace EpubV3ImageQuestion {

// OCR text longer than this is cut.
inline constexpr int kOcrTextLimit = 3000;

// The image's page (from 0): the number in "page_<n>" of its href (images of an image book are named
// by their page from 1), else the first page of `pages` that shows an image with this href.
std::optional<int> pageIndexForImageItem(const QString &src, const std::vector<epub::LayoutPage> &pages);
// "image/svg+xml" for an SVG; else by the href's extension in any case: png, webp, gif, else jpeg.
QString imageMimeType(const QString &href, bool isSvg);
// "data:" + the MIME type + ";base64," + the bytes in standard Base64.
QString imageDataUriFor(const QByteArray &bytes, const QString &href, bool isSvg);
// At most 3000 UTF-16 units (one fewer rather than half a surrogate pair), then a note that it was
// cut; a shorter text as it is.
QString truncateOcrText(const QString &text);

// The question sent with the image. `pageIndex` and `ocr` only for a page of an image book.
QString question(const QString &bookTitle, const QString &alt, const QString &src, std::optional<int> pageIndex,
                 const std::optional<ImageOcrPage> &ocr);
// The log line of one question.
QString logLine(const QString &src, std::optional<int> pageIndex, qsizetype byteCount, bool isSvg);

} // namespace EpubV3ImageQuestion

} // namespace pagora
