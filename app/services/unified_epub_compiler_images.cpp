// Image collection to EPUB: one page per image file, the files themselves left where they are.
#include "core/app_exception.h"
#include "core/worker.h"
#include "services/unified_epub_compiler.h"
#include "utils/image_format.h"
#include "utils/storage_helper.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace pagora {

namespace {

// The selectors depend on names set in _compileImagesOnWorker: the body class "image-book", the
// section class "image-page" and the two orientation classes. The chapter heading is hidden so
// that the picture has the page to itself. Landscape pictures fill the width and portrait ones the
// height, each capped in the other direction; `object-fit: contain` keeps the shape when a cap
// applies.
const QString kImageBookCss = QStringLiteral("body.image-book {\n"
                                             "  margin: 0;\n"
                                             "  padding: 0 !important;\n"
                                             "  background: #111;\n"
                                             "  overflow: hidden;\n"
                                             "}\n"
                                             "body.image-book h1 {\n"
                                             "  display: none;\n"
                                             "}\n"
                                             ".image-page {\n"
                                             "  margin: 0;\n"
                                             "  padding: 0;\n"
                                             "  height: 100vh;\n"
                                             "  min-height: 100vh;\n"
                                             "  display: flex;\n"
                                             "  align-items: center;\n"
                                             "  justify-content: center;\n"
                                             "  overflow: hidden;\n"
                                             "}\n"
                                             ".image-page img {\n"
                                             "  display: block;\n"
                                             "  object-fit: contain;\n"
                                             "}\n"
                                             ".image-page img.image-landscape {\n"
                                             "  width: 100%;\n"
                                             "  height: auto;\n"
                                             "  max-height: 100vh;\n"
                                             "}\n"
                                             ".image-page img.image-portrait {\n"
                                             "  width: auto;\n"
                                             "  height: 100vh;\n"
                                             "  max-width: 100%;\n"
                                             "}\n");

// The pixel size of the image's first frame, decoded in full so that a damaged file fails here.
QSize decodeImageSize(const QByteArray &bytes, const QString &path) {
    // The reader works on the buffer through a pointer, so the buffer is declared first and opened
    // before the reader is used. Only the size leaves this function; the decoded pixels are
    // dropped.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    readAsOwnFormat(reader);
    const QImage image = reader.read();
    if (image.isNull()) {
        throw AppException(QStringLiteral("无法解码图片 ") + path + QStringLiteral(": ") +
                           reader.errorString());
    }
    return image.size();
}

QByteArray readImageFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("无法读取图片 ") + path + QStringLiteral(": ") +
                           file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll reports no failure by itself and may return a shortened array, so the file's error
    // state is checked afterwards. An empty file passes here and fails later, in decodeImageSize.
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("无法读取图片 ") + path + QStringLiteral(": ") +
                           file.errorString());
    }
    return bytes;
}

} // namespace

// Builds one chapter and one asset per existing file, then packages them. A missing file is
// skipped, but one that exists and cannot be read or decoded throws and ends the whole conversion.
// The library write comes last, so such a failure adds no book.
UnifiedEpubCompiler::LibraryBuild UnifiedEpubCompiler::_compileImagesOnWorker(const QStringList &imagePaths,
                                                                              const QString &title,
                                                                              const QString &author) {
    std::vector<Chapter> chapters;
    Assets assets;
    // The index counts positions in the given list, not pages made. With three paths and the
    // second missing, the book holds page_0001 and page_0003, titled with 1 and 3.
    for (qsizetype i = 0; i < imagePaths.size(); ++i) {
        const QString path = StorageHelper::getAbsolutePath(imagePaths[i]);
        // Also false for a directory, which is therefore skipped like a missing file.
        if (!QFileInfo(path).isFile()) {
            continue;
        }
        // Four digits is a minimum width: index 0 gives "0001" and index 9999 gives "10000". Since
        // each index occurs once, asset and chapter names cannot collide.
        const QString number = QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        // An extension that could not stand in an attribute is left out of the asset's name.
        const QString asset = QStringLiteral("images/page_") + number + _safeAssetExtension(imagePaths[i]);
        QByteArray bytes = readImageFile(path);
        // The size must be taken before the bytes are moved into the assets. What gets packaged is
        // the file's original content, not a re-encoded picture.
        const QSize size = decodeImageSize(bytes, path);
        assets.emplace_back(asset, std::move(bytes));
        // The strict comparison puts square pictures with the landscape ones: 600x800 is portrait,
        // while 800x800 is landscape and fits the width.
        const QString imageClass = size.width() < size.height() ? QStringLiteral("image-portrait")
                                                                : QStringLiteral("image-landscape");
        // The image source can be the asset path as it stands, because chapters lie directly in
        // "OEBPS" and asset paths are relative to that folder.
        chapters.push_back({QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 页"),
                            QStringLiteral("page_") + number + QStringLiteral(".xhtml"),
                            QStringLiteral("<section class=\"image-page\">\n  <img class=\"") + imageClass +
                                QStringLiteral("\" src=\"") + asset + QStringLiteral("\" alt=\"Page ") +
                                QString::number(i + 1) + QStringLiteral("\" />\n</section>\n")});
    }
    // Reached with no chapters when every path was skipped, so a book without pages is never
    // packaged.
    if (chapters.empty()) {
        throw AppException(QStringLiteral("没有可用图片，无法生成 EPUB"));
    }
    const QByteArray bytes =
        _buildReflowableEpub(chapters, title, author, QStringLiteral("image-book"), assets, kImageBookCss);
    // Counts the pages made, which can be fewer than the paths given.
    return {StorageHelper::writeBytesToLibrary(bytes, _titleBaseName(title)), qsizetype(chapters.size())};
}

QCoro::Task<CompiledPublication> UnifiedEpubCompiler::compileImageCollection(QStringList imagePaths,
                                                                             QString title, QString author) {
    // Catches an empty list before a worker is started; a list whose files are all missing is
    // refused on the worker instead. As this is a coroutine, the exception reaches the caller when
    // the task is awaited.
    if (imagePaths.isEmpty()) {
        throw AppException(QStringLiteral("图片集为空，无法生成 EPUB"));
    }
    // The worker gets its own copies, while `imagePaths` is also passed on below to become the
    // answer's source list, skipped files included.
    auto work = [=] { return _compileImagesOnWorker(imagePaths, title, author); };
    co_return co_await _libraryBuildLogged(runOnWorker(std::move(work)),
                                           QStringLiteral("[Compiler][Images->EPUB]"),
                                           QStringLiteral("pages"), imagePaths);
}

} // namespace pagora
