/*
 * Pins down how reading annotations and image OCR pages are kept in two JSON files under the
 * documents directory: the exact text written, how ids are given out, which record a save
 * replaces, the order of results, and what odd or damaged content does. Most tests drive a bare
 * SideFileStore and reach the same file from the other side as well, planting raw bytes before a
 * call or reading them after it. Ids depend on what is already stored, so the saves inside a test
 * cannot be reordered. The last test uses the full repository instead, to tie the OCR file to the
 * removal of books.
 */
#include "core/app_exception.h"
#include "core/json.h"
#include "core/paths.h"
#include "repositories/side_file_store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace pagora;

namespace {

// GoogleTest builds a new fixture object for each test, so no store object is shared. The tests
// that expect ids to start at 1 also need a documents directory without side files from an earlier
// test.
class SideFilesTest : public test::TempDirTest {
protected:
    static QString annotationFile() { return documentsDirectory() + "/reading_annotations.json"; }
    static QString ocrFile() { return documentsDirectory() + "/image_ocr_pages.json"; }

    // A missing file and an empty one both come back as an empty array. A test that must tell them
    // apart asks QFileInfo::exists or expects non-empty text.
    static QByteArray read(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A failed ASSERT here returns from this helper only, and the calling test goes on. The bytes
    // are flushed when the local QFile is destroyed, so the store can read them as soon as the
    // call returns.
    static void write(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        // Truncate matters because loops rewrite one path with contents of different lengths;
        // without it the tail of a longer text could survive behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Leaves the id at its default of -1, which a save takes as a request for a new id. The
    // default argument is evaluated on each call, so every annotation made without a date gets its
    // own current time.
    static ReadingAnnotation annotation(int64_t bookId, const DateTime &createdAt = DateTime::now()) {
        ReadingAnnotation a;
        a.bookId = bookId;
        a.createdAt = createdAt;
        return a;
    }
    // Sets just the fields that decide which stored record a save replaces: book with page, and
    // content key.
    static ImageOcrPage page(int64_t bookId, int64_t pageIndex, const QString &contentKey) {
        ImageOcrPage p;
        p.bookId = bookId;
        p.pageIndex = pageIndex;
        p.contentKey = contentKey;
        return p;
    }

    SideFileStore store;
};

// Works for either record type, as it needs nothing but an id member. The order of the records is
// kept, so comparing the result checks order and ids together.
std::vector<int64_t> ids(const auto &records) {
    std::vector<int64_t> list;
    for (const auto &record : records) {
        list.push_back(record.id);
    }
    return list;
}

} // namespace

// Compares raw text, not parsed JSON, so that key order, number format, nulls and date format are
// all fixed. A change to any of them fails here even when the store could still read its own
// output.
TEST_F(SideFilesTest, WritesGoldenAnnotationAndOcrRecords) {
    // Format, colour, line style, line weight, fill style, opacity and comment are left unset on
    // purpose: the expected text then shows their defaults, such as "solid", "marker", 0.35 and a
    // null comment.
    ReadingAnnotation highlight;
    highlight.id = 1;
    highlight.bookId = 3;
    highlight.bookTitle = "史记";
    highlight.annotationType = "highlight";
    highlight.textQuote = "太史公曰";
    highlight.sourceCfiRange = "epubcfi(/6/4!/4/2/1:0)|epubcfi(/6/4!/4/2/1:4)";
    highlight.sourceStartCfi = "epubcfi(/6/4!/4/2/1:0)";
    highlight.sourceEndCfi = "epubcfi(/6/4!/4/2/1:4)";
    highlight.sourceProgress = 0.5;
    highlight.createdAt = DateTime::local(2024, 5, 1, 13, 45, 10, 123);
    // The extra 456 microseconds make the fraction six digits long, ".123456", while createdAt
    // above, with none, stops at ".123".
    highlight.updatedAt = DateTime::local(2024, 5, 1, 13, 45, 10, 123, 456);
    ReadingAnnotation underline = highlight;
    underline.id = 2;
    underline.annotationType = "underline";
    // A cleared optional must appear as null; its key is not dropped from the object.
    underline.textQuote.reset();
    underline.sourceStartCfi.reset();
    underline.sourceEndCfi.reset();
    // A whole number in a floating-point field has to keep its decimal point: 1.0 is written as
    // "1.0", not "1".
    underline.sourceProgress = 1.0;
    // 0xFF2196F3 is 4280391411, more than a signed 32-bit integer can hold, so the value must pass
    // through the file without turning negative.
    underline.colorValue = 0xFF2196F3;
    underline.lineStyle = "dashed";
    // An empty string is a value of its own: it is written as "" and does not fall back to the
    // default "marker".
    underline.fillStyle = "";
    underline.opacity = 1.0;
    underline.comment = "注";
    // A UTC time is written with a trailing Z, while the local times above carry no zone suffix at
    // all.
    underline.updatedAt = DateTime::utc(2024, 5, 1, 5, 45, 10, 123);
    store.writeAllAnnotations({highlight, underline});

    // The raw strings need the delimiter j because the data contains a closing parenthesis
    // followed by a quote, as in 1:4)", which would end a plain raw string early.
    EXPECT_EQ(read(annotationFile()).toStdString(),
              R"j([{"id":1,"bookId":3,"bookTitle":"史记","format":"epub","annotationType":"highlight",)j"
              R"j("textQuote":"太史公曰","sourceCfiRange":"epubcfi(/6/4!/4/2/1:0)|epubcfi(/6/4!/4/2/1:4)",)j"
              R"j("sourceStartCfi":"epubcfi(/6/4!/4/2/1:0)","sourceEndCfi":"epubcfi(/6/4!/4/2/1:4)",)j"
              R"j("sourceProgress":0.5,"colorValue":4294961979,"lineStyle":"solid","lineWeight":"normal",)j"
              R"j("fillStyle":"marker","opacity":0.35,"comment":null,"createdAt":"2024-05-01T13:45:10.123",)j"
              R"j("updatedAt":"2024-05-01T13:45:10.123456"},)j"
              R"j({"id":2,"bookId":3,"bookTitle":"史记","format":"epub","annotationType":"underline",)j"
              R"j("textQuote":null,"sourceCfiRange":"epubcfi(/6/4!/4/2/1:0)|epubcfi(/6/4!/4/2/1:4)",)j"
              R"j("sourceStartCfi":null,"sourceEndCfi":null,"sourceProgress":1.0,"colorValue":4280391411,)j"
              R"j("lineStyle":"dashed","lineWeight":"normal","fillStyle":"","opacity":1.0,"comment":"注",)j"
              R"j("createdAt":"2024-05-01T13:45:10.123","updatedAt":"2024-05-01T05:45:10.123Z"}])j");
    const auto back = store.readAllAnnotations();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], highlight);
    EXPECT_EQ(back[1], underline);
    // The Z must bring back a UTC time, not just the same digits read as local.
    EXPECT_TRUE(back[1].updatedAt.isUtc());

    ImageOcrPage ocr = page(4, 2, "ocr:4:2:abc");
    ocr.id = 5;
    ocr.imageRelativePath = "img/p2.png";
    ocr.status = "succeeded";
    ocr.engine = "native_ocr";
    // This field is a string that happens to hold JSON, so the file shows it quoted with escaped
    // inner quotes, not as a nested array.
    ocr.languageHintsJson = R"j(["zh-Hans","en-US"])j";
    ocr.text = "第一行\n第二行";
    ocr.averageConfidence = 0.875;
    ocr.lowConfidenceLineCount = 1;
    // Times on a whole second still get three fraction digits, "08:00:00.000".
    ocr.createdAt = DateTime::local(2024, 5, 2, 8, 0);
    ocr.updatedAt = DateTime::local(2024, 5, 2, 8, 0, 1);
    store.writeAllImageOcrPages({ocr});
    EXPECT_EQ(
        read(ocrFile()).toStdString(),
        R"j([{"id":5,"bookId":4,"pageIndex":2,"contentKey":"ocr:4:2:abc","imageRelativePath":"img/p2.png",)j"
        R"j("imageFingerprint":"","status":"succeeded","engine":"native_ocr","engineVersion":"",)j"
        R"j("languageHintsJson":"[\"zh-Hans\",\"en-US\"]","text":"第一行\n第二行","blocksJson":"[]",)j"
        R"j("averageConfidence":0.875,"lowConfidenceLineCount":1,"errorCode":null,"errorMessage":null,)j"
        R"j("createdAt":"2024-05-02T08:00:00.000","updatedAt":"2024-05-02T08:00:01.000"}])j");
    EXPECT_EQ(store.readAllImageOcrPages(), std::vector<ImageOcrPage>{ocr});
}

TEST_F(SideFilesTest, AnnotationIdsCountFromOneAndReplacingKeepsOrder) {
    EXPECT_TRUE(store.getAnnotationsByBook(1).empty());
    // Reading from a store with no file gives an empty list and must not create the file as a side
    // effect.
    EXPECT_FALSE(QFileInfo::exists(annotationFile()));

    ReadingAnnotation first = annotation(1);
    // Taken before the save, so that an updatedAt stamped during the save cannot be earlier.
    const DateTime before = DateTime::now();
    // The save writes the new id and updatedAt back into the caller's object, which is why it is
    // given a named variable.
    store.saveReadingAnnotation(first);
    EXPECT_EQ(first.id, 1);
    EXPECT_GE(first.updatedAt, before);
    EXPECT_TRUE(QFileInfo::exists(annotationFile()));

    ReadingAnnotation explicitId = annotation(2);
    explicitId.id = 7;
    store.saveReadingAnnotation(explicitId);
    EXPECT_EQ(explicitId.id, 7);
    ReadingAnnotation next = annotation(1);
    store.saveReadingAnnotation(next);
    // New ids are the highest stored id plus one, not the count plus one: with 1 and 7 stored the
    // next is 8, not 3.
    EXPECT_EQ(next.id, 8);

    // This object already carries id 1, so the save replaces that record where it stands and the
    // order stays 1, 7, 8.
    first.comment = "changed";
    store.saveReadingAnnotation(first);
    const auto all = store.readAllAnnotations();
    EXPECT_EQ(ids(all), (std::vector<int64_t>{1, 7, 8}));
    EXPECT_EQ(all[0].comment, "changed");

    // The caller's object is not kept: changing it after the save changes nothing stored.
    next.comment = "not saved";
    EXPECT_FALSE(store.readAllAnnotations()[2].comment.has_value());

    store.deleteReadingAnnotation(7);
    EXPECT_EQ(ids(store.readAllAnnotations()), (std::vector<int64_t>{1, 8}));
}

// The three annotations get ids 1, 2 and 3 in saving order but are 3, 1 and 2 microseconds after
// t0, so sorting by createdAt yields 2, 3, 1. That result also needs microseconds to survive the
// file.
TEST_F(SideFilesTest, AnnotationsOfABookComeOldestFirst) {
    const DateTime t0 = DateTime::local(2024, 1, 1);
    for (int64_t offset : {3, 1, 2}) {
        ReadingAnnotation a = annotation(9, t0.addMicroseconds(offset));
        store.saveReadingAnnotation(a);
    }
    // Older than the rest but in another book, so it would come first if the book filter were
    // lost.
    ReadingAnnotation other = annotation(10, t0);
    store.saveReadingAnnotation(other);
    const auto mine = store.getAnnotationsByBook(9);
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(ids(mine), (std::vector<int64_t>{2, 3, 1}));
}

// Valid JSON that is not an array, and blank text, count as no records. In an array, elements that
// are not objects are skipped: of the five in the last case just {"bookId":2} is left.
TEST_F(SideFilesTest, OddButReadableContentReadsAsEmptyOrIsSkipped) {
    const struct {
        const char *content;
        size_t records;
    } cases[] = {
        {"{}", 0}, {"", 0}, {"  \n\t", 0}, {"42", 0}, {R"([1,"x",null,{"bookId":2},[]])", 1},
    };
    for (const auto &c : cases) {
        write(annotationFile(), c.content);
        EXPECT_EQ(store.readAllAnnotations().size(), c.records) << c.content;
    }

    // An object at the top level holds no records, so the save starts again at id 1 and replaces
    // it with an array of one.
    write(annotationFile(), "{}");
    ReadingAnnotation a = annotation(1);
    store.saveReadingAnnotation(a);
    EXPECT_EQ(a.id, 1);
    const Json written = json::parse(read(annotationFile()));
    ASSERT_TRUE(written.is_array());
    EXPECT_EQ(written.size(), 1u);

    // Deleting an id nobody has still writes the file.
    QFile::remove(annotationFile());
    store.deleteReadingAnnotation(99);
    // The read helper gives empty bytes for a missing file, so "[]" proves that the delete created
    // it again.
    EXPECT_EQ(read(annotationFile()), "[]");
}

TEST_F(SideFilesTest, AMissingDateReadsAsTheTimeOfReadingAndIsStoredOnTheNextWrite) {
    write(annotationFile(), R"([{"bookId":2,"id":3.9}])");
    const DateTime before = DateTime::now();
    const auto all = store.readAllAnnotations();
    ASSERT_EQ(all.size(), 1u);
    // A fractional id is cut, not rounded: 3.9 becomes 3.
    EXPECT_EQ(all[0].id, 3);
    EXPECT_GE(all[0].createdAt, before);

    // No record has id 100. The delete is used for its rewrite of the file, which stores the date
    // that was filled in on reading.
    store.deleteReadingAnnotation(100);
    const Json written = json::parse(read(annotationFile()));
    EXPECT_TRUE(written[0]["createdAt"].is_string());
    // With the date now in the file, a later read returns the same time; before that, each read
    // would supply its own.
    EXPECT_EQ(DateTime::parse(json::toQString(written[0]["createdAt"])),
              store.readAllAnnotations()[0].createdAt);
}

// The first case is cut-off JSON, the others are well-formed with a wrong type or an unparsable
// date in one field. One bad field fails the whole file, since skipping the record would lose it
// on the next write. The leniency for a fractional annotation id does not extend to pageIndex,
// where 1.5 is refused.
TEST_F(SideFilesTest, UnreadableContentFailsEveryOperationAndLeavesTheFileAlone) {
    const struct {
        const char *file;
        const char *content;
    } cases[] = {
        {"reading_annotations.json", "[{\"id\":1,"},
        {"reading_annotations.json", R"([{"id":1,"bookTitle":5}])"},
        {"reading_annotations.json", R"([{"id":"1"}])"},
        {"reading_annotations.json", R"([{"id":1,"createdAt":"yesterday"}])"},
        {"reading_annotations.json", R"([{"id":1,"updatedAt":0}])"},
        {"reading_annotations.json", R"([{"id":1,"opacity":"0.3"}])"},
        {"image_ocr_pages.json", R"([{"id":1,"pageIndex":1.5}])"},
        {"image_ocr_pages.json", R"([{"id":1,"text":7}])"},
        {"image_ocr_pages.json", R"([{"id":1,"averageConfidence":true}])"},
    };
    for (const auto &c : cases) {
        const QString path = documentsDirectory() + "/" + c.file;
        write(path, c.content);
        const bool annotations = QString(c.file).startsWith("reading");
        if (annotations) {
            ReadingAnnotation a = annotation(1);
            EXPECT_ANY_THROW(store.saveReadingAnnotation(a)) << c.content;
            // A save that throws must not leave an id in the caller's object, or it would look
            // stored.
            EXPECT_EQ(a.id, -1);
            EXPECT_ANY_THROW(store.deleteReadingAnnotation(1)) << c.content;
            EXPECT_ANY_THROW(store.getAnnotationsByBook(1)) << c.content;
        } else {
            ImageOcrPage p = page(1, 0, "k");
            EXPECT_ANY_THROW(store.saveImageOcrPage(p)) << c.content;
            EXPECT_EQ(p.id, -1);
            EXPECT_ANY_THROW(store.deleteImageOcrPagesByBook(1)) << c.content;
            EXPECT_ANY_THROW(store.getImageOcrPage(1, 0)) << c.content;
        }
        // Byte for byte the same: saves and deletes have to read the file successfully before they
        // write it.
        EXPECT_EQ(read(path), QByteArray(c.content));
        QFile::remove(path);
    }
}

TEST_F(SideFilesTest, OcrPagesReplaceByContentKeyOrByBookAndPage) {
    ImageOcrPage p0 = page(1, 0, "a");
    ImageOcrPage p1 = page(1, 1, "b");
    store.saveImageOcrPage(p0);
    store.saveImageOcrPage(p1);
    EXPECT_EQ(p0.id, 1);
    EXPECT_EQ(p1.id, 2);

    // Same book and page, new content key: takes the stored record's place and id.
    ImageOcrPage again = page(1, 1, "b2");
    const DateTime before = DateTime::now();
    store.saveImageOcrPage(again);
    EXPECT_EQ(again.id, 2);
    EXPECT_GE(again.updatedAt, before);
    // Same content key on another page: replaces that record too.
    ImageOcrPage sameKey = page(1, 5, "a");
    store.saveImageOcrPage(sameKey);
    EXPECT_EQ(sameKey.id, 1);
    // New book and page with a new key: highest id plus one.
    ImageOcrPage fresh = page(2, 0, "c");
    store.saveImageOcrPage(fresh);
    EXPECT_EQ(fresh.id, 3);
    // An explicit id keeps itself even when it replaces another record.
    ImageOcrPage explicitId = page(2, 0, "c2");
    explicitId.id = 40;
    store.saveImageOcrPage(explicitId);

    const auto all = store.readAllImageOcrPages();
    // The trace: ids 1 and 2 are given to pages 0 and 1, two saves replace those records in place,
    // a new page gets 3, and the explicit 40 then takes over the place of 3.
    EXPECT_EQ(ids(all), (std::vector<int64_t>{1, 2, 40}));
    EXPECT_EQ(all[0].pageIndex, 5);
    EXPECT_EQ(all[1].contentKey, "b2");
    EXPECT_EQ(store.getImageOcrPage(1, 1)->contentKey, "b2");
    // Page 0 no longer exists, as its record was matched by content key "a" and became page 5.
    EXPECT_FALSE(store.getImageOcrPage(1, 0).has_value());
}

TEST_F(SideFilesTest, OcrPagesOfABookComeByPageAndGoTogether) {
    std::vector<ImageOcrPage> pages = {page(3, 2, "x2"), page(4, 0, "y0"), page(3, 0, "x0"),
                                       page(3, 1, "x1")};
    store.saveImageOcrPages(pages);
    // Ids follow the order of the list passed in, not page numbers, and are written back into the
    // caller's vector.
    EXPECT_EQ(ids(pages), (std::vector<int64_t>{1, 2, 3, 4}));

    std::vector<int64_t> order;
    for (const ImageOcrPage &p : store.getImageOcrPagesByBook(3)) {
        order.push_back(p.pageIndex);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));

    // Book 4's page lies between book 3's in the file, so the delete has to pick by book and not
    // by position.
    store.deleteImageOcrPagesByBook(3);
    EXPECT_TRUE(store.getImageOcrPagesByBook(3).empty());
    EXPECT_EQ(store.getImageOcrPagesByBook(4).size(), 1u);
}

using SideFilesStoreTest = test::StoreTest;

TEST_F(SideFilesStoreTest, DeletingOrClearingBooksRemovesTheirOcrPages) {
    Book first = newBook("a");
    Book second = newBook("b");
    // The books are saved first because the OCR pages and the note below refer to the ids those
    // saves assign.
    store->saveBook(first);
    store->saveBook(second);
    std::vector<ImageOcrPage> pages(2);
    pages[0].bookId = first.id;
    pages[0].contentKey = "1";
    pages[1].bookId = second.id;
    pages[1].contentKey = "2";
    store->saveImageOcrPages(pages);
    ReadingAnnotation note;
    note.bookId = first.id;
    store->saveReadingAnnotation(note);

    store->deleteBook(first.id);
    EXPECT_TRUE(store->getImageOcrPagesByBook(first.id).empty());
    EXPECT_EQ(store->getImageOcrPagesByBook(second.id).size(), 1u);
    // Annotations outlive their book, unlike OCR pages, both when one book is deleted and when all
    // are cleared.
    EXPECT_EQ(store->getAnnotationsByBook(first.id).size(), 1u);

    store->clearAllBooks();
    EXPECT_TRUE(store->getImageOcrPagesByBook(second.id).empty());
    EXPECT_EQ(store->getAnnotationsByBook(first.id).size(), 1u);
}
