#pragma once

#include "models/book.h"
#include "models/image_ocr_page.h"
#include "services/image_ocr_service.h"

#include <QObject>
#include <vector>

namespace pagora {

// The lazy recognition of an image book (an EPUB made of page images): the recognised pages read from
// the store, and the recognition started once in the background. Whichever job recognises the book
// (this reader's or one started by the shelf after an import), the pages are read again as each one is
// stored (pagesChanged), so search finds it at once. Without a service nothing is recognised.
class ReaderImageOcr : public QObject {
    Q_OBJECT
public:
    // The book's record is read for its id and kind; it outlives this part.
    explicit ReaderImageOcr(const Book &book, QObject *parent = nullptr);

    bool isImageBook() const;
    const std::vector<ImageOcrPage> &pages() const { return _pages; }
    void setService(ImageOcrService *service) { _service = service; }
    // Reads the stored recognised pages again.
    void loadPages();
    // Follows the recognition of this book, whoever runs it: the pages are read again as they are stored.
    void follow();
    // Starts recognising the book's pages once, in the background.
    void ensureStarted();
    // The recognition of this book while it runs (pages done, page count); idle otherwise.
    ImageOcrActivity activity() const;

signals:
    void pagesChanged();

private:
    const Book &_book;
    ImageOcrService *_service = nullptr;
    std::vector<ImageOcrPage> _pages;
    bool _started = false;
    // Whether the activity shown last was this book's recognition.
    bool _running = false;
};

} // namespace pagora
