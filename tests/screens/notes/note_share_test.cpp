/*
 * Exercises sharing a note as a poster picture, from the texts on the card to the file handed to
 * the share service. The ShareCard tests call ShareCardTexts and PosterRenderer directly, while
 * the ShareFlowTest tests start shareNotePoster, answer its preview dialog and then look at the
 * recording service, the documents folder, the session log or the snack bar. The flow is a
 * coroutine that waits for the dialog, so a test has to start it, wait until the dialog is
 * current, answer it and only then await the end. Codes are read back from saved PNG files by an
 * external scanner.
 */
#include "build_config.h"
#include "core/paths.h"
#include "core/provider.h"
#include "screens/notes/note_share.h"
#include "screens/notes/notes_test_support.h"
#include "services/share_card.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "support/window_picture.h"
#include "utils/logger.h"
#include "widgets/poster_renderer.h"
#include "widgets/share_dialog.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pagora;
using test::noteWith;

namespace {

// A share service that records what it was handed.
class RecordingShareService final : public ShareService {
public:
    // Both lists grow by one entry per call, so equal indexes belong to the same share, and an
    // empty list means the service was never reached.
    QStringList paths;
    QStringList captions;
    QCoro::Task<> shareFile(QString path, QString caption) override {
        paths << path;
        captions << caption;
        co_return;
    }
};

// What zbarimg reads from a picture ("" when it finds no code).
QString scan(const QString &path) {
    // A scanner that cannot start gives an empty string, the same result as a picture without a
    // code.
    QProcess zbar;
    // --raw drops the symbology prefix and -q the status lines, so the output can be compared with
    // the address as it is.
    zbar.start(QStringLiteral(PAGORA_ZBARIMG), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    zbar.waitForFinished(60000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// Compares only the end of each line, so the logger may put anything in front; the text passed
// must therefore run to the end of the message.
bool hasLine(const QString &text) {
    for (const QString &line : Logger::sessionLogs()) {
        if (line.endsWith(text)) {
            return true;
        }
    }
    return false;
}

// Returns bare file names, and an empty list also when the folder does not exist.
QStringList postersIn(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("poster_*.png")}, QDir::Files);
}

} // namespace

TEST(ShareCard, TextsInTheCardsLanguage) {
    Note note = noteWith({NoteBlock::textBlock(" one "), NoteBlock::imageBlock(test::pngBytes()),
                          NoteBlock::commentBlock("thought"), NoteBlock::textBlock("\n"),
                          NoteBlock::ocrTextBlock("two", "tesseract"), NoteBlock::textBlock("three ")},
                         QStringLiteral("Walden"));
    // Month and day have one digit each, so the expected dates show that neither is padded with a
    // zero.
    note.createdAt = DateTime::local(2025, 3, 5, 9, 7);
    const ShareCardTexts en = ShareCardTexts::of(note, resolveShareCardZh(ShareCardLanguage::system, false));
    // The picture and the comment stay out of the quotation and the blank block leaves no gap; the
    // other blocks are trimmed and joined by one empty line.
    EXPECT_EQ(en.quotation, "one\n\ntwo\n\nthree");
    EXPECT_EQ(en.comment, "thought");
    EXPECT_EQ(en.sourceLine, "From \"Walden\"");
    EXPECT_EQ(en.brandName, "Pagora");
    EXPECT_EQ(en.caption, "Shared from Pagora");
    EXPECT_EQ(en.slogan, "Make every reading session count.");
    EXPECT_EQ(en.date, "Mar 5, 2025");
    const ShareCardTexts zh = ShareCardTexts::of(note, resolveShareCardZh(ShareCardLanguage::zh, false));
    EXPECT_EQ(zh.sourceLine, "摘自《Walden》");
    EXPECT_EQ(zh.brandName, "书帆");
    EXPECT_EQ(zh.caption, "分享了一张书帆笔记卡片");
    EXPECT_EQ(zh.slogan, "让每一次阅读都有所得");
    EXPECT_EQ(zh.date, "2025年3月5日");
    // An explicit language wins over the flag, while `system` follows it: (en, true) gives false,
    // (system, true) gives true.
    EXPECT_FALSE(resolveShareCardZh(ShareCardLanguage::en, true));
    EXPECT_TRUE(resolveShareCardZh(ShareCardLanguage::system, true));

    // A note with only a comment: header, comment and footer, no quotation.
    const PosterRenderer commentOnly(noteWith({NoteBlock::commentBlock("just this")}), {}, true);
    EXPECT_TRUE(commentOnly.texts().quotation.isEmpty());
    const PosterRenderer withQuote(noteWith({NoteBlock::textBlock("a quote"), NoteBlock::commentBlock("just this")}),
                                   {}, true);
    // Both notes hold the same comment, so the extra height comes from the quotation.
    EXPECT_GT(withQuote.height(), commentOnly.height());
}

TEST(ShareCard, TheExportedPictureHoldsTheWholeCardAndACodeThatScans) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const QString folder = QDir::temp().filePath(QStringLiteral("posters-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(folder);
    // Tall enough to run well past any window.
    QStringList paragraphs;
    for (int i = 0; i < 40; ++i) {
        paragraphs << QStringLiteral("Paragraph %1 of a long passage that keeps going.").arg(i);
    }
    const Note tall = noteWith({NoteBlock::imageBlock(test::pngBytes()), NoteBlock::textBlock(paragraphs.join("\n")),
                                NoteBlock::commentBlock("A comment")});
    for (const ShareCardStyle style : {ShareCardStyle::classic, ShareCardStyle::focus, ShareCardStyle::magazine}) {
        SCOPED_TRACE(shareCardStyleName(style).toStdString());
        const PosterRenderer renderer(tall, ShareCardOptions{style, ShareCardLanguage::en}, true);
        // Checks the premise of the test: a low card would not prove that the picture reaches
        // beyond what a window could show.
        EXPECT_GT(renderer.height(), 1500);
        const QImage image = renderer.renderImage(kPosterExportScale);
        // 48 is a margin of 24 on both sides and 3 has to agree with kPosterExportScale. The
        // height is rounded up so that a fraction does not cost the last row: a card of 1600.5
        // gives 1648.5 * 3 = 4945.5, so 4946 pixels.
        EXPECT_EQ(image.width(), int((PosterRenderer::kWidth + 48) * 3));
        EXPECT_EQ(image.height(), int(std::ceil((renderer.height() + 48) * 3)));
        // The margin is transparent, the card's last rows are painted.
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
        // Half the width keeps clear of the corners, and the 4 stays just inside the bottom edge:
        // for a card of 1600 this is row 4860, 12 pixels above the card's end at 4872.
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, int((24 + renderer.height() - 4) * 3))), 255);
        const QString path = folder + QStringLiteral("/") + shareCardStyleName(style) + QStringLiteral(".png");
        ASSERT_TRUE(image.save(path));
        // The code is in the footer, at the card's end: it scans, with the build's address.
        EXPECT_EQ(scan(path), QString::fromUtf8(build::kWebsiteUrl));
    }
    QDir(folder).removeRecursively();
}

class ShareFlowTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        service = std::make_shared<RecordingShareService>();
        // Must happen before the flow runs, which gets its service from the container. The test
        // keeps a pointer of the concrete type to read the recorded lists.
        container.override(shareServiceProvider, std::shared_ptr<ShareService>(service));
        screen.resize(600, 900);
        screen.show();
        note = noteWith({NoteBlock::textBlock("Quoted")});
        note.id = 42;
    }

    // Runs the share and answers the preview with `options` (none: cancel).
    void share(std::optional<ShareCardOptions> options) {
        auto running = shareNotePoster(&screen, container, note);
        ASSERT_TRUE(test::waitUntil([] { return ShareCardPreviewDialog::current() != nullptr; }));
        ShareCardPreviewDialog *dialog = ShareCardPreviewDialog::current();
        // Every preview starts on the classic card in the app's language.
        EXPECT_EQ(dialog->options(), ShareCardOptions{});
        if (options) {
            dialog->choose(*options);
            dialog->share();
        } else {
            dialog->finish();
        }
        test::await(std::move(running));
    }

    // Declared before the screen and so destroyed after it.
    ProviderContainer container;
    std::shared_ptr<RecordingShareService> service;
    QWidget screen;
    Note note;
};

TEST_F(ShareFlowTest, ShareWritesThePosterAndHandsItOverWithItsCaption) {
    share(ShareCardOptions{ShareCardStyle::magazine, ShareCardLanguage::en});
    ASSERT_EQ(service->paths.size(), 1);
    EXPECT_EQ(service->captions, QStringList({"Shared from Pagora"}));
    EXPECT_TRUE(QFileInfo(service->paths[0]).fileName().startsWith("poster_"));
    EXPECT_EQ(postersIn(documentsDirectory()).size(), 1);
    EXPECT_EQ(scan(service->paths[0]), QString::fromUtf8(build::kWebsiteUrl));
    // The style and language differ from the defaults checked in share(), so this line also shows
    // that the dialog's choice reached the flow.
    EXPECT_TRUE(hasLine("[Notes][Poster] Generating poster for note: 42, style: magazine, language: en"));
    EXPECT_TRUE(hasLine("[Notes][Poster] Share completed"));
}

// The preview shows the whole card, its code included, in every style: the code's square in the
// window holds as many dark modules as the exported card's.
TEST_F(ShareFlowTest, ThePreviewShowsTheCodeInEveryStyle) {
    // Not run through share(), because the dialog has to stay open while three styles are looked
    // at.
    auto running = shareNotePoster(&screen, container, note);
    ASSERT_TRUE(test::waitUntil([] { return ShareCardPreviewDialog::current() != nullptr; }));
    ShareCardPreviewDialog *dialog = ShareCardPreviewDialog::current();
    // The dark share of a square of a picture, `scale` pixels to the point.
    const auto darkShare = [](const QImage &image, QRectF square, double scale) {
        // At a scale of 2, a square at (10, 20) with side 30 becomes pixels from (20, 40) with
        // side 60. Rounding goes outwards, so a pixel that is partly covered counts as a whole
        // one.
        const QRect pixels = QRectF(square.topLeft() * scale, square.size() * scale).toAlignedRect();
        int dark = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                dark += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
            }
        }
        // A share and not a count, so that a window with two pixels to the point can be compared
        // with a picture drawn at one.
        return double(dark) / (pixels.width() * pixels.height());
    };
    for (const ShareCardStyle style : {ShareCardStyle::classic, ShareCardStyle::focus, ShareCardStyle::magazine}) {
        SCOPED_TRACE(shareCardStyleName(style).toStdString());
        dialog->choose(ShareCardOptions{style, ShareCardLanguage::en});
        // Asked for again in each round, so the test does not rely on the dialog keeping one
        // poster widget across choices.
        NotePoster *poster = dialog->poster();
        ASSERT_TRUE(test::waitUntil([&] { return poster->isVisible() && !poster->visibleRegion().isEmpty(); }));
        // The dialog has come in whole.
        ASSERT_TRUE(test::waitUntil([&] { return dialog->progress() == 1; }));
        // qrRect counts from the card's corner. The widget puts kShadowRoom around the card and
        // the exported picture kExportMargin, so each needs its own shift.
        const QRectF code = poster->renderer().qrRect().translated(NotePoster::kShadowRoom, NotePoster::kShadowRoom);
        ASSERT_TRUE(poster->visibleRegion().boundingRect().contains(code.toAlignedRect()));
        const double drawn =
            darkShare(poster->renderer().renderImage(1),
                      poster->renderer().qrRect().translated(PosterRenderer::kExportMargin, PosterRenderer::kExportMargin), 1);
        // Without this, a missing code would give 0 in both pictures and the comparison below
        // would pass.
        EXPECT_GT(drawn, 0.05);
        // What the window shows over the poster, once painted with these options.
        double shown = 0;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                // Painting may lag behind the choice, so each poll takes a new picture. A null one
                // counts as 0, which cannot pass: `drawn` is above 0.05 and the tolerance is 0.02.
                const QImage window = test::shownOver(poster);
                shown = window.isNull() ? 0 : darkShare(window, code, window.devicePixelRatio());
                return std::abs(shown - drawn) < 0.02;
            }))
            << shown << " of the code's square is dark on screen, " << drawn << " in the exported card";
    }
    // The flow still waits for an answer; it has to end before the fixture's screen and container
    // go.
    dialog->finish();
    test::await(std::move(running));
}

TEST_F(ShareFlowTest, CancelWritesNothing) {
    share(std::nullopt);
    EXPECT_TRUE(service->paths.isEmpty());
    EXPECT_TRUE(postersIn(documentsDirectory()).isEmpty());
    EXPECT_TRUE(hasLine("[Notes][Poster] User cancelled poster preview"));
}

TEST_F(ShareFlowTest, AFailingWriteIsShownAsAShareFailure) {
    // The documents folder cannot be made: a file stands where it would go.
    const QString documents = documentsDirectory();
    // The folder has to go first, since a file cannot be opened for writing where a directory
    // stands.
    QDir(documents).removeRecursively();
    QFile blocker(documents);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    share(ShareCardOptions{});
    EXPECT_TRUE(service->paths.isEmpty());
    ASSERT_TRUE(SnackBar::current());
    EXPECT_TRUE(SnackBar::current()->message().startsWith("分享失败: ")) << SnackBar::current()->message().toStdString();
    // Searches inside the line, unlike hasLine, because the text of the error follows the prefix.
    EXPECT_TRUE(std::any_of(Logger::sessionLogs().begin(), Logger::sessionLogs().end(), [](const QString &line) {
        return line.contains("[Notes][Poster] ERROR during poster generation/sharing: ");
    }));
}
