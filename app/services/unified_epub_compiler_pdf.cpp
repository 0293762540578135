// PDF to EPUB: the page texts regrouped into chapters, or every page rendered into a PNG image.
#include "core/app_exception.h"
#include "core/text.h"
#include "core/worker.h"
#include "services/unified_epub_compiler.h"
#include "utils/storage_helper.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfSelection>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace pagora {

namespace {

// Counts the UTF-16 units of normalised page text and is tested only after a whole page is added,
// so a page is never split and a chapter may run over. Pages of 1500 units give 1500, 3000, then
// 4500, which closes a chapter of three pages.
constexpr qsizetype kPdfChapterLength = 3200;

const QString kPdfTextCss = QStringLiteral(".pdf-text-source {\n"
                                           "  color: #666;\n"
                                           "  font-size: 0.9rem;\n"
                                           "  margin: 0 0 1rem;\n"
                                           "}\n");

// The image-page rules match the section class written by _compilePdfImagesOnWorker, and
// image-book is the string it passes to _buildReflowableEpub, so change both sides together.
const QString kPdfImageCss = QStringLiteral("body.image-book {\n"
                                            "  margin: 0;\n"
                                            "  padding: 0;\n"
                                            "  background: #111;\n"
                                            "}\n"
                                            "body.image-book h1 {\n"
                                            "  display: none;\n"
                                            "}\n"
                                            ".image-page {\n"
                                            "  margin: 0;\n"
                                            "  padding: 0;\n"
                                            "  min-height: 100vh;\n"
                                            "  display: flex;\n"
                                            "  align-items: center;\n"
                                            "  justify-content: center;\n"
                                            "}\n"
                                            ".image-page img {\n"
                                            "  display: block;\n"
                                            "  width: 100%;\n"
                                            "  height: auto;\n"
                                            "  object-fit: contain;\n"
                                            "}\n");

// Pads to a minimum, not a fixed, width: 7 gives "0007" and 12345 stays "12345". Names therefore
// sort in page order up to page 9999.
QString fourDigits(int number) {
    return QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

// A document opened on the calling thread and closed when it goes out of scope, whatever happens.
class OpenPdf {
public:
    // Throws unless the load succeeds, so an existing OpenPdf always wraps a loaded document and
    // its users need not test for one.
    explicit OpenPdf(const QString &path) {
        const QPdfDocument::Error error = _document.load(path);
        if (error != QPdfDocument::Error::None) {
            throw AppException(QStringLiteral("无法打开 PDF：") + path + QStringLiteral(" (") +
                               errorName(error) + u')');
        }
    }
    ~OpenPdf() { _document.close(); }
    OpenPdf(const OpenPdf &) = delete;
    OpenPdf &operator=(const OpenPdf &) = delete;

    QPdfDocument &operator*() { return _document; }
    QPdfDocument *operator->() { return &_document; }

private:
    // The default also takes codes not listed here, so each failure gets a readable reason after
    // the path.
    static QString errorName(QPdfDocument::Error error) {
        switch (error) {
        case QPdfDocument::Error::FileNotFound:
            return QStringLiteral("file not found");
        case QPdfDocument::Error::InvalidFileFormat:
            return QStringLiteral("not a PDF file");
        case QPdfDocument::Error::IncorrectPassword:
            return QStringLiteral("password protected");
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            return QStringLiteral("unsupported security scheme");
        case QPdfDocument::Error::DataNotYetAvailable:
            return QStringLiteral("data not available");
        default:
            return QStringLiteral("unknown error");
        }
    }

    QPdfDocument _document;
};

// The page rendered at `size` onto white, encoded as PNG; empty bytes when it does not encode.
// Throws the page's render failure when nothing was drawn.
QByteArray renderPageToPng(QPdfDocument &document, int page, QSize size) {
    // Pages are counted from zero in the code and from one in messages.
    const QString pageText = QString::number(page + 1);
    QPdfDocumentRenderOptions options;
    // Without this flag the annotations on the page would be missing from the picture.
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    // The renderer leaves what the page does not paint transparent: paint white behind it, in place,
    // so a tall page needs one buffer only.
    QImage image = size.isEmpty() ? QImage() : document.render(page, size, options);
    // Catches both a failed render and an empty size, which _pdfPageImageSize returns for a page
    // without usable dimensions; the renderer is not called for the latter.
    if (image.isNull()) {
        throw AppException(QStringLiteral("PDF 第 ") + pageText + QStringLiteral(" 页渲染失败"));
    }
    // Composition needs an alpha channel to see which pixels the page left open, and premultiplied
    // is the format QPainter blends in directly.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends the painter before the image it draws on is converted again.
        QPainter painter(&image);
        // DestinationOver puts the fill beneath the existing pixels: a transparent pixel turns
        // white, half-opaque black turns mid grey, and opaque ones stay. The default mode would
        // cover the page with white.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(image.rect(), Qt::white);
    }
    // Every pixel is opaque by now, so dropping the alpha channel loses nothing.
    image.convertTo(QImage::Format_RGB32);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Clearing partial output makes a failed write look like an empty one, so the single check
    // below throws for both.
    if (!writer.write(image)) {
        png.clear();
    }
    if (png.isEmpty()) {
        throw AppException(QStringLiteral("PDF 第 ") + pageText + QStringLiteral(" 页图片编码失败"));
    }
    return png;
}

} // namespace

// The order matters: line ends are unified first because both patterns look only for \n, and
// trailing blanks go before the breaks are collapsed so that a line of spaces counts as empty. "a
// \r\n \r\n\r\nb" becomes "a\n\n\nb" and then "a\n\nb".
QString UnifiedEpubCompiler::_normalizePdfText(const QString &text) {
    static const QRegularExpression spacesBeforeBreak(QStringLiteral("[ \\t]+\\n"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    QString clean = text;
    clean.remove(QChar(u'\0'));
    // The pair has to go before the lone \r, or each \r\n would turn into two breaks.
    clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    clean.replace(spacesBeforeBreak, QStringLiteral("\n"));
    clean.replace(manyBreaks, QStringLiteral("\n\n"));
    return trimUnicode(clean);
}

// Both page numbers count from one. Pages 7 to 9 read "7-9", while a chapter within page 7 reads
// just "7".
QString UnifiedEpubCompiler::_buildPdfTextChapterTitle(qsizetype chapter, int firstPage, int lastPage) {
    const QString pages = firstPage == lastPage
                              ? QString::number(firstPage)
                              : QString::number(firstPage) + u'-' + QString::number(lastPage);
    return QStringLiteral("第 ") + QString::number(chapter) + QStringLiteral(" 章 · PDF 第 ") + pages +
           QStringLiteral(" 页");
}

// Maps a page size in points to pixels, keeping its proportions apart from rounding and the
// one-pixel minimum. An A4 page of 595 x 842 points doubles to 1190, is raised to 1200 wide, and
// gets a height of 1200 * 842 / 595, about 1698, if the height limit allows it.
QSize UnifiedEpubCompiler::_pdfPageImageSize(const QSizeF &points) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (!(points.width() > 0) || !(points.height() > 0) || !std::isfinite(points.width()) ||
        !std::isfinite(points.height())) {
        return {};
    }
    const double aspect = points.height() / points.width();
    const long width = std::clamp(std::lround(points.width() * 2), 1200L, 1800L);
    // The cap keeps the value within a 32-bit long for the lround calls below, even when a sliver
    // of a page makes the aspect huge or infinite.
    const double height = std::min(double(width) * aspect, 1e9);
    if (std::lround(height) <= kMaxPdfPageImageHeight) {
        // A very wide, flat page could round to a height of 0, which would count as an empty size.
        return QSize(int(width), int(std::max(std::lround(height), 1L)));
    }
    // A very tall page keeps its shape at the height limit.
    const long scaledWidth = std::lround(double(kMaxPdfPageImageHeight) / aspect);
    // With an aspect more than twice the height limit the width rounds to 0, so it is raised to
    // one pixel.
    return QSize(int(std::max(scaledWidth, 1L)), kMaxPdfPageImageHeight);
}

// Gathers page texts in a buffer and turns it into a chapter whenever it is long enough. Throws
// when the file does not open or no page yields text; nothing is written to the library before all
// chapters are built.
UnifiedEpubCompiler::LibraryBuild UnifiedEpubCompiler::_compilePdfTextOnWorker(const QString &path,
                                                                               const QString &title,
                                                                               const QString &author) {
    OpenPdf document(path);
    std::vector<Chapter> chapters;
    QString buffer;
    // The page range of the buffered text, counted from one and meaningful only while the buffer
    // holds something.
    int firstPage = 0;
    int lastPage = 0;
    qsizetype count = 0;
    // Works on the locals above by reference. An empty buffer adds no chapter, so the closing call
    // after the loop does nothing when the last page has just completed one.
    const auto flush = [&] {
        const QString text = trimUnicode(buffer);
        if (!text.isEmpty()) {
            // Taken from the chapters already stored, so title and file name share a number and
            // the numbering has no gaps.
            const qsizetype number = qsizetype(chapters.size()) + 1;
            chapters.push_back({_buildPdfTextChapterTitle(number, firstPage, lastPage),
                                _chapterFileName(number), _paragraphsToHtml(_textToParagraphs(text))});
        }
        // The empty buffer is also the signal by which the next page with text sets firstPage.
        buffer.clear();
        count = 0;
    };
    bool anySection = false;
    for (int page = 0; page < document->pageCount(); ++page) {
        const QString text = _normalizePdfText(document->getAllText(page).text());
        // Pages without text are skipped but can still fall inside a range: text on pages 3 and 5
        // alone gives "3-5".
        if (text.isEmpty()) {
            continue;
        }
        anySection = true;
        if (buffer.isEmpty()) {
            firstPage = page + 1;
        }
        lastPage = page + 1;
        // A blank line parts the pages; its two characters are not added to count.
        buffer += text + QStringLiteral("\n\n");
        count += text.size();
        if (count >= kPdfChapterLength) {
            flush();
        }
    }
    if (!anySection) {
        throw AppException(QStringLiteral("未能从 PDF 提取到可重排文本，建议改用整页图片模式。"));
    }
    // Stores the remainder that never reached the chapter length, which for a short document is
    // the whole text.
    flush();
    const QByteArray bytes = _buildReflowableEpub(chapters, title, author, {}, {}, kPdfTextCss);
    return {StorageHelper::writeBytesToLibrary(bytes, _titleBaseName(title)), qsizetype(chapters.size())};
}

// Makes one PNG and one XHTML chapter per page. All images stay in memory until the book is built,
// and a single page that fails to render or encode aborts the whole conversion.
UnifiedEpubCompiler::LibraryBuild UnifiedEpubCompiler::_compilePdfImagesOnWorker(const QString &path,
                                                                                 const QString &title,
                                                                                 const QString &author) {
    OpenPdf document(path);
    std::vector<Chapter> chapters;
    Assets assets;
    for (int page = 0; page < document->pageCount(); ++page) {
        const int number = page + 1;
        // The same string names the asset and fills the img src below, so the two have to stay
        // equal.
        const QString asset = QStringLiteral("images/page_") + fourDigits(number) + QStringLiteral(".png");
        assets.emplace_back(
            asset, renderPageToPng(*document, page, _pdfPageImageSize(document->pagePointSize(page))));
        chapters.push_back({QStringLiteral("第 ") + QString::number(number) + QStringLiteral(" 页"),
                            QStringLiteral("page_") + fourDigits(number) + QStringLiteral(".xhtml"),
                            QStringLiteral("<section class=\"image-page\">\n"
                                           "  <img src=\"") +
                                asset + QStringLiteral("\" alt=\"Page ") + QString::number(number) +
                                QStringLiteral("\" />\n"
                                               "</section>\n")});
    }
    if (chapters.empty()) {
        throw AppException(QStringLiteral("PDF 没有可转换页面"));
    }
    const QByteArray bytes =
        _buildReflowableEpub(chapters, title, author, QStringLiteral("image-book"), assets, kPdfImageCss);
    return {StorageHelper::writeBytesToLibrary(bytes, _titleBaseName(title)), qsizetype(chapters.size())};
}

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::compilePdfAsText(QString path, QString title,
                                                                       QString author) {
    // Copies the strings into the lambda: this function is no coroutine, so its parameters end on
    // return while the returned task may still need them.
    auto work = [=] { return _compilePdfTextOnWorker(path, title, author); };
    return _libraryBuildLogged(runOnWorker(std::move(work)), QStringLiteral("[Compiler][PDF->EPUB][Text]"),
                               QStringLiteral("chapters"));
}

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::compilePdfAsImageBook(QString path, QString title,
                                                                            QString author) {
    auto work = [=] { return _compilePdfImagesOnWorker(path, title, author); };
    return _libraryBuildLogged(runOnWorker(std::move(work)), QStringLiteral("[Compiler][PDF->EPUB][Images]"),
                               QStringLiteral("pages"));
}

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::compilePdf(QString path, QString title, QString author,
                                                                 PdfToEpubMode mode) {
    // Any mode other than pageImages ends up as reflowable text.
    if (mode == PdfToEpubMode::pageImages) {
        co_return co_await compilePdfAsImageBook(std::move(path), std::move(title), std::move(author));
    }
    co_return co_await compilePdfAsText(std::move(path), std::move(title), std::move(author));
}

} // namespace pagora
