#pragma once

#include "support/await.h"
#include "widgets/reader/v3_image_block.h"

#include <QTest>
#include <functional>

namespace pagora::test {

// Paints with `paint` until the book's images it draws are in: a paint may start reading or decoding an
// image on a worker, and the next paint draws what came in. False when they never came.
inline bool paintUntilImagesDrawn(V3ImageBlock &images, const std::function<void()> &paint) {
    for (;;) {
        paint();
        if (images.pendingCount() == 0) {
            return true;
        }
        if (!QTest::qWaitFor([&] { return images.pendingCount() == 0; }, kHangTimeoutMs)) {
            return false;
        }
        // The views hear of what came in from the event loop: they drop the pictures painted before.
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace pagora::test
