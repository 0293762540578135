#include "core/app_exception.h"
#include "epub_test_book.h"
#include "epub_v3/cfi/book_chapters.h"
#include "epub_v3/layout/layout_page.h"
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_book_text_source.h"
#include "epub_v3/parser/epub_parser.h"
#include "services/epub_cover_extractor.h"
#include "support/images_drawn.h"
#include "support/temp_dir.h"
#include "support/work_cost.h"
#include "support/zip_sizes.h"
#include "widgets/reader/v3_image_block.h"

#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <cstring>
#include <gmock/gmock.h>

namespace pagora {
namespace {

using ::testing::HasSubstr;

constexpr int64_t kMiB = int64_t(1) << 20;

// A member of `size` zero bytes, made as libzip asks for it: the test never holds it whole.
zip_int64_t zeros(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command) {
    // state: bytes given so far, bytes in all.
    auto *left = static_cast<zip_uint64_t *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        left[0] = 0;
        return 0;
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min(length, left[1] - left[0]);
        std::memset(data, 0, n);
        left[0] += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_STAT: {
        auto *stat = static_cast<zip_stat_t *>(data);
        zip_stat_init(stat);
        stat->size = left[1];
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        std::memset(data, 0, 2 * sizeof(int));
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        delete[] left;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// Appends a member of `size` zeros to a written archive.
void addZeros(const QString &path, const QString &name, int64_t size) {
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), 0, &error);
    ASSERT_NE(archive, nullptr);
    auto *state = new zip_uint64_t[2]{0, zip_uint64_t(size)};
    zip_source_t *source = zip_source_function(archive, zeros, state);
    const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    ASSERT_EQ(zip_close(archive), 0);
}

quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A black RGB PNG of side x side pixels: a few hundred kilobytes that decode to side² x 4 bytes.
QByteArray blackPng(int side) {
    auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray body = QByteArray(type) + data;
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32(body), crc.data());
        return out + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(side), header.data());
    qToBigEndian<quint32>(quint32(side), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    // Each row: filter byte 0, then black pixels. qCompress gives a zlib stream after its 4-byte size.
    const QByteArray rows(qsizetype(side) * (1 + 3 * side), '\0');
    const QByteArray data = qCompress(rows, 1).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) +
           chunk("IEND", QByteArray());
}

class HostileEpubTest : public test::TempDirTest {
protected:
    void TearDown() override {
        epub::EpubAssetResolver().clearBook(_path);
        TempDirTest::TearDown();
    }

    // A book of one chapter showing one picture, with a cover image; `bomb` is added as zeros of
    // `size` bytes (it replaces the member of that name), recorded as `recorded` bytes when given.
    QString hostileBook(const QString &bomb, int64_t size, std::optional<quint32> recorded,
                        const QByteArray &picture = QByteArray("GIF89a")) {
        _path = root() + QStringLiteral("/hostile.epub");
        const QString manifest =
            QStringLiteral("<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                           "<item id=\"cover\" href=\"Images/cover.jpg\" media-type=\"image/jpeg\" "
                           "properties=\"cover-image\"/>"
                           "<item id=\"pic\" href=\"Images/pic.png\" media-type=\"image/png\"/>");
        test::ArchiveFiles others = {
            {QStringLiteral("OEBPS/c1.xhtml"),
             test::xhtml(QStringLiteral("<p>a</p><img src=\"Images/pic.png\"/>"))},
            {QStringLiteral("OEBPS/Images/cover.jpg"), QByteArray("\xFF\xD8\xFF", 3)},
            {QStringLiteral("OEBPS/Images/pic.png"), picture}};
        std::erase_if(others, [&](const auto &file) { return file.first == bomb; });
        test::writeZip(_path, test::bookFiles(
                                  test::opfXml(manifest, QStringLiteral("<itemref idref=\"c1\"/>")), others));
        if (!bomb.isEmpty()) {
            addZeros(_path, bomb, size);
        }
        if (recorded) {
            QFile file(_path);
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            test::patchRecordedSize(bytes, bomb.toUtf8(), *recorded);
            file.seek(0);
            file.write(bytes);
        }
        return _path;
    }

    QString _path;
};

// Each hostile book goes through what touches it (the import's cover extraction, the chapters'
// text, the reader's picture), and is refused there or shown, without its size in memory and, on the
// reader's thread, without holding it up.
TEST_F(HostileEpubTest, BombsAreRefusedOrShownWithinAMemoryBudget) {
    enum class Step { chapters, cover, picture };
    struct Case {
        const char *what;
        QString bomb;
        int64_t size;
        std::optional<quint32> recorded;
        Step step;
        // What the refusal says ("" when the step succeeds).
        const char *refusal;
        QByteArray picture = QByteArray("GIF89a");
    };
    const Case cases[] = {
        {"chapter bomb", "OEBPS/c1.xhtml", 300 * kMiB, std::nullopt, Step::chapters,
         "Archive member too large: OEBPS/c1.xhtml"},
        {"chapter lying about its size", "OEBPS/c1.xhtml", 300 * kMiB, 100, Step::chapters, "OEBPS/c1.xhtml"},
        {"cover bomb", "OEBPS/Images/cover.jpg", 300 * kMiB, std::nullopt, Step::cover,
         "Archive member too large: OEBPS/Images/cover.jpg"},
        {"cover lying about its size", "OEBPS/Images/cover.jpg", 300 * kMiB, 100, Step::cover,
         "OEBPS/Images/cover.jpg"},
        {"picture bomb", "OEBPS/Images/pic.png", 300 * kMiB, std::nullopt, Step::picture, "no bytes"},
        {"picture lying about its size", "OEBPS/Images/pic.png", 300 * kMiB, 100, Step::picture, "no bytes"},
        // 7500 x 7500 pixels decode to 225 MB.
        {"pixel bomb", "", 0, std::nullopt, Step::picture, "", blackPng(7500)},
    };
    {
        // The application has its fonts loaded before it shows a book; the first text drawn in a
        // process loads them (the failure box's caption is Chinese: a CJK face too), which is not the
        // pictures' cost.
        QImage warm(32, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter(&warm).drawText(QPointF(0, 12), QStringLiteral("a图"));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = hostileBook(c.bomb, c.size, c.recorded, c.picture);
        const test::PeakMemory memory;
        const double cpuStart = test::threadCpuMs();
        QString refusal;
        switch (c.step) {
        case Step::chapters: {
            try {
                epub::EpubBookTextSource().chapterTexts(QStringLiteral("b"), path, QStringLiteral("t"));
            } catch (const AppException &e) {
                refusal = e.message();
            }
            // The reader tells a chapter over the cap from a damaged one, to say why it shows neither.
            const epub::BookChapters chapters(std::make_shared<const epub::ParsedEpub>(
                epub::EpubParser().parse(QStringLiteral("b"), path, QStringLiteral("t"))));
            EXPECT_EQ(chapters.chapter(0), nullptr);
            EXPECT_EQ(chapters.failure(0),
                      c.recorded ? epub::ChapterFailure::unreadable : epub::ChapterFailure::tooLarge);
            break;
        }
        case Step::cover: {
            const EpubCoverExtractor::Extraction extraction = EpubCoverExtractor::extract(path);
            EXPECT_FALSE(extraction.coverPath.has_value());
            refusal = extraction.logLine;
            break;
        }
        case Step::picture: {
            const epub::ParsedEpub book =
                epub::EpubParser().parse(QStringLiteral("b"), path, QStringLiteral("t"));
            V3ImageBlock images([&] { return &book; }, {}, {});
            QImage page(400, 600, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&page);
            const epub::LayoutImageItem item(300, 0, std::nullopt, QStringLiteral("Images/pic.png"),
                                             QString(), false);
            // Read and decoded on workers; the UI thread only draws what came in.
            EXPECT_TRUE(test::paintUntilImagesDrawn(
                images, [&] { images.paintImage(painter, item, QRectF(0, 0, 400, 300), 1.0); }));
            refusal = images.bytesFor(item.src)->bytes ? QString() : QStringLiteral("no bytes");
            break;
        }
        }
        EXPECT_THAT(refusal.toStdString(), HasSubstr(c.refusal));
        EXPECT_LT(memory.riseMb(), 200);
        // The reader reads chapters and draws pictures on its UI thread: a 16 ms timer there would be
        // held up by this work. (The cover is extracted on a worker; pictures are read and decoded on
        // workers.)
        if (c.step != Step::cover) {
            EXPECT_LT(test::threadCpuMs() - cpuStart, 100);
        }
        epub::EpubAssetResolver().clearBook(path);
    }
}

} // namespace
} // namespace pagora
