// Feeds arbitrary text to the CFI reader. The input's first line is the CFI; the rest, when there
// is any, is the chapter document whose text index answers for every chapter. Errors must be the
// documented exceptions; a CFI that reads must write back and read again to the same place.
#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/cfi/epub_cfi_codec.h"
#include "epub_v3/parser/xml_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace pagora::epub;

const ChapterTextIndex kDefaultIndex = ChapterTextIndexer().build(
    "<html><body>\n<p>Hello <b>bold</b> world</p><!-- c --><p>a<![CDATA[x]]>b</p>\n</body></html>");

ParsedEpub makeBook() {
    ParsedEpub book;
    const char *idrefs[] = {"c01", "c!02", "c[03]", "c^04"};
    for (int i = 0; i < 4; ++i) {
        SpineChapter chapter;
        chapter.index = i;
        chapter.idref = QString::fromLatin1(idrefs[i]);
        book.spine.push_back(chapter);
    }
    return book;
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ParsedEpub book = makeBook();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString cfi = QString::fromUtf8(newline < 0 ? input : input.left(newline));

    ChapterTextIndex index = kDefaultIndex;
    if (newline >= 0) {
        try {
            index = ChapterTextIndexer().build(input.mid(newline + 1));
        } catch (const XmlParseError &) {
            return 0;
        }
    }
    const EpubCfiCodec codec;
    const auto source = [&](int chapter) {
        check(chapter >= 0 && size_t(chapter) < book.spine.size(),
              "index asked for a chapter outside the spine");
        return index;
    };
    ReadingPosition position;
    try {
        position = codec.parse(cfi, book, source);
    } catch (const InvalidArgumentError &) {
        return 0;
    } catch (const OutOfRangeError &) {
        return 0;
    }
    check(position.charOffset >= 0 && position.charOffset <= index.totalLength(),
          "offset outside the chapter");
    // What was read writes back, under every idref, and reads again to the same place.
    const QString written = codec.generate(book, index, position);
    check(codec.parse(written, book, source) == position, "round trip");
    const ReadingSelectionCfiRange range =
        codec.generateRange(book, index, {position.chapterIndex, 0, position.charOffset});
    check(codec.parse(range.endCfi, book, source) == position, "range end round trip");
    return 0;
}
