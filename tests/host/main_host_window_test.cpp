#include "main_host_window.h"
#include "services/native_ocr_platform.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {

class MainHostWindowTest : public test::TempDirTest {};

} // namespace

// The application's own OCR client reaches Tesseract once the window has started, and the channel
// goes with the window.
TEST_F(MainHostWindowTest, AnswersTheOcrChannelForItsLife) {
    {
        minglan::MainHostWindow window;
        window.start();
        const NativeOcrAvailability availability = test::await(NativeOcrPlatform().getAvailability());
        EXPECT_TRUE(availability.available);
        EXPECT_EQ(availability.engine, "tesseract");
    }
    EXPECT_FALSE(MethodChannelRegistry::instance().hasHandler(NativeOcrPlatform::kChannel));
    EXPECT_EQ(test::await(NativeOcrPlatform().getAvailability()), NativeOcrAvailability::unsupported());
}
