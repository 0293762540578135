#pragma once

#include "screens/readers/framed_reader_screen.h"

#include <memory>
#include <optional>

namespace pagora {

class ImagePager;
class ImageReaderController;

struct ImageReaderScreenOptions {
    int slideMs = 300;
    // Null: the app's cropper.
    RegionCropper *cropper = nullptr;
};

// The image reader: one image per page on black in a sliding pager inside the
// reader frame (a black app bar with the title "book - 3/12", the crop and
// append buttons in portrait; the rail and side tap zones in landscape) and a
// black drawer listing the images. Left, Right, Page Up, Page Down, Space and a
// horizontal wheel turn; Escape and back close it. Every way of leaving writes
// the position (unless it was opened at a jump fraction).
class ImageReaderScreen : public FramedReaderScreen {
    Q_OBJECT
public:
    using Options = ImageReaderScreenOptions;

    ImageReaderScreen(ProviderContainer &container, Book book,
                      std::optional<double> jumpToProgress = std::nullopt, Options options = {},
                      QWidget *parent = nullptr);
    ~ImageReaderScreen() override;

    ImageReaderController *controller() const { return _controller.get(); }
    ImagePager *pager() const { return _pager; }

    QCoro::Task<> openDrawer() override;
    // Asks where from, picks, copies the images into the library and appends them
    // to the book.
    QCoro::Task<> appendImages();

protected:
    const Book &_book() const override;
    void _leave() override;
    void _retranslate() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _refresh();

    std::unique_ptr<ImageReaderController> _controller;
    ImagePager *_pager = nullptr;
};

} // namespace pagora
