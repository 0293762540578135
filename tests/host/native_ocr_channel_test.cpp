/*
 * Drives the OCR channel as a client would, by method name and a map of arguments, and checks the
 * replies and error codes. Temporary folders linked to parts of the installed language data stand
 * in for machines with fewer languages, a wrong module name for a machine without the engine. The
 * helpers wait for the answer and unpack it as a reply or an error, recording a test failure if it
 * is the other kind. The last tests run real recognition.
 */
#include "native_ocr_channel.h"
#include "ocr_samples.h"
#include "support/await.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pagora;
using minglan::NativeOcrChannel;

namespace {

// A tessdata folder of the test holding only the given languages of the installed data.
QString tessdataWith(const QString &root, const QStringList &languages) {
    const QString dir = root + QStringLiteral("/tessdata");
    QDir().mkpath(dir);
    for (const QString &language : languages) {
        const QString name = language + QStringLiteral(".traineddata");
        // A link, so the data is not copied. With no languages the folder still exists but is
        // empty.
        QFile::link(QDir(NativeOcrChannel::defaultTessdataDir()).filePath(name), QDir(dir).filePath(name));
    }
    return dir;
}

ChannelResult call(NativeOcrChannel &channel, const QString &method, const QVariant &arguments = {}) {
    return test::await(channel.handle(method, arguments), 120000);
}

QVariantMap reply(const ChannelResult &result) {
    if (const auto *error = std::get_if<ChannelError>(&result)) {
        // ADD_FAILURE does not stop the test, so the empty map goes on to the caller's own checks.
        ADD_FAILURE() << error->code.toStdString() << ": " << error->message.toStdString();
        return {};
    }
    return std::get<QVariant>(result).toMap();
}

ChannelError error(const ChannelResult &result) {
    if (const auto *failure = std::get_if<ChannelError>(&result)) {
        return *failure;
    }
    ADD_FAILURE() << "expected an error";
    return {};
}

// Shared area over the area covered by both. Two 10 by 10 boxes shifted sideways by 5 share 50 of
// 150, about 0.33; boxes apart give 0. At least one box needs an area, or the division is 0 by 0.
double intersectionOverUnion(const QRectF &a, const QRectF &b) {
    const QRectF common = a.intersected(b);
    const double shared = common.width() * common.height();
    return shared / (a.width() * a.height() + b.width() * b.height() - shared);
}

QRectF boxOf(const QVariantMap &block) {
    const QVariantMap box = block["boundingBox"].toMap();
    return {box["x"].toDouble(), box["y"].toDouble(), box["width"].toDouble(), box["height"].toDouble()};
}

class NativeOcrChannelTest : public test::TempDirTest {};

} // namespace

TEST_F(NativeOcrChannelTest, AvailabilityListsTheInstalledLanguages) {
    struct Case {
        const char *name;
        QStringList installed;
        QVariantMap expected;
    };
    NativeOcrChannel installed;
    // The engine is dereferenced next, and its version is part of the expected answer even where
    // no language is installed.
    ASSERT_NE(installed.engine(), nullptr);
    const QString version = installed.engine()->version();
    // The languages come back in a fixed order, not that of the list: the second case names eng
    // first, yet zh-Hans leads. The maps are compared whole, so an available engine must not send
    // unavailableReason.
    const Case cases[] = {
        {"all three",
         {"chi_sim", "chi_tra", "eng"},
         {{"available", true},
          {"engine", "tesseract"},
          {"engineVersion", version},
          {"supportedLanguages", QStringList{"zh-Hans", "zh-Hant", "en-US"}}}},
        {"no traditional Chinese",
         {"eng", "chi_sim"},
         {{"available", true},
          {"engine", "tesseract"},
          {"engineVersion", version},
          {"supportedLanguages", QStringList{"zh-Hans", "en-US"}}}},
        {"empty folder",
         {},
         {{"available", false},
          {"engine", "tesseract"},
          {"engineVersion", version},
          {"supportedLanguages", QStringList{}},
          {"unavailableReason", "ocr_language_data_missing"}}},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A numbered folder for each case, so the links of one do not show up in the next.
        NativeOcrChannel channel(tessdataWith(root() + "/" + QString::number(i++), c.installed));
        EXPECT_EQ(reply(call(channel, "getAvailability")), c.expected);
    }
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+").match(version).hasMatch()) << version.toStdString();
}

// Without its module the channel still answers, with the loader's reason, and tries again next time.
TEST_F(NativeOcrChannelTest, WithoutTheEngineModuleBothMethodsFailWithTheReason) {
    // The language data is the default one, so the module name is the sole cause of the failure.
    NativeOcrChannel channel(NativeOcrChannel::defaultTessdataDir(), "libminglan_ocr_absent.so");
    const QVariantMap page{{"absolutePath", root() + "/page.png"}, {"languageHints", QStringList{"en"}}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ChannelError availability = error(call(channel, "getAvailability"));
        EXPECT_EQ(availability.code, "ocr_engine_unavailable");
        EXPECT_TRUE(availability.message.startsWith("The OCR engine cannot be loaded: "));
        EXPECT_TRUE(availability.message.contains("libminglan_ocr_absent.so"))
            << availability.message.toStdString();
        // The image was never written, yet the code is not image_decode_failed: the engine is
        // needed before the image is read.
        EXPECT_EQ(error(call(channel, "recognizeImage", page)).code, "recognition_failed");
    }
    EXPECT_EQ(channel.engine(), nullptr);
}

TEST_F(NativeOcrChannelTest, ChecksArgumentsAndPicksLanguagesFromTheHints) {
    NativeOcrChannel channel(tessdataWith(root(), {"eng", "chi_sim"}));

    // In turn: not a map, no path, an empty path, and a number, which is refused although a
    // QVariant could convert it to a string.
    const QVariant badArguments[] = {
        QString("/tmp/page.png"),
        QVariantMap{{"languageHints", QStringList{"en"}}},
        QVariantMap{{"absolutePath", ""}},
        QVariantMap{{"absolutePath", 5}},
    };
    for (const QVariant &arguments : badArguments) {
        SCOPED_TRACE(arguments.toString().toStdString());
        EXPECT_EQ(error(call(channel, "recognizeImage", arguments)),
                  (ChannelError{"bad_args", "absolutePath is required."}));
    }

    struct Case {
        const char *name;
        QVariant hints;
        QStringList languages;
    };
    // Hints that are absent, null or hold no string give both installed languages, but an empty
    // list gives English alone. Otherwise the order of first mention counts: en-GB gives eng,
    // zh-CN gives chi_sim, zh-Hans and en repeat them, and fr is dropped. A language without data
    // is not replaced by another.
    const Case cases[] = {
        {"absent", QVariant(), {"chi_sim", "eng"}},
        {"null", QVariant::fromValue(nullptr), {"chi_sim", "eng"}},
        {"empty", QVariantList{}, {"eng"}},
        {"a number", QVariantList{1}, {"chi_sim", "eng"}},
        {"zh and en", QVariantList{"zh", "en"}, {"chi_sim", "eng"}},
        {"regions and repeats", QVariantList{"en-GB", "zh-CN", "zh-Hans", "fr", "en"}, {"eng", "chi_sim"}},
        {"traditional Chinese without its data", QVariantList{"zh-Hant"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap arguments{{"absolutePath", "/tmp/page.png"}};
        // The invalid QVariant of the first case leaves the key out; the null one is valid and is
        // sent, so the two cases differ.
        if (c.hints.isValid()) {
            arguments.insert("languageHints", c.hints);
        }
        EXPECT_EQ(channel.tesseractLanguages(arguments), c.languages);
    }
    const QVariantMap noLanguage{{"absolutePath", "/tmp/page.png"},
                                 {"languageHints", QVariantList{"zh-Hant"}}};
    // With no language left the request fails instead of falling back to a default.
    EXPECT_EQ(error(call(channel, "recognizeImage", noLanguage)).code, "recognition_failed");
    EXPECT_EQ(error(call(channel, "foo")).code, MethodChannelRegistry::kUnimplemented);
}

TEST_F(NativeOcrChannelTest, FilesThatAreNotImagesFailToDecode) {
    NativeOcrChannel channel;
    // The name ends in .png but the content is text, so the extension must not be enough. A
    // missing file gives the same error.
    const QString text = writeFile("notes.png", "just some text\n");
    for (const QString &path : {root() + "/missing.png", text}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(error(call(channel, "recognizeImage", QVariantMap{{"absolutePath", path}})),
                  (ChannelError{"image_decode_failed", "Unable to decode image."}));
    }
}

TEST_F(NativeOcrChannelTest, BlankImageGivesAnEmptyPage) {
    NativeOcrChannel channel;
    QImage blank(120, 80, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    const QString path = root() + "/blank.png";
    ASSERT_TRUE(blank.save(path));
    const QVariantMap page =
        reply(call(channel, "recognizeImage",
                   QVariantMap{{"absolutePath", path}, {"languageHints", QStringList{"en"}}}));
    EXPECT_EQ(page["text"].toString(), "");
    EXPECT_TRUE(page["blocks"].toList().isEmpty());
    // With no lines there is nothing to average, and the answer is 0, not a division by zero.
    EXPECT_EQ(page["averageConfidence"].toDouble(), 0.0);
    EXPECT_EQ(page["lowConfidenceLineCount"].toInt(), 0);
}

// Real Tesseract on a drawn image: the lines come top-down with their text, a high confidence and
// boxes where they were drawn (a box measured from the bottom would miss them).
TEST_F(NativeOcrChannelTest, TesseractReadsADrawnChineseAndEnglishImage) {
    const test::DrawnOcrSample sample = test::drawOcrSample();
    const QString path = root() + "/drawn.png";
    ASSERT_TRUE(sample.image.save(path));
    NativeOcrChannel channel;

    const QVariantMap page =
        reply(call(channel, "recognizeImage",
                   QVariantMap{{"absolutePath", path}, {"languageHints", QStringList{"zh", "en"}}}));

    const QVariantList blocks = page["blocks"].toList();
    // Fatal, because the loop reads two blocks and pairs block i with drawn line i, which also
    // checks their order.
    ASSERT_EQ(blocks.size(), 2) << page["text"].toString().toStdString();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sample.lines[i].toStdString());
        const QVariantMap block = blocks[i].toMap();
        // Tesseract reads the full-width colon as ": ", hence the compact comparison.
        EXPECT_EQ(test::compactText(block["text"].toString()), test::compactText(sample.lines[i]));
        EXPECT_GE(block["confidence"].toDouble(), 0.8);
        EXPECT_GE(intersectionOverUnion(boxOf(block), sample.lineBoxes[i]), 0.5);
    }
    EXPECT_GE(page["averageConfidence"].toDouble(), 0.8);
    EXPECT_EQ(page["lowConfidenceLineCount"].toInt(), 0);
}
