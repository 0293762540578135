// Developer tool: prints what the package parser reads from an EPUB file, as JSON.
//   epub_inspect book.epub
#include "core/app_exception.h"
#include "core/json.h"
#include "epub_v3/parser/epub_parser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

using namespace pagora;
using namespace pagora::epub;

namespace {

// Turns the contents tree into nested arrays by calling itself for each level, keeping the order
// of the entries. An empty list gives an empty array.
Json tocJson(const std::vector<TocEntry> &entries) {
    Json list = Json::array();
    for (const TocEntry &entry : entries) {
        Json item = {{"title", entry.title.toStdString()}, {"href", entry.href.toStdString()}};
        // Only entries with children get the key, so a leaf has just a title and an href.
        if (!entry.children.empty()) {
            item["children"] = tocJson(entry.children);
        }
        // Moved, not copied, because the item may hold a whole subtree by now.
        list.push_back(std::move(item));
    }
    return list;
}

// Builds the nested lists first and puts them into one object at the end. The arrays are created
// explicitly, so a book without, say, overlays or manifest items still shows an empty container
// and not null.
Json bookJson(const ParsedEpub &book) {
    Json manifest = Json::array();
    for (const EpubAssetRef &item : book.manifest.items()) {
        Json properties = Json::array();
        for (const QString &token : item.properties) {
            properties.push_back(token.toStdString());
        }
        manifest.push_back({{"id", item.id.toStdString()},
                            {"href", item.href.toStdString()},
                            {"fullPath", item.fullPath.toStdString()},
                            {"mediaType", item.mediaType.toStdString()},
                            {"properties", properties},
                            {"mediaOverlay", json::optionalText(item.mediaOverlay)}});
    }
    Json spine = Json::array();
    for (const SpineChapter &chapter : book.spine) {
        spine.push_back({{"index", chapter.index},
                         {"idref", chapter.idref.toStdString()},
                         {"href", chapter.href.toStdString()},
                         {"fullPath", chapter.fullPath.toStdString()},
                         {"mediaType", chapter.mediaType.toStdString()},
                         {"title", json::optionalText(chapter.title)},
                         {"mediaOverlayId", json::optionalText(chapter.mediaOverlayId)},
                         {"mediaOverlayHref", json::optionalText(chapter.mediaOverlayHref)}});
    }
    Json overlays = Json::object();
    // JSON object keys are strings, so the numeric index becomes text here: 3 is written as "3".
    for (const auto &[index, overlay] : book.mediaOverlays) {
        Json segments = Json::array();
        for (const EpubMediaOverlaySegment &segment : overlay.segments) {
            // Clip times are written as the plain counts of their durations. A segment without an
            // end keeps the clipEndUs key with null, which tells it apart from an end at 0.
            segments.push_back({{"textFragment", json::optionalText(segment.textFragment)},
                                {"audioHref", segment.audioHref.toStdString()},
                                {"audioPath", segment.audioPath.toStdString()},
                                {"clipBeginUs", segment.clipBegin.count()},
                                {"clipEndUs", segment.clipEnd ? Json(segment.clipEnd->count()) : Json()}});
        }
        overlays[std::to_string(index)] = {{"segments", segments}};
    }
    return {{"title", book.title.toStdString()},
            {"author", json::optionalText(book.author)},
            {"opfPath", book.opfPath.toStdString()},
            {"filePath", book.filePath.toStdString()},
            {"isFixedLayout", book.isFixedLayout},
            {"manifest", manifest},
            {"spine", spine},
            {"toc", tocJson(book.toc)},
            {"mediaOverlays", overlays}};
}

} // namespace

// Exits with 2 for a wrong number of arguments, 1 when parsing or output building throws, and 0
// after printing.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: epub_inspect <book.epub>\n");
        return 2;
    }
    // The argument is decoded with the locale's encoding and made absolute, so filePath in the
    // output doesn't depend on how the path was typed.
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    try {
        // The parser's log lines go to stderr, the JSON to stdout.
        const ParsedEpub book =
            EpubParser().parse(QStringLiteral("0"), path, QFileInfo(path).completeBaseName());
        // The whole text is built before anything is printed, so an exception leaves stdout empty
        // and a script never reads half a document.
        std::printf("%s\n", bookJson(book).dump(2).c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "epub_inspect: %s\n", errorText(e).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
