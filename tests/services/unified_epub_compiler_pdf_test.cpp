/*
 * Converts PDFs to EPUB books through UnifiedEpubCompiler, as page images or as reflowable text,
 * and checks the finished book. The tests write small PDFs with chosen page sizes and text, or
 * load installed ones, pass them to the fixture's convert and read the published book back. Titles
 * come from the book's navigation file, and the newest session log line is compared with the
 * result. Refused inputs have to raise AppException and leave the library folder empty.
 */
#include "conversion_samples.h"
#include "core/app_exception.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "utils/logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

using namespace pagora;

namespace {

using test::PdfPage;

class PdfToEpubTest : public test::TempDirTest {
protected:
    // Waits for the asynchronous conversion, so the book is in the library on return; a failed
    // conversion comes out of here as an AppException. Title and author are fixed, which leaves
    // the file and the mode as the only variables.
    CompiledPublication convert(const QString &pdf, PdfToEpubMode mode) {
        return test::await(UnifiedEpubCompiler::compilePdf(pdf, "Book.pdf", "Author", mode));
    }

    // Returns the titles in the order of the navigation list, as raw markup text: an ampersand in
    // a title would come back still escaped.
    static QStringList navTitles(const test::ConvertedBook &book) {
        static const QRegularExpression entry(QStringLiteral("<li><a href=\"[^\"]*\">([^<]*)</a></li>"));
        QStringList titles;
        for (const auto &match : entry.globalMatch(book.text("OEBPS/nav.xhtml"))) {
            titles << match.captured(1);
        }
        return titles;
    }

    // The newest log line is at the front, so call this straight after a conversion. The prefix is
    // searched for anywhere because a time stamp comes before it.
    static bool loggedLast(const QString &prefix, const QString &suffix) {
        const QString line = Logger::sessionLogs().front();
        return line.contains(prefix) && line.endsWith(suffix);
    }

    QStringList libraryFiles() const { return QDir(StorageHelper::getLibraryPath()).entryList(QDir::Files); }
};

TEST_F(PdfToEpubTest, PageImagesKeepTheShapeWithinTheLimitsAndAreNumbered) {
    // Twelve pages: the fifth to twelfth are small squares (1200 px wide at the lower limit).
    std::vector<PdfPage> pages = {{{595, 842}, {}}, {{612, 792}, {}}, {{2000, 1000}, {}}, {{612, 9000}, {}}};
    while (pages.size() < 12) {
        pages.push_back({{300, 300}, {}});
    }
    pages[0].text = "Text over white";
    const QString pdf = root() + "/pages.pdf";
    test::writePdf(pdf, pages);

    const CompiledPublication publication = convert(pdf, PdfToEpubMode::pageImages);
    EXPECT_TRUE(publication.sourceImagePaths.isEmpty());
    EXPECT_TRUE(
        loggedLast("[Compiler][PDF->EPUB][Images] Built " + publication.epubRelativePath, " with 12 pages"));
    const test::ConvertedBook book = test::readConvertedBook(publication);

    // The width is twice the page width in points, held between 1200 and 1800, and the height
    // follows the page's shape. The height limit of 16384 is applied after that and wins over the
    // lower width limit, so page 4 may end at 1114. Page 5 would be 600 wide and is raised to
    // 1200.
    const struct {
        int page;
        QSize pixels;
    } cases[] = {
        {1, {1200, 1698}},  // A4: 1190 px at twice its width, raised to 1200; 1200 * 842 / 595 = 1698.2
        {2, {1224, 1584}},  // US letter at twice its size
        {3, {1800, 900}},   // a poster 2000 pt wide, lowered to 1800
        {4, {1114, 16384}}, // 1224 x 18000 is too tall: 16384 * 612 / 9000 = 1114.1 wide
        {5, {1200, 1200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        const QImage image = QImage::fromData(
            book.content.at(QStringLiteral("OEBPS/images/page_%1.png").arg(c.page, 4, 10, QLatin1Char('0'))),
            "png");
        EXPECT_EQ(image.size(), c.pixels);
    }
    // The compared value includes alpha, so a corner left transparent would fail even if its
    // colour were white.
    const QImage first = QImage::fromData(book.content.at("OEBPS/images/page_0001.png"), "png");
    EXPECT_EQ(first.pixel(0, 0), qRgba(255, 255, 255, 255)) << "a page is drawn onto opaque white";

    const QString twelfth = book.text("OEBPS/page_0012.xhtml");
    EXPECT_TRUE(twelfth.contains("<title>第 12 页</title>"));
    // The line holding only spaces is where a heading would stand; page-image books have none. The
    // image path is relative to the page file's own folder.
    EXPECT_TRUE(twelfth.contains("<body class=\"image-book\">\n    \n    <section class=\"image-page\">\n"
                                 "  <img src=\"images/page_0012.png\" alt=\"Page 12\" />\n</section>\n"));
    EXPECT_EQ(navTitles(book).size(), 12);
    EXPECT_EQ(navTitles(book).last(), "第 12 页");
    EXPECT_TRUE(book.text("OEBPS/styles.css")
                    .endsWith(".image-page img {\n  display: block;\n  width: 100%;\n"
                              "  height: auto;\n  object-fit: contain;\n}\n\n"));
}

TEST_F(PdfToEpubTest, TextChaptersEndAtThePageThatReachesTheLength) {
    // A chapter takes whole pages until its text is long enough: 3000 characters are too few, 4500
    // are enough, and a single page of 5000 is not cut. In the last case pages 1 to 4 add up to
    // 4500 and close the first chapter; page 5 is blank, so the second one is titled from page 6,
    // the next page with text.
    const struct {
        const char *name;
        std::vector<qsizetype> pageLengths; // 0: a blank page
        QStringList titles;
    } cases[] = {
        {"one long page", {5000}, {"第 1 章 · PDF 第 1 页"}},
        // 3000 characters after two pages, 4500 after the third.
        {"three pages", {1500, 1500, 1500}, {"第 1 章 · PDF 第 1-3 页"}},
        {"blank pages inside and between",
         {1500, 0, 1500, 1500, 0, 4000},
         {"第 1 章 · PDF 第 1-4 页", "第 2 章 · PDF 第 6 页"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfPage> pages;
        for (const qsizetype length : c.pageLengths) {
            pages.push_back({{595, 842}, test::words(length)});
        }
        const QString pdf = root() + "/" + c.name + ".pdf";
        test::writePdf(pdf, pages);
        const CompiledPublication publication = convert(pdf, PdfToEpubMode::reflowableText);
        EXPECT_TRUE(loggedLast("[Compiler][PDF->EPUB][Text] Built " + publication.epubRelativePath,
                               QStringLiteral(" with %1 chapters").arg(c.titles.size())));
        const test::ConvertedBook book = test::readConvertedBook(publication);
        EXPECT_EQ(navTitles(book), c.titles);
        const QString chapter = book.text("OEBPS/chapter_0001.xhtml");
        EXPECT_TRUE(chapter.contains("<h1>" + c.titles.first() + "</h1>\n    <p>abcdefghi "));
        EXPECT_TRUE(
            book.text("OEBPS/styles.css")
                .endsWith(
                    ".pdf-text-source {\n  color: #666;\n  font-size: 0.9rem;\n  margin: 0 0 1rem;\n}\n\n"));
    }
}

TEST_F(PdfToEpubTest, FailuresWriteNothingIntoTheLibrary) {
    const QString scanned = root() + "/scanned.pdf";
    test::writePdf(scanned, {{{595, 842}, {}, true}, {{595, 842}, {}, true}});
    const QString notPdf = writeFile("not.pdf", "plain text");
    const struct {
        const char *name;
        QString path;
        PdfToEpubMode mode;
        QString message;
    } cases[] = {
        {"no text layer", scanned, PdfToEpubMode::reflowableText,
         "未能从 PDF 提取到可重排文本，建议改用整页图片模式。"},
        {"not a PDF", notPdf, PdfToEpubMode::pageImages, "无法打开 PDF：" + notPdf + " (not a PDF file)"},
        {"missing", root() + "/missing.pdf", PdfToEpubMode::reflowableText,
         "无法打开 PDF：" + root() + "/missing.pdf (file not found)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A plain throw check would not compare the message. Reaching the line after convert means
        // that a bad input was accepted.
        try {
            convert(c.path, c.mode);
            ADD_FAILURE() << "converted";
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // This has to come before the conversion below, which does add a book.
    EXPECT_EQ(libraryFiles(), QStringList());
    // The scanned pages still convert as images.
    EXPECT_EQ(navTitles(test::readConvertedBook(convert(scanned, PdfToEpubMode::pageImages))),
              (QStringList{"第 1 页", "第 2 页"}));
}

// Real PDFs from Debian packages (libtasn1-doc, shared-mime-info), in both modes.
TEST_F(PdfToEpubTest, RealPdfsInBothModesWhileTheWindowKeepsTicking) {
    const struct {
        QString path;
        int pages;
    } pdfs[] = {{"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 36},
                {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 17}};
    for (const auto &pdf : pdfs) {
        SCOPED_TRACE(pdf.path.toStdString());
        // A skip returns from the whole test, so a missing first file leaves the second unchecked
        // too.
        if (!QFile::exists(pdf.path)) {
            GTEST_SKIP() << "not installed: " << pdf.path.toStdString();
        }
        // Pages whose text is not blank, as the test reads them.
        std::vector<int> textPages;
        {
            // The inner block closes this document before the converter opens the file. Pages are
            // counted from 0 here and from 1 in the titles, hence the added 1.
            QPdfDocument document;
            ASSERT_EQ(document.load(pdf.path), QPdfDocument::Error::None);
            ASSERT_EQ(document.pageCount(), pdf.pages);
            for (int page = 0; page < document.pageCount(); ++page) {
                if (!document.getAllText(page).text().trimmed().isEmpty()) {
                    textPages.push_back(page + 1);
                }
            }
        }

        // Page images, with a UI timer measuring the longest pause of the event loop.
        QElapsedTimer sinceTick;
        qint64 longestStall = 0;
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        // restart returns the milliseconds since the last tick and begins the next interval, so
        // the maximum is the longest gap between two ticks. The timer fires only while this
        // thread's event loop runs, that is, while convert waits.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTick.restart());
            ++ticks;
        });
        sinceTick.start();
        timer.start();
        const CompiledPublication images = convert(pdf.path, PdfToEpubMode::pageImages);
        timer.stop();
        // The stall depends on the machine and is only printed; the number of ticks is what can
        // fail the test.
        std::printf("[ measure  ] %s: %d UI ticks, longest stall %lld ms during page-image conversion\n",
                    qPrintable(QFileInfo(pdf.path).fileName()), ticks, static_cast<long long>(longestStall));
        // The event loop kept running while the pages were rendered and encoded.
        EXPECT_GE(ticks, 3);
        const test::ConvertedBook imageBook = test::readConvertedBook(images);
        EXPECT_EQ(navTitles(imageBook).size(), pdf.pages);
        if (pdf.pages == 36) {
            for (int page = 1; page <= 36; ++page) {
                const QImage image = QImage::fromData(
                    imageBook.content.at(
                        QStringLiteral("OEBPS/images/page_%1.png").arg(page, 4, 10, QLatin1Char('0'))),
                    "png");
                EXPECT_EQ(image.size(), QSize(1224, 1584)) << page;
            }
        }

        // Text: chapters numbered from 1 whose page ranges follow each other and cover every text page.
        const test::ConvertedBook textBook =
            test::readConvertedBook(convert(pdf.path, PdfToEpubMode::reflowableText));
        // A one-page chapter has no range, so the third group is optional; without it the chapter
        // ends on the page where it begins.
        static const QRegularExpression title(
            QStringLiteral("^第 (\\d+) 章 · PDF 第 (\\d+)(?:-(\\d+))? 页$"));
        int expectedChapter = 1;
        int previousLast = 0;
        std::vector<int> covered;
        for (const QString &chapter : navTitles(textBook)) {
            const QRegularExpressionMatch match = title.match(chapter);
            ASSERT_TRUE(match.hasMatch()) << chapter.toStdString();
            EXPECT_EQ(match.captured(1).toInt(), expectedChapter++);
            const int first = match.captured(2).toInt();
            const int last = match.hasCaptured(3) ? match.captured(3).toInt() : first;
            EXPECT_GT(first, previousLast);
            EXPECT_GT(last, first - 1);
            previousLast = last;
            // Ranges may leave gaps for blank pages, but a text page in a gap would be missing
            // from covered. As the ranges rise without overlap, no page is added twice and the
            // order matches textPages, so the two lists can be compared directly.
            for (int page : textPages) {
                if (page >= first && page <= last) {
                    covered.push_back(page);
                }
            }
        }
        EXPECT_EQ(covered, textPages);
    }
}

} // namespace
