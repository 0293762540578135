/*
 * Tests the conversion of plain text into EPUB books at two levels. The first tests reach single
 * steps of UnifiedEpubCompiler through Access: decoding the bytes, splitting at headings, forming
 * paragraphs and packing the archive. The CompileTxtTest cases run the whole of compileTxt on text
 * files and look at the returned path, the status texts, the log and the package in the library.
 * Packages are unpacked by readPackage, which keeps the entry order as well as the bytes, and the
 * log is reset around each of these cases so that its lines can be counted.
 */
#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/paths.h"
#include "epub_v3/parser/epub_asset_resolver.h"
#include "epub_v3/parser/epub_parser.h"
#include "support/await.h"
#include "support/temp_dir.h"
#include "txt_samples.h"
#include "unified_epub_compiler_access.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "utils/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <map>

using namespace pagora;

namespace {

using Access = UnifiedEpubCompilerTestAccess;
using Chapter = Access::Chapter;

// names keeps the order of the archive, which the sorted map cannot show; a name stored twice
// would also appear twice here.
struct PackageEntries {
    std::vector<QString> names;
    std::map<QString, QByteArray> content;
};

PackageEntries readPackage(const QByteArray &bytes) {
    PackageEntries result;
    const auto archive = ZipArchive::fromBytes(bytes);
    for (const ZipArchive::Entry &entry : archive->entries()) {
        result.names.push_back(entry.name);
        result.content[entry.name] = archive->readBytes(entry);
    }
    return result;
}

// A file that cannot be opened gives empty bytes, so a missing golden file shows up as a failed
// comparison.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray golden(const QString &name) {
    return readFile(QStringLiteral(PAGORA_TEST_FIXTURES "/epub_package/") + name);
}

// The first local header of the archive: "mimetype", stored, no extra field, its 20 bytes right after.
void expectMimetypeFirstAndStored(const QByteArray &zip) {
    // 58 is the 30-byte fixed header, the 8-byte name and the 20 bytes of content, so the reads
    // below stay inside the data. A failed assertion leaves only this helper, not the calling
    // test.
    ASSERT_GE(zip.size(), 58);
    EXPECT_EQ(zip.left(4), QByteArray("PK\x03\x04", 4));
    // Zip numbers are little-endian: the low byte comes first and the second is shifted up by 8.
    EXPECT_EQ(uchar(zip[8]) | uchar(zip[9]) << 8, 0) << "compression method";
    EXPECT_EQ(uchar(zip[26]) | uchar(zip[27]) << 8, 8) << "name length";
    EXPECT_EQ(uchar(zip[28]) | uchar(zip[29]) << 8, 0) << "extra field length";
    EXPECT_EQ(zip.mid(30, 8), "mimetype");
    EXPECT_EQ(zip.mid(38, 20), "application/epub+zip");
}

// The smallest valid PNG: one transparent pixel.
QByteArray tinyPng() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
}

TEST(UnifiedEpubCompilerTest, PackageMatchesTheCommittedFiles) {
    const std::vector<Chapter> chapters = {
        {"Tom & <Jerry>", "chapter_0001.xhtml", "<p>one</p>\n<p>two</p>"},
        {u"第二章"_qs, "chapter_0002.xhtml", "<figure><img src=\"images/pic.png\" alt=\"\"/></figure>"},
    };
    const QByteArray zip = Access::buildReflowableEpub(
        chapters, "&<>", u"李白"_qs, {}, {{"images/pic.png", tinyPng()}}, ".note { color: #555; }");
    expectMimetypeFirstAndStored(zip);
    const PackageEntries package = readPackage(zip);
    // The order is part of the check: mimetype leads, and the navigation and package files follow
    // the chapters and images they list.
    EXPECT_EQ(package.names,
              (std::vector<QString>{"mimetype", "META-INF/container.xml", "OEBPS/styles.css",
                                    "OEBPS/chapter_0001.xhtml", "OEBPS/chapter_0002.xhtml",
                                    "OEBPS/images/pic.png", "OEBPS/nav.xhtml", "OEBPS/content.opf"}));
    EXPECT_EQ(package.content.at("OEBPS/images/pic.png"), tinyPng());
    for (const char *name : {"META-INF/container.xml", "OEBPS/styles.css", "OEBPS/chapter_0001.xhtml",
                             "OEBPS/chapter_0002.xhtml", "OEBPS/nav.xhtml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(package.content.at(name), golden(QString::fromLatin1(name).section('/', -1)));
    }
    // The identifier and the modified stamp change with every build.
    QString opf = QString::fromUtf8(package.content.at("OEBPS/content.opf"));
    const QRegularExpression identifier("urn:pagora:\\d{16}");
    // Both patterns are checked for a match before they are replaced by placeholders; after that
    // the rest can be compared byte for byte. The angle brackets in this pattern make it match
    // only a whole element text, and the replacement puts them back.
    const QRegularExpression modified(">\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ<");
    EXPECT_TRUE(identifier.match(opf).hasMatch());
    EXPECT_TRUE(modified.match(opf).hasMatch());
    opf.replace(identifier, "{identifier}").replace(modified, ">{modified}<");
    EXPECT_EQ(opf.toUtf8(), golden("content.opf"));
}

TEST(UnifiedEpubCompilerTest, PackageDetails) {
    const Chapter chapter{"A&B", "page_0001.xhtml", "<p>x</p>"};
    // Image books have no heading: line 9 holds only its indent.
    const QStringList imageBook = Access::chapterXhtml(chapter, "image-book").split('\n');
    ASSERT_EQ(imageBook.size(), 12);
    EXPECT_EQ(imageBook[7], "  <body class=\"image-book\">");
    EXPECT_EQ(imageBook[8], "    ");
    EXPECT_EQ(Access::chapterXhtml(chapter, "").split('\n')[8], "    <h1>A&amp;B</h1>");

    // Numbers are padded to at least four digits and grow beyond that: 10 gives 0010, 10000 stays
    // whole. The spine refers to a chapter by its manifest id, so both lines must form it alike.
    EXPECT_EQ(Access::chapterManifestLine(10, "chapter_0010.xhtml"),
              "<item id=\"item_0010\" href=\"chapter_0010.xhtml\" media-type=\"application/xhtml+xml\"/>");
    EXPECT_EQ(Access::chapterSpineLine(10000), "<itemref idref=\"item_10000\"/>");
    EXPECT_EQ(Access::chapterFileName(10), "chapter_0010.xhtml");
    EXPECT_EQ(Access::chapterFileName(10000), "chapter_10000.xhtml");
    EXPECT_TRUE(Access::stylesCss("").endsWith("}\n\n"));
    EXPECT_EQ(Access::formatEpubModified(DateTime::utc(2024, 3, 5, 7, 8, 9, 123)), "2024-03-05T07:08:09Z");

    // Letter case does not matter; an extension that is not known, here .webp or none at all,
    // falls back to the general binary type.
    const struct {
        const char *extension, *type;
    } types[] = {{".jpg", "image/jpeg"},          {".JPEG", "image/jpeg"},
                 {".png", "image/png"},           {".gif", "image/gif"},
                 {".svg", "image/svg+xml"},       {".webp", "application/octet-stream"},
                 {"", "application/octet-stream"}};
    for (const auto &t : types) {
        EXPECT_EQ(Access::mimeTypeForExtension(t.extension), t.type) << t.extension;
    }

    // Empty title and author; a title holding a control character never reaches the XML.
    const struct {
        QString title, author, expectedTitle, expectedAuthor;
    } metadata[] = {
        {"", "", "Untitled", u"未知"_qs},
        {QString("A") + QChar(1) + "<B>", QChar(0x0C) + QString("Li"), "A&lt;B&gt;", "Li"},
    };
    for (const auto &m : metadata) {
        // The title is used for both book and chapter, so it passes through all three files
        // searched below.
        const std::vector<Chapter> chapters = {{m.title, "chapter_0001.xhtml", "<p>x</p>"}};
        const PackageEntries package = readPackage(Access::buildReflowableEpub(chapters, m.title, m.author));
        const QString opf = QString::fromUtf8(package.content.at("OEBPS/content.opf"));
        EXPECT_TRUE(opf.contains("<dc:title>" + m.expectedTitle + "</dc:title>")) << opf.toStdString();
        EXPECT_TRUE(opf.contains("<dc:creator>" + m.expectedAuthor + "</dc:creator>")) << opf.toStdString();
        for (const char *name : {"OEBPS/content.opf", "OEBPS/nav.xhtml", "OEBPS/chapter_0001.xhtml"}) {
            EXPECT_FALSE(package.content.at(name).contains('\x01')) << name;
        }
    }
}

TEST(UnifiedEpubCompilerTest, TextBecomesParagraphs) {
    // A blank line ends a paragraph; a single break joins two lines, with a space only between
    // English letters or digits. In the fifth case CR LF twice separates the paragraphs, the lone
    // CR is a simple break, and the wide leading spaces are trimmed.
    const struct {
        QString text;
        QStringList paragraphs;
    } cases[] = {
        {"Hello\nworld", {"Hello world"}}, // English words: one space
        {"well-\nknown", {"well-known"}},  // hyphen: nothing, the hyphen stays
        {u"床前明月光，\n疑是地上霜。"_qs, {u"床前明月光，疑是地上霜。"_qs}}, // Chinese: nothing
        {"end.\nNext", {"end.Next"}}, // only letters and digits get a space
        {u"　　第一段\r\n\r\n　　第二段\r第三行"_qs, {u"第一段"_qs, u"第二段第三行"_qs}},
        {"\n \n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Access::textToParagraphs(c.text), c.paragraphs);
    }
    // NUL and form feed are removed, a tab stays; markup characters are escaped, quotes are not.
    EXPECT_EQ(Access::paragraphsToHtml(
                  {QString("a") + QChar(0) + "b" + QChar(0x0C) + "c\td", " ", "<\"x\" & 'y'>"}),
              "<p>abc\td</p>\n<p>&lt;\"x\" &amp; 'y'&gt;</p>");
}

TEST(UnifiedEpubCompilerTest, SplitsChaptersAtHeadingLines) {
    const QString nineThousand = QString(9000, u'字');
    // A supplementary character (two units) standing astride unit 4000.
    const QString astride = QString(3999, u'x') + QString::fromUtf8("\xF0\xA0\x80\x80") + QString(10, u'y');
    // A heading on the first line, or right below another heading, opens no chapter. Text before
    // the first one that does becomes 正文. When no line counts as a heading and the text is not
    // blank, it is cut into pieces of 4000 units with numbered titles. The cut moves back to 3999
    // rather than split a surrogate pair, which leaves 2 + 10 = 12 units for the next piece; a
    // rest of white space makes no chapter.
    const struct {
        const char *name;
        QString text;
        QStringList titles;
        std::vector<qsizetype> pieceLengths; // for the fixed-length fallback
        QString firstBody;
    } cases[] = {
        {"empty", " \n\n ", {u"正文"_qs}, {}, u"<p>内容为空</p>"_qs},
        {"first line heading stays in 正文",
         u"第一章 开始\n正文一\n第二章 继续\n正文二"_qs,
         {u"正文"_qs, u"第二章 继续"_qs},
         {},
         u"<p>第一章 开始正文一</p>"_qs},
        {"consecutive headings",
         u"前言\n第1章\n第2章\n内容"_qs,
         {u"正文"_qs, u"第1章"_qs},
         {},
         u"<p>前言</p>"_qs},
        {"English headings",
         "Intro\nChapter 12\nA\nCHAPTER 3\nB\n  section 4 \nC",
         {u"正文"_qs, "Chapter 12", "CHAPTER 3", "section 4"},
         {},
         "<p>Intro</p>"},
        {"not headings",
         u"序\n第 1 章\nA\n序章\nB\n第１章\nC\n见第2章\nD"_qs,
         {u"第 1 章"_qs},
         {},
         u"<p>序第 1 章A序章B第１章C见第2章D</p>"_qs},
        {"9000 units", nineThousand, {u"第 1 章"_qs, u"第 2 章"_qs, u"第 3 章"_qs}, {4000, 4000, 1000}, {}},
        {"surrogate pair astride 4000", astride, {u"第 1 章"_qs, u"第 2 章"_qs}, {3999, 12}, {}},
        {"white space past a piece's end", QString(4000, u'x') + QString(3000, u' ') + u"\n \n"_qs,
         {u"第 1 章"_qs}, {4000}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Chapter> chapters = Access::splitTxtIntoChapters(c.text);
        QStringList titles;
        for (size_t i = 0; i < chapters.size(); ++i) {
            titles << chapters[i].title;
            EXPECT_EQ(chapters[i].href, Access::chapterFileName(qsizetype(i) + 1));
        }
        EXPECT_EQ(titles, c.titles);
        if (!c.firstBody.isEmpty()) {
            EXPECT_EQ(chapters.front().bodyHtml, c.firstBody);
        }
        for (size_t i = 0; i < c.pieceLengths.size() && i < chapters.size(); ++i) {
            // One paragraph per piece here: its text is the piece (the headings case joins lines).
            const QString body = chapters[i].bodyHtml;
            // The tags of a paragraph take 7 characters, so a body of 4007 is a piece of 4000.
            // Each further paragraph takes 7 more, while the line break between them stays in the
            // count.
            EXPECT_EQ(body.size() - 7 - body.count('\n') * 7, c.pieceLengths[i]) << i;
        }
    }
}

TEST(UnifiedEpubCompilerTest, DecodesUtf8ElseGb18030ElseLatin1) {
    const QString chinese = u"春眠不觉晓，处处闻啼鸟。\n"_qs;
    const QByteArray gbkLine = "\xB4\xBA\xC3\xDF\xB2\xBB\xBE\xF5\xCF\xFE\xA3\xAC\xB4\xA6\xB4\xA6\xCE\xC5\xCC"
                               "\xE4\xC4\xF1\xA1\xA3\n"; // GBK
    // Whole lines of 25 bytes keep characters uncut: 10 KiB gives 10240 / 25 + 1 = 410 lines,
    // 10250 bytes, just over the size asked for.
    const auto gbkOf = [&](qsizetype bytes) { return gbkLine.repeated(bytes / gbkLine.size() + 1); };
    const QString supplementary = QString::fromUtf8("\xF0\xA0\x80\x80");
    // Decoding is all or nothing. In the last case two bytes are cut off, the line break and half
    // of the final full stop; the single byte left over makes the text invalid as GB18030, and the
    // whole of it is read as Latin-1.
    const struct {
        const char *name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"UTF-8", chinese.toUtf8(), chinese},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + chinese.toUtf8(), chinese},
        {"GBK 10 KiB", gbkOf(10 << 10), chinese.repeated(gbkOf(10 << 10).size() / gbkLine.size())},
        {"GBK 600 KiB", gbkOf(600 << 10), chinese.repeated(gbkOf(600 << 10).size() / gbkLine.size())},
        {"GB18030 four-byte character", QByteArray("\x95\x32\x82\x36"), supplementary},
        {"neither", QByteArray("caf\xE9 \xFF\x80"), QString::fromLatin1("caf\xE9 \xFF\x80")},
        {"GBK cut inside a character", gbkLine.chopped(2), QString::fromLatin1(gbkLine.chopped(2))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::decodeText(c.bytes), c.expected);
    }
}

// --- whole conversions

class CompileTxtTest : public test::TempDirTest {
protected:
    // The log outlives a single test, so it is emptied before and after; otherwise compilerLog
    // would also return lines of an earlier test.
    void SetUp() override {
        TempDirTest::SetUp();
        Logger::resetForTesting();
    }
    void TearDown() override {
        Logger::resetForTesting();
        TempDirTest::TearDown();
    }

    struct Run {
        CompiledPublication publication;
        QStringList statuses;
    };

    // The callback writes into the local run, which is still alive because await returns only
    // after the conversion has ended.
    Run compile(const QString &path, const QString &title = u"书"_qs, const QString &author = u"佚名"_qs) {
        Run run;
        run.publication = test::await(UnifiedEpubCompiler::compileTxt(
            path, title, author, [&run](const QString &text) { run.statuses << text; }));
        return run;
    }

    // The converter's log lines in order, without the time stamps.
    static QStringList compilerLog() {
        QStringList lines;
        for (const QString &line : Logger::sessionLogs()) {
            // Cuts at the first bracket followed by a space, which ends the time stamp; later ones
            // in the message are kept.
            const QString message = line.section("] ", 1);
            if (message.startsWith("[Compiler][TXT->EPUB]")) {
                // The log lists the newest line first, so prepending restores the order of events.
                lines.prepend(message);
            }
        }
        return lines;
    }

    static QStringList stagingFolders() {
        return QDir(temporaryDirectory()).entryList({"epub_compile_*"}, QDir::Dirs | QDir::Hidden);
    }

    static PackageEntries libraryPackage(const CompiledPublication &publication) {
        return readPackage(readFile(StorageHelper::getAbsolutePath(publication.epubRelativePath)));
    }
};

// A UTF-8 text of exactly `size` bytes with English headings.
QByteArray textOfSize(qsizetype size) {
    QByteArray text = "Opening line.\n";
    // At the sizes used here a chapter adds at most 314 bytes, so stopping 400 short of the target
    // cannot overshoot it. The rest, more than 86 bytes, becomes one line of y in the last
    // chapter, which makes the size exact.
    for (int i = 1; text.size() < size - 400; ++i) {
        text += "Chapter " + QByteArray::number(i) + "\n" + QByteArray(300, 'x') + "\n";
    }
    return text + QByteArray(size - text.size(), 'y');
}

TEST_F(CompileTxtTest, RoutesBySizeWithStatusTextsAndLogLinesInOrder) {
    // 1 MiB itself already counts as large; one byte less takes the direct route.
    const struct {
        qsizetype size;
        bool large;
    } cases[] = {{1048575, false}, {1048576, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Logger::resetForTesting();
        const QString path = writeFile(QString("route-%1.txt").arg(c.size), textOfSize(c.size));
        const Run run = compile(path, u"大书.txt"_qs);

        // The title ended in .txt; the library name drops that and puts a 13-digit number in
        // front.
        EXPECT_TRUE(QRegularExpression(u"^\\d{13}_大书\\.epub$"_qs)
                        .match(run.publication.epubRelativePath)
                        .hasMatch())
            << run.publication.epubRelativePath.toStdString();
        EXPECT_TRUE(run.publication.sourceImagePaths.isEmpty());
        const PackageEntries package = libraryPackage(run.publication);
        ASSERT_FALSE(package.names.empty());
        EXPECT_EQ(package.names.front(), "mimetype");
        EXPECT_EQ(package.names.back(), "OEBPS/content.opf");
        expectMimetypeFirstAndStored(
            readFile(StorageHelper::getAbsolutePath(run.publication.epubRelativePath)));
        EXPECT_TRUE(stagingFolders().isEmpty());

        const QStringList log = compilerLog();
        // Five entries are not chapters: mimetype, container.xml, styles.css, nav.xhtml and
        // content.opf.
        const qsizetype chapters = qsizetype(package.names.size()) - 5;
        if (c.large) {
            // The large route reports no step in between: two status texts and two log lines, the
            // start and the result.
            EXPECT_EQ(run.statuses,
                      (QStringList{u"正在读取文本…"_qs, u"正在后台编译大文本，时间会稍长…"_qs}));
            ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
            EXPECT_TRUE(
                QRegularExpression("^\\[Compiler\\]\\[TXT->EPUB\\] Built \\S+ via background task in \\d+ms$")
                    .match(log[1])
                    .hasMatch())
                << log[1].toStdString();
        } else {
            EXPECT_EQ(run.statuses,
                      (QStringList{u"正在读取文本…"_qs, u"正在解析章节…"_qs, u"正在生成 EPUB…"_qs}));
            // Start, read, decoded, one line per 50 chapters and one for the last, zipped, built.
            const qsizetype progressLines = chapters / 50 + (chapters % 50 ? 1 : 0);
            // With 120 chapters there would be 3 progress lines, at 50, 100 and 120, and 8 lines
            // in all. The progress lines begin at index 3, so the last one is at 2 + 3 = 5 and the
            // zip line at 6.
            ASSERT_EQ(log.size(), 5 + progressLines) << log.join('\n').toStdString();
            // The duration differs from run to run, so the expected line borrows the real one's
            // tail after " in "; what is compared is the part before it.
            EXPECT_EQ(log[1], QString("[Compiler][TXT->EPUB] Read source bytes=%1 in ").arg(c.size) +
                                  log[1].section(" in ", 1));
            // The text is plain ASCII, so characters and bytes have the same count.
            EXPECT_TRUE(
                log[2].startsWith(QString("[Compiler][TXT->EPUB] Decoded text chars=%1, chapters=%2 in ")
                                      .arg(c.size)
                                      .arg(chapters)));
            EXPECT_TRUE(
                log[3].startsWith("[Compiler][TXT->EPUB] Prepared chapters 50/" + QString::number(chapters)));
            EXPECT_TRUE(log[2 + progressLines].startsWith(
                QString("[Compiler][TXT->EPUB] Prepared chapters %1/%1 in ").arg(chapters)));
            EXPECT_TRUE(log[3 + progressLines].startsWith("[Compiler][TXT->EPUB] Stream-zipped EPUB in "));
            EXPECT_EQ(log.last(), "[Compiler][TXT->EPUB] Built " + run.publication.epubRelativePath +
                                      " with " + QString::number(chapters) + " chapters in " +
                                      log.last().section(" in ", 1));
        }
        EXPECT_EQ(log[0], "[Compiler][TXT->EPUB] Start: path=" + path);
    }
}

TEST_F(CompileTxtTest, StagesOnTmpfsAndMovesAcrossFileSystems) {
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        GTEST_SKIP() << "/dev/shm is not available";
    }
    // A plain rename cannot cross file systems, so a book staged here has to be copied on its way
    // to a library elsewhere. The folder is deleted when the test ends.
    QTemporaryDir shm(QStringLiteral("/dev/shm/pagora-test-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString small = writeFile("small.txt", u"第1章\n甲\n第2章\n乙"_qs.toUtf8());
    const QString large = writeFile("large.txt", textOfSize(UnifiedEpubCompiler::kLargeTxtBytes));
    qputenv("TMPDIR", shm.path().toUtf8());
    for (const QString &path : {small, large}) {
        SCOPED_TRACE(path.toStdString());
        const Run run = compile(path);
        EXPECT_TRUE(QFileInfo::exists(StorageHelper::getAbsolutePath(run.publication.epubRelativePath)));
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

TEST_F(CompileTxtTest, FailureLeavesNoStagingFolderOrLibraryFile) {
    const QString small = writeFile("small.txt", u"第1章\n甲\n第2章\n乙"_qs.toUtf8());
    const QString large = writeFile("large.txt", textOfSize(UnifiedEpubCompiler::kLargeTxtBytes));
    EXPECT_THROW(compile(root() + "/missing.txt"), AppException);
    // The library folder cannot be created: the finished package cannot be moved in.
    const QString library = documentsDirectory() + "/solvane_library";
    QDir(library).removeRecursively();
    // writeFile takes a path below the root, hence the relative form. The plain file occupies the
    // name, so no folder can be made there.
    writeFile(QDir(root()).relativeFilePath(library), "not a folder");
    for (const QString &path : {small, large}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(compile(path), AppException);
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
    // The text is 12 bytes long: the blocking file was neither replaced nor written to.
    EXPECT_EQ(QFileInfo(library).size(), 12);
}

TEST_F(CompileTxtTest, Tang300InUtf8AndGbkGiveTheSameBook) {
    const QString utf8 = PAGORA_SHARED_FIXTURE("txt/tang300-utf8.txt");
    const QString gbk = test::sharedFixturePath("txt/tang300-gbk.txt");
    const PackageEntries fromUtf8 = libraryPackage(compile(utf8).publication);
    const PackageEntries fromGbk = libraryPackage(compile(gbk).publication);

    QStringList expectedEntries = {"mimetype", "META-INF/container.xml", "OEBPS/styles.css"};
    QStringList navTitles;
    // The file opens with the heading of volume 1, which stays inside the first chapter because it
    // stands on the first line. So the list runs from 正文 to 第2卷 and on to 第11卷, eleven in all.
    for (int i = 1; i <= 11; ++i) {
        expectedEntries << QString("OEBPS/chapter_%1.xhtml").arg(i, 4, 10, QChar('0'));
        navTitles << (i == 1 ? u"正文"_qs : QString(u"第%1卷"_qs).arg(i));
    }
    expectedEntries << "OEBPS/nav.xhtml"
                    << "OEBPS/content.opf";
    EXPECT_EQ(QStringList(fromUtf8.names.begin(), fromUtf8.names.end()), expectedEntries);
    EXPECT_EQ(fromUtf8.names, fromGbk.names);
    for (const QString &name : fromUtf8.names) {
        // The package file is left out because its identifier and time stamp differ between the
        // two builds.
        if (name != "OEBPS/content.opf") {
            EXPECT_EQ(fromUtf8.content.at(name), fromGbk.content.at(name)) << name.toStdString();
        }
    }
    const QString nav = QString::fromUtf8(fromUtf8.content.at("OEBPS/nav.xhtml"));
    QStringList shown;
    for (const QRegularExpressionMatch &m : QRegularExpression("\">([^<]*)</a>").globalMatch(nav)) {
        shown << m.captured(1);
    }
    EXPECT_EQ(shown, navTitles);
    EXPECT_TRUE(QString::fromUtf8(fromUtf8.content.at("OEBPS/chapter_0001.xhtml"))
                    .contains(u"<h1>正文</h1>\n    <p>第1卷《感遇·其一》"_qs));
}

TEST_F(CompileTxtTest, LargeGbkTextGivesTheChaptersOfItsUtf8Form) {
    const std::optional<test::GbkSample> &sample = test::largeGbkSample();
    if (!sample) {
        GTEST_SKIP() << "fortunes-zh is not installed";
    }
    const PackageEntries fromGbk = libraryPackage(compile(writeFile("big-gbk.txt", sample->gbk)).publication);
    const PackageEntries fromUtf8 =
        libraryPackage(compile(writeFile("big-utf8.txt", sample->utf8)).publication);
    // A count this high means that the text was really split; two wrong but equal books of one
    // chapter would pass the rest.
    EXPECT_GT(fromGbk.names.size(), size_t(50));
    EXPECT_EQ(fromGbk.names, fromUtf8.names);
    for (const QString &name : fromGbk.names) {
        if (name.startsWith("OEBPS/chapter_") || name == "OEBPS/nav.xhtml") {
            ASSERT_EQ(fromGbk.content.at(name), fromUtf8.content.at(name)) << name.toStdString();
        }
    }
}

} // namespace

TEST_F(CompileTxtTest, HeadingsTooDenseForChaptersAreMergedIntoABookTheReaderOpens) {
    // Every other line a heading: 30000 chapters of one line each.
    QByteArray text = "Opening line.\n";
    // One line of text after each heading is what lets the next heading open a chapter of its own.
    for (int i = 1; i <= 30000; ++i) {
        text += "Chapter " + QByteArray::number(i) + "\nline " + QByteArray::number(i) + "\n";
    }
    const QString path = QDir(temporaryDirectory()).filePath(u"dense.txt"_qs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    const Run run = compile(path);
    const QString book = StorageHelper::getAbsolutePath(run.publication.epubRelativePath);
    const epub::ParsedEpub parsed = epub::EpubParser().parse(u"b"_qs, book, u"书"_qs);
    // 30001 chapters ("正文" first) in runs of four: 7501.
    EXPECT_EQ(parsed.spine.size(), 7501u);
    // The first file holds 正文 and chapters 1 to 3, the second 4 to 7. A merged file takes the
    // title of its first chapter; the others keep theirs as second-level headings inside it, and
    // Chapter 8 begins the next file.
    EXPECT_EQ(parsed.spine[1].title.value_or(QString()), u"Chapter 4"_qs);
    const std::optional<QByteArray> second =
        epub::EpubAssetResolver().loadBytes(parsed, parsed.spine[1].href);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->contains("<h2>Chapter 5</h2>\n    <p>line 5</p>")) << second->left(600).toStdString();
    EXPECT_TRUE(second->contains("<p>line 7</p>"));
    EXPECT_FALSE(second->contains("Chapter 8"));
    epub::EpubAssetResolver().clearBook(book);
}
