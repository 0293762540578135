#pragma once

#include "models/book.h"
#include "screens/readers/reader_frame.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace pagora {

class ProviderContainer;
class ReaderCannotOpenView;
class ReaderScreenshotController;
class RegionCropper;

// What the PDF and the image reader share: the reader frame around their page area, behind the
// region capture's wrapper, its drawer and back buttons, and leaving by back, Escape or the mouse's
// back button. A reader writes its position on every way out: closing it (close()), closing the window
// (the subclass's watcher) and its destruction.
class FramedReaderScreen : public QWidget {
    Q_OBJECT
public:
    ReaderFrame *frame() const { return _frame; }
    ReaderScreenshotController *screenshotController() const { return _screenshots; }

    // Opens the drawer and waits until it is closed.
    virtual QCoro::Task<> openDrawer() = 0;
    // Starts a region capture of the page area.
    void capture();
    // Leaves the reader (writes the position, pops it from its navigator).
    void close();
    // What shows in place of the pages when the book's file is damaged or gone; null otherwise.
    ReaderCannotOpenView *cannotOpenView() const { return _cannotOpen; }

signals:
    void closed();

protected:
    FramedReaderScreen(ProviderContainer &container, const QString &title, QWidget *parent);

    // Puts the page area in the frame; the capture button is the first action. A null cropper: the
    // app's.
    void _setUpFrame(QWidget *pageArea, ReaderFrame::Look look, QList<ReaderFrame::Action> actions,
                     RegionCropper *cropper);
    // Says over the page area that the book cannot be opened, with a button back; the cause goes to
    // the log.
    void _showCannotOpen(const QString &cause);
    virtual const Book &_book() const = 0;
    // Writes the position as the reader is left.
    virtual void _leave() = 0;
    virtual void _retranslate() = 0;

    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

    ProviderContainer &_container;
    ReaderFrame *_frame = nullptr;

private:
    ReaderScreenshotController *_screenshots = nullptr;
    ReaderCannotOpenView *_cannotOpen = nullptr;
};

} // namespace pagora
