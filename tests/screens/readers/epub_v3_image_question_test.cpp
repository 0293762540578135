/*
 * Checks the path of a question about a picture in a book, from finding the picture's page to the
 * message, the image input and the log line. The first tests call the pure helpers for page index,
 * MIME type, data URI, OCR cut and wording with fixed inputs. The fixture tests then run the whole
 * action against a repository in a temporary directory and an assistant that records what it
 * receives. Page indexes count from 0 in the data, while the question and the log count from 1.
 */
#include "core/app_exception.h"
#include "core/provider.h"
#include "repositories/data_repository_provider.h"
#include "repositories/local_data_repository.h"
#include "screens/readers/v3/controller/epub_v3_image_question.h"
#include "screens/readers/v3/epub_v3_image_question.h"
#include "assistant/reader_assistant.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"
#include "widgets/snack_bar.h"
#include "providers/assistant_providers.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace pagora {
namespace {

namespace q = EpubV3ImageQuestion;
using test::await;

const QString kIntro = QStringLiteral("请结合我正在阅读的《画册》，帮我解释这张图片表达了什么，并指出我需要重点关注的内容。");

// The default confidence of 0.125 lies halfway between two decimals, so the expected "0.13" in the
// question table also fixes the rounding upwards.
ImageOcrPage ocrPage(const QString &status, const QString &text, double confidence = 0.125, int lowLines = 2) {
    ImageOcrPage page;
    page.status = status;
    page.text = text;
    page.averageConfidence = confidence;
    page.lowConfidenceLineCount = lowLines;
    return page;
}

// The pages before the last stay empty, so the picture's index is exactly the one asked for: 3
// gives four pages with the image on the fourth.
std::vector<epub::LayoutPage> pagesShowing(const QString &src, int at) {
    std::vector<epub::LayoutPage> pages(size_t(at) + 1);
    pages[size_t(at)].items.push_back(std::make_shared<epub::LayoutImageItem>(100, 0, std::nullopt, src, QString(), true));
    return pages;
}

TEST(EpubV3ImageQuestionTest, PageMimeAndDataUri) {
    // The number in the file name is enough, even with no laid-out pages: 0007 counts from 1 and
    // gives index 6.
    EXPECT_EQ(q::pageIndexForImageItem(QStringLiteral("images/page_0007.jpg"), {}), 6);
    // A name without a page number is looked up by its source among the pages; if no page shows
    // it, as in the next check, there is no index.
    EXPECT_EQ(q::pageIndexForImageItem(QStringLiteral("images/fig.png"), pagesShowing(QStringLiteral("images/fig.png"), 3)), 3);
    EXPECT_EQ(q::pageIndexForImageItem(QStringLiteral("images/fig.png"), pagesShowing(QStringLiteral("other.png"), 3)),
              std::nullopt);
    // The svg flag outranks the extension, as a.png with the flag set shows. Extensions match in
    // either case, and a missing or unlisted one falls back to JPEG.
    const struct {
        const char *href;
        bool svg;
        const char *mime;
    } cases[] = {{"a.PNG", false, "image/png"}, {"a.WebP", false, "image/webp"}, {"a.gif", false, "image/gif"},
                 {"a.jpeg", false, "image/jpeg"}, {"noextension", false, "image/jpeg"}, {"a.png", true, "image/svg+xml"},
                 {"a.svg", false, "image/jpeg"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.href);
        EXPECT_EQ(q::imageMimeType(QString::fromLatin1(c.href), c.svg), QString::fromLatin1(c.mime));
    }
    // The length is passed explicitly, so the array holds exactly the bytes 89 50 4E 47. Four
    // bytes make eight base64 characters, the last two of them padding.
    EXPECT_EQ(q::imageDataUriFor(QByteArray("\x89PNG", 4), QStringLiteral("x.png"), false),
              QStringLiteral("data:image/png;base64,iVBORw=="));
}

TEST(EpubV3ImageQuestionTest, OcrTextIsCutAt3000UnitsNeverInsideAPair) {
    const QString note = QStringLiteral("\n\n（OCR 文本过长，已截断）");
    const QString exact(3000, u'a');
    EXPECT_EQ(q::truncateOcrText(exact), exact);
    EXPECT_EQ(q::truncateOcrText(exact + u'b'), exact + note);
    // The emoji takes two UTF-16 units, so the text has 3,001. A cut at 3,000 would keep only half
    // of the pair, so the result stops at 2,999.
    const QString emojiAcross = QString(2999, u'a') + QStringLiteral("😀");
    EXPECT_EQ(q::truncateOcrText(emojiAcross), QString(2999, u'a') + note);
}

TEST(EpubV3ImageQuestionTest, QuestionTable) {
    const QString src = QStringLiteral("images/page_0007.jpg");
    const QString base = kIntro + QStringLiteral("\n\n图片资源：") + src;
    const QString page7 = QStringLiteral("\n\n补充：这是图片型资料的第 7 页。");
    // An unset page leaves out the page line and a blank alt text leaves out the caption. OCR text
    // is added only for a succeeded page that is not blank after trimming: the failed case carries
    // "x", which must not appear.
    const struct {
        const char *name;
        QString alt;
        std::optional<int> page;
        std::optional<ImageOcrPage> ocr;
        QString expected;
    } cases[] = {
        {"ordinary book: no page line", QStringLiteral("  "), std::nullopt, std::nullopt, base},
        {"alt trimmed", QStringLiteral(" 地图 "), std::nullopt, std::nullopt,
         kIntro + QStringLiteral("\n\n图片说明：地图\n\n图片资源：") + src},
        {"page without OCR", {}, 6, std::nullopt, base + page7},
        {"recognised page", {}, 6, ocrPage(QStringLiteral("succeeded"), QStringLiteral("  第七页的字  ")),
         base + page7 +
             QStringLiteral("\n\n下面是设备端 OCR 识别出的文本，可能包含错字或漏字。请把它作为辅助参考，不要把低置信度内容当成绝对原文：\n\n"
                            "第七页的字\n\nOCR 置信度：平均 0.13，低置信度行 2 条。")},
        {"succeeded but blank", {}, 6, ocrPage(QStringLiteral("succeeded"), QStringLiteral("  ")), base + page7},
        {"pending", {}, 6, ocrPage(QStringLiteral("pending"), {}), base + page7 + QStringLiteral("\n\n当前页 OCR 尚未完成。")},
        {"processing", {}, 6, ocrPage(QStringLiteral("processing"), {}),
         base + page7 + QStringLiteral("\n\n当前页 OCR 尚未完成。")},
        {"failed", {}, 6, ocrPage(QStringLiteral("failed"), QStringLiteral("x")), base + page7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(q::question(QStringLiteral("画册"), c.alt, src, c.page, c.ocr), c.expected);
    }
}

// Records what the reader asks of the assistant; its question's turn fails when told.
class RecordingAssistant : public ReaderAssistant {
public:
    // The question and images are recorded before the failure is raised, so a failed turn still
    // counts as asked. As this is a coroutine, the exception reaches whoever awaits the task and
    // does not leave the call directly.
    QCoro::Task<> sendQuestion(QString question, QList<AssistantImageInput> imageInputs) override {
        questions << question;
        images = imageInputs;
        if (sendFailure) {
            std::rethrow_exception(sendFailure);
        }
        co_return;
    }
    QCoro::Task<> openChat(QWidget *) override {
        ++chats;
        co_return;
    }

    QStringList questions;
    QList<AssistantImageInput> images;
    std::exception_ptr sendFailure;
    int chats = 0;
};

// Looks for part of a line, so a test need not know what else the logger writes around the
// message.
bool logged(const QString &text) {
    return std::any_of(Logger::sessionLogs().begin(), Logger::sessionLogs().end(),
                       [&](const QString &line) { return line.contains(text); });
}

class AskMippoAboutImageTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store = std::make_shared<LocalDataRepository>();
        store->init();
        // The override comes before the first read from the container, so whatever is built from
        // the repository provider uses this test's store.
        container.override(dataRepositoryProvider, std::shared_ptr<DataRepository>(store));
        container.read(readerAssistantRegistryProvider).registerAssistant(assistant);
        reader.resize(600, 800);
        reader.show();
    }

    // An image book is one with a list of page files: eight here, page_0001.jpg to page_0008.jpg.
    // Only the paths are set, no pictures are written. It is saved before it is returned because a
    // caller stores OCR pages under its id.
    Book imageBook() {
        Book book;
        book.title = QStringLiteral("画册");
        book.author = QStringLiteral("-");
        book.format = QStringLiteral("epub");
        for (int i = 1; i <= 8; ++i) {
            book.filePaths << root() + QStringLiteral("/page_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        }
        book.filePath = book.filePaths.front();
        store->saveBook(book);
        return book;
    }
    // The image is always the three bytes "img", whatever the source is called, which gives
    // bytes=3 in the log and aW1n in the data URI. Returns once the action has finished.
    void ask(const Book &book, const QString &src, const QString &alt = {}) {
        await(askMippoAboutImage(&reader, container, book, nullptr, QByteArray("img"), false, src, alt));
    }

    // Declared first and so destroyed last, after the reader widget that is passed to the action
    // together with it.
    ProviderContainer container;
    std::shared_ptr<LocalDataRepository> store;
    std::shared_ptr<RecordingAssistant> assistant = std::make_shared<RecordingAssistant>();
    QWidget reader;
};

TEST_F(AskMippoAboutImageTest, APageOfAnImageBookCarriesItsOcrTextAndTheImage) {
    Book book = imageBook();
    ImageOcrPage page = ocrPage(QStringLiteral("succeeded"), QStringLiteral("七"), 0.9, 0);
    page.bookId = book.id;
    // Must agree with the 0007 in the source below, or the stored text would belong to another
    // page.
    page.pageIndex = 6;
    store->saveImageOcrPage(page);
    ask(book, QStringLiteral("images/page_0007.jpg"), QStringLiteral("  "));
    // Stops the test here if nothing was sent, since front() on an empty list is undefined.
    ASSERT_EQ(assistant->questions.size(), 1);
    EXPECT_TRUE(assistant->questions.front().contains(QStringLiteral("第 7 页")));
    EXPECT_TRUE(assistant->questions.front().contains(QStringLiteral("\n\n七\n\nOCR 置信度：平均 0.90，低置信度行 0 条。")));
    EXPECT_FALSE(assistant->questions.front().contains(QStringLiteral("图片说明")));
    ASSERT_EQ(assistant->images.size(), 1);
    EXPECT_EQ(assistant->images.front().dataUri, QStringLiteral("data:image/jpeg;base64,aW1n"));
    EXPECT_EQ(assistant->images.front().altText, QStringLiteral("  ")); // as stored
    EXPECT_EQ(assistant->images.front().assetHref, QStringLiteral("images/page_0007.jpg"));
    EXPECT_EQ(assistant->chats, 1);
    EXPECT_TRUE(logged(QStringLiteral("[EpubV3][Image] Ask Mippo about image: href=images/page_0007.jpg, page=7, bytes=3, svg=false")));
}

TEST_F(AskMippoAboutImageTest, AnOrdinaryBooksImageHasNoPageLine) {
    Book book;
    book.title = QStringLiteral("画册");
    book.author = QStringLiteral("-");
    book.format = QStringLiteral("epub");
    book.filePath = root() + QStringLiteral("/moby-dick.epub");
    store->saveBook(book);
    // The source does carry a page number, yet the book has a single EPUB file and no page list,
    // so the number is ignored and the log shows "--" for the page.
    ask(book, QStringLiteral("images/page_0003.jpg"));
    ASSERT_EQ(assistant->questions.size(), 1);
    EXPECT_FALSE(assistant->questions.front().contains(QStringLiteral("补充")));
    EXPECT_TRUE(logged(QStringLiteral("href=images/page_0003.jpg, page=--, bytes=3, svg=false")));
}

TEST_F(AskMippoAboutImageTest, FailuresShowTheirSnackBars) {
    // An unsupported operation gets a fixed message and its own text is dropped; another failure
    // is shown with its text, here "boom", after the prefix.
    const struct {
        std::exception_ptr failure;
        QString message;
    } cases[] = {
        {std::make_exception_ptr(UnsupportedOperationException(QStringLiteral("Image question requires a custom model"))),
         QStringLiteral("图片问答目前只支持已启用的自定义模型")},
        {std::make_exception_ptr(AppException(QStringLiteral("boom"))), QStringLiteral("图片问答失败：boom")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        assistant->sendFailure = c.failure;
        ask(imageBook(), QStringLiteral("images/page_0001.jpg"));
        // An assertion and not an expectation, because the next line uses the current bar, which
        // may be null if the wait runs out.
        ASSERT_TRUE(test::waitUntil([&] { return SnackBar::current() && SnackBar::current()->message() == c.message; }));
        SnackBar::current()->finish(false);
    }
}

} // namespace
} // namespace pagora
