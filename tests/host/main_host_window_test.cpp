#include "main_host_window.h"
#include "services/native_ocr_platform.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

class MainHostWindowTest : public test::TempDirTest {};

bool tesseractLoaded() {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libtesseract.so");
}

} // namespace

// The application's own OCR client reaches Tesseract once the window has started, and the channel
// goes with the window. Tesseract is loaded by the first question, not by the start.
TEST_F(MainHostWindowTest, AnswersTheOcrChannelForItsLife) {
    {
        minglan::MainHostWindow window;
        window.start();
        EXPECT_FALSE(tesseractLoaded());
        const NativeOcrAvailability availability = test::await(NativeOcrPlatform().getAvailability());
        EXPECT_TRUE(tesseractLoaded());
        EXPECT_TRUE(availability.available);
        EXPECT_EQ(availability.engine, "tesseract");
    }
    EXPECT_FALSE(MethodChannelRegistry::instance().hasHandler(NativeOcrPlatform::kChannel));
    EXPECT_EQ(test::await(NativeOcrPlatform().getAvailability()), NativeOcrAvailability::unsupported());
}

// The first window fits the screen's free area (the offscreen screen is smaller than the usual size),
// and Ctrl+Q closes it as its close button does.
TEST_F(MainHostWindowTest, TheFirstWindowFitsTheScreenAndCtrlQClosesIt) {
    minglan::MainHostWindow window;
    const QRect available = window.screen()->availableGeometry();
    ASSERT_LT(available.height(), 820);
    EXPECT_LE(window.width(), available.width());
    EXPECT_LE(window.height(), available.height());
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool closing = false;
    struct CloseSpy : QObject {
        bool *seen;
        explicit CloseSpy(bool *s) : seen(s) {}
        bool eventFilter(QObject *, QEvent *event) override {
            *seen = *seen || event->type() == QEvent::Close;
            return false;
        }
    } spy(&closing);
    window.installEventFilter(&spy);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(closing);
    EXPECT_FALSE(window.isVisible());
}
