#pragma once

#include "core/date_time.h"
#include "models/book.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

namespace pagora {

class DataRepository;
class RefreshCounterNotifier;

// The image reader's state without its view: the book's images (absolute paths,
// in order), the image shown, the title, appending picked images to the book,
// and the position written when the reader is left (the image's index / the
// image count; nothing for a reader opened at a jump fraction).
class ImageReaderController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<DateTime()>;

    ImageReaderController(Book book, std::optional<double> jumpToProgress, DataRepository &repository,
                          RefreshCounterNotifier &assistantRefresh, Clock clock = {},
                          QObject *parent = nullptr);
    ~ImageReaderController() override;

    const Book &book() const { return _book; }
    const QStringList &pages() const { return _pages; }
    int currentIndex() const { return _currentIndex; }
    // The title alone for fewer than two images, else "title - 3/12".
    QString title() const;

    // Resolves the book's images and picks the starting one.
    void start();
    void setCurrentIndex(int index);

    // Copies the picked files into the library, appends them to the book's images
    // and saves the book; answers how many were added. Throws on a failed copy or
    // save (files copied before stay).
    int appendImages(const QStringList &pickedPaths);

    // Leaving the reader by any way: writes the position once (see the class
    // comment).
    void leave();

signals:
    void changed();

private:
    QStringList _sources() const;

    DataRepository &_repository;
    RefreshCounterNotifier &_assistantRefresh;
    Clock _clock;
    Book _book;
    std::optional<double> _jumpToProgress;
    QStringList _pages;
    int _currentIndex = 0;
    bool _left = false;
};

} // namespace pagora
