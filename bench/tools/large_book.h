/*
 * Makes up the text and package files of an EPUB in memory and packs them into a zip archive with
 * libzip. One generator, seeded once, supplies first the vocabulary and then every choice in the
 * chapters, so adding, removing or moving a single draw changes the text that follows it. The
 * chapter loop collects the documents together with their manifest, spine and navigation entries,
 * and the package files are put together from these afterwards. The writer takes the finished list
 * in its order and hands the buffers to libzip, which needs them until the archive is closed.
 */
#pragma once

// A large EPUB written on demand, so that no large book has to live in the repository: many chapters of
// mostly Devanagari paragraphs with Chinese and Latin ones between them, tables and lists, a navigation
// document naming every chapter. The same seed always gives the same book, byte for byte.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zip.h>

namespace pagora::bench {

struct LargeBookShape {
    int chapters = 2000;
    // Paragraphs of a chapter run from this many to twice as many.
    int paragraphs = 15;
    // A Devanagari word put into every third chapter's first paragraph, so that a search for it has a
    // known number of hits (one per such chapter, apart from where the vocabulary forms it by chance).
    QString markerWord = QStringLiteral("पुस्तकालय");
};

namespace large_book_detail {

// A small linear congruential generator: the same sequence on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : _state(seed) {}
    uint32_t next() {
        // The unsigned product wraps modulo 2^64, which is well defined and part of the sequence.
        _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so only the upper 31 bits
        // are returned: values run from 0 to 2^31 - 1.
        return uint32_t(_state >> 33);
    }
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    int below(int n) { return int(next() % uint32_t(n)); }
    // Small indexes far more often than large ones, as words of a language are.
    int skewedBelow(int n) {
        const double r = double(next()) / 4294967296.0;
        return int(r * r * n);
    }

private:
    uint64_t _state;
};

// Makes 600 words of two to four syllables, each a consonant followed by a sign. The first sign is
// empty and leaves the consonant bare. Repeated words are not filtered out.
inline QStringList devanagariWords(Random &random) {
    const QString consonants = QStringLiteral("कखगघचछजझटठडढतथदधनपफबभमयरलवशसह");
    const QStringList signs = {QString(),           QStringLiteral("ा"), QStringLiteral("ि"), QStringLiteral("ी"),
                               QStringLiteral("ु"), QStringLiteral("ू"), QStringLiteral("े"), QStringLiteral("ै"),
                               QStringLiteral("ो"), QStringLiteral("ौ"), QStringLiteral("ं"), QStringLiteral("्र")};
    QStringList words;
    for (int w = 0; w < 600; ++w) {
        QString word;
        const int syllables = 2 + random.below(3);
        for (int s = 0; s < syllables; ++s) {
            // Each of these consonants is one UTF-16 unit, so indexing the string can't split a
            // character.
            word += consonants[random.below(int(consonants.size()))];
            word += signs[random.below(int(signs.size()))];
        }
        words << word;
    }
    return words;
}

// Needed for text put into markup, such as a caller's marker word: a bare & or < would make the
// chapter malformed XML.
inline QString escaped(const QString &text) {
    return text.toHtmlEscaped();
}

} // namespace large_book_detail

// The book's members in archive order: mimetype first (stored), then the container, the package,
// the navigation document and the chapters.
inline std::vector<std::pair<QString, QByteArray>> largeBookFiles(const LargeBookShape &shape, uint64_t seed = 41) {
    using namespace large_book_detail;
    Random random(seed);
    // Drawn before anything that depends on the shape, so the vocabulary is the same for one seed
    // whatever the number of chapters.
    const QStringList hindi = devanagariWords(random);
    const QString hanzi = QStringLiteral(
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经"
        "十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质");
    const QStringList latin = QStringLiteral(
        "the river ran under old stone bridges while lanterns burned along the quay and merchants counted coins "
        "before evening fell over quiet streets of the harbour town where sailors spoke of distant islands")
                                  .split(u' ');
    const auto devanagariParagraph = [&](int words) {
        QStringList out;
        for (int w = 0; w < words; ++w) {
            out << hindi[random.skewedBelow(int(hindi.size()))];
        }
        return out.join(u' ') + QStringLiteral("।");
    };
    const auto chineseParagraph = [&](int chars) {
        QString out;
        for (int c = 0; c < chars; ++c) {
            out += hanzi[random.skewedBelow(int(hanzi.size()))];
            // The commas come on top of the requested characters, one after every 17th. A call
            // with 80 adds four of them and the final stop, 85 in all; a call with 6 adds no
            // comma.
            if (c % 17 == 16) {
                out += QStringLiteral("，");
            }
        }
        return out + QStringLiteral("。");
    };
    const auto latinParagraph = [&](int words) {
        QStringList out;
        for (int w = 0; w < words; ++w) {
            out << latin[random.below(int(latin.size()))];
        }
        QString text = out.join(u' ') + u'.';
        // The full stop is already in place, so there is a first character even when no words were
        // asked for.
        text[0] = text[0].toUpper();
        return text;
    };

    std::vector<std::pair<QString, QByteArray>> files;
    QString manifest;
    QString spine;
    QString nav;
    for (int i = 0; i < shape.chapters; ++i) {
        // The id serves as file name, manifest id, spine reference and section id, so these must
        // stay in step. The first chapter is c0001; the letter is needed because an XML id can't
        // start with a digit. From 10,000 chapters on, ids simply grow longer.
        const QString id = QStringLiteral("c%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        // One arg call replaces every %1, so the number appears in all three languages.
        const QString title = QStringLiteral("अध्याय %1 · 第%1章 · Chapter %1").arg(i + 1);
        QString body = QStringLiteral("<h2>%1</h2>\n").arg(escaped(title));
        // The + 1 makes the upper end reachable: with 15, the draw is 0 to 15 and a chapter has 15
        // to 30 paragraphs.
        const int paragraphs = shape.paragraphs + random.below(shape.paragraphs + 1);
        for (int p = 0; p < paragraphs; ++p) {
            QString text;
            const int kind = random.below(10);
            // Of the ten equally likely kinds, seven give Devanagari, two Chinese and one Latin.
            if (kind < 7) {
                text = devanagariParagraph(40 + random.below(60));
            } else if (kind < 9) {
                text = chineseParagraph(80 + random.below(120));
            } else {
                text = latinParagraph(40 + random.below(60));
            }
            // With 2,000 chapters these are i = 0, 3, up to 1998, so 667 chapters carry the word.
            if (p == 0 && i % 3 == 0) {
                text = shape.markerWord + u' ' + text;
            }
            body += QStringLiteral("<p>%1</p>\n").arg(escaped(text));
            // Chapters with i = 1, 5, 9 and so on get a list after their third paragraph, so a
            // shape with very few paragraphs may have none.
            if (p == 2 && i % 4 == 1) {
                body += QStringLiteral("<ul>\n");
                for (int item = 0; item < 5; ++item) {
                    body += QStringLiteral("<li>%1</li>\n").arg(escaped(devanagariParagraph(6 + random.below(8))));
                }
                body += QStringLiteral("</ul>\n");
            }
            // Chapters with i = 2, 7, 12 and so on get a table after the fifth paragraph. A
            // chapter such as i = 17 meets both conditions and has a list as well.
            if (p == 4 && i % 5 == 2) {
                body += QStringLiteral("<table>\n<tr><th>क्रम</th><th>名称</th><th>Value</th></tr>\n");
                for (int row = 0; row < 4; ++row) {
                    body += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                                .arg(row + 1)
                                .arg(escaped(chineseParagraph(6)), escaped(latinParagraph(3)));
                }
                body += QStringLiteral("</table>\n");
            }
        }
        // The three texts are filled in by one arg call, which doesn't search inserted text for
        // markers, so a percent sign with a digit in the body stays as it is.
        const QString document =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"hi\">\n"
                           "<head><title>%1</title></head>\n<body>\n<section id=\"%2\">\n%3</section>\n</body>\n</html>\n")
                .arg(escaped(title), id, body);
        files.emplace_back(QStringLiteral("OEBPS/text/%1.xhtml").arg(id), document.toUtf8());
        // These links leave out OEBPS/ because they are resolved against the package and
        // navigation documents, which lie in that folder.
        manifest += QStringLiteral("<item id=\"%1\" href=\"text/%1.xhtml\" media-type=\"application/xhtml+xml\"/>\n").arg(id);
        spine += QStringLiteral("<itemref idref=\"%1\"/>\n").arg(id);
        nav += QStringLiteral("<li><a href=\"text/%1.xhtml\">%2</a></li>\n").arg(id, escaped(title));
    }

    const QByteArray container =
        "<?xml version=\"1.0\"?>\n<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
        "</container>\n";
    // The seed fills %1 first; the entries then fill %2 and %3 together.
    const QString opf =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
                       "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"uid\">urn:pagora:large-book:%1</dc:identifier>"
                       "<dc:title>बड़ी पुस्तक · 大书 · A Large Book</dc:title><dc:language>hi</dc:language>"
                       "<dc:creator>Pagora</dc:creator></metadata>\n"
                       "<manifest>\n<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
                       "%2</manifest>\n<spine>\n%3</spine>\n</package>\n")
            .arg(seed)
            .arg(manifest, spine);
    const QString navDocument =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                       "<head><title>Contents</title></head>\n<body>\n<nav epub:type=\"toc\"><ol>\n%1</ol></nav>\n"
                       "</body>\n</html>\n")
            .arg(nav);

    std::vector<std::pair<QString, QByteArray>> book = {
        {QStringLiteral("mimetype"), QByteArray("application/epub+zip")},
        {QStringLiteral("META-INF/container.xml"), container},
        {QStringLiteral("OEBPS/content.opf"), opf.toUtf8()},
        {QStringLiteral("OEBPS/nav.xhtml"), navDocument.toUtf8()},
    };
    book.insert(book.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return book;
}

// Writes the book to a file (replacing it). Throws std::runtime_error when the archive cannot be written.
inline void writeLargeBook(const QString &path, const LargeBookShape &shape, uint64_t seed = 41) {
    const std::vector<std::pair<QString, QByteArray>> files = largeBookFiles(shape, seed);
    int error = 0;
    // An existing file is treated as empty, but libzip writes only on closing, so a failure while
    // adding leaves the old file alone.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    // libzip reads the buffers when the archive is closed; `files` keeps them alive until then.
    for (const auto &[name, content] : files) {
        // The last 0 tells libzip not to free the buffer, which belongs to the QByteArray.
        zip_source_t *source = zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over a source only when adding succeeds, so here it must be freed
            // separately.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name.toStdString());
        }
        // Stored without compression, the mimetype text can be read directly near the start of the
        // file, which is how EPUBs are recognised.
        zip_set_file_compression(archive, zip_uint64_t(index), name == QLatin1String("mimetype") ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) {
        // A failed close leaves the archive open, so it still has to be released.
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

} // namespace pagora::bench
