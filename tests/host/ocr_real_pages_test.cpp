// Real pages through the whole chain: a page of a PDF rendered to an image, recognised by an image
// book's OCR job through the client, the channel and Tesseract, compared with the PDF's own text.

#include "core/paths.h"
#include "native_ocr_channel.h"
#include "ocr_samples.h"
#include "repositories/local_data_repository.h"
#include "services/image_ocr_service.h"
#include "support/temp_dir.h"
#include "utils/storage_helper.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>
#include <iostream>

using namespace pagora;
using minglan::NativeOcrChannel;

namespace {

struct RealPage {
    const char *name;
    const char *pdf;
    // From 1, as the PDF numbers its pages.
    int page;
};

constexpr RealPage kPages[] = {
    {"MimePdfPage3", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 3},
    {"MimePdfPage5", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 5},
    {"DebianReferencePage40", "/usr/share/debian-reference/debian-reference.zh-cn.pdf", 40},
    {"DebianReferencePage100", "/usr/share/debian-reference/debian-reference.zh-cn.pdf", 100},
};

void PrintTo(const RealPage &page, std::ostream *out) {
    *out << page.name;
}

class OcrRealPageTest : public test::TempDirTest, public ::testing::WithParamInterface<RealPage> {};

} // namespace

// The recognised text shares at least 80% of its character pairs with the page's text layer, and
// the UI thread keeps running its timer while Tesseract works.
TEST_P(OcrRealPageTest, RecognisedTextMatchesTheTextLayerWhileTheUiKeepsTicking) {
    const RealPage page = GetParam();
    if (!QFileInfo::exists(page.pdf)) {
        GTEST_SKIP() << page.pdf << " is absent (install its package with scripts/install-deps.sh)";
    }
    const QString expected = test::pdfPageText(page.pdf, page.page - 1);
    const QImage image = test::renderPdfPage(page.pdf, page.page - 1, 200);
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(StorageHelper::getAbsolutePath("page.png")));

    MethodChannelRegistry channels;
    NativeOcrChannel host;
    channels.setHandler(NativeOcrPlatform::kChannel, [&host](QString method, QVariant arguments) {
        return host.handle(method, arguments);
    });
    NativeOcrPlatform platform(channels);
    LocalDataRepository store;
    ImageOcrService service(store, platform);
    Book book;
    book.id = 1;
    book.format = "epub";
    book.filePaths = {"page.png"};

    // A frame timer of the UI thread: it must keep firing while the page is being recognised.
    int ticksWhileRecognising = 0;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceLastTick;
    sinceLastTick.start();
    QTimer frames;
    frames.setInterval(16);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        if (host.engine()->activeRecognitions() > 0) {
            ++ticksWhileRecognising;
            longestGapMs = std::max(longestGapMs, sinceLastTick.elapsed());
        }
        sinceLastTick.restart();
    });
    frames.start();

    bool ended = false;
    OcrJob *job = service.recognizeBook(book);
    QObject::connect(job, &OcrJob::finished, [&] { ended = true; });
    QObject::connect(job, &OcrJob::failed, [&] { ended = true; });
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    frames.stop();

    const std::optional<ImageOcrPage> recognised = store.getImageOcrPage(1, 0);
    ASSERT_TRUE(recognised.has_value());
    ASSERT_EQ(recognised->status, "succeeded") << recognised->errorMessage.value_or("").toStdString();
    EXPECT_EQ(recognised->languageHintsJson, R"(["zh-Hans","zh-Hant","en-US"])");
    const double overlap = test::bigramOverlap(recognised->text, expected);
    std::cout << page.name << ": bigram overlap " << overlap << ", " << ticksWhileRecognising
              << " frames during recognition, longest gap " << longestGapMs << " ms\n";
    EXPECT_GE(overlap, 0.8) << recognised->text.toStdString();
    // Tesseract takes seconds per page; a UI thread blocked by it would see no frame at all.
    EXPECT_GE(ticksWhileRecognising, 10);
}

INSTANTIATE_TEST_SUITE_P(Pages, OcrRealPageTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<RealPage> &info) {
                             return std::string(info.param.name);
                         });
