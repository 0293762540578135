/*
 * Checks how replies on a method channel become OCR availability values, page results or
 * exceptions. The platform object and a fake host share one channel registry, so each call travels
 * from the platform through the registry to the fake, which answers with whatever reply the test
 * stored last. Both tests call the platform before the fake exists to cover the case with no
 * handler, so the fake has to be built after those checks.
 */
#include "services/native_ocr_platform.h"
#include "support/await.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

using namespace pagora;

namespace {

// A host that answers every call with one fixed reply, a little later, and keeps the last arguments.
class FakeOcrHost {
public:
    // The handler keeps a bare pointer to this object and is not removed on destruction, so make
    // no channel call after the host is gone.
    explicit FakeOcrHost(MethodChannelRegistry &channels) {
        channels.setHandler(NativeOcrPlatform::kChannel,
                            [this](QString method, QVariant arguments) { return handle(method, arguments); });
    }
    ChannelResult reply;
    QVariant lastArguments;

private:
    // Arguments come by value so that the coroutine owns them across the suspension below.
    QCoro::Task<ChannelResult> handle(QString, QVariant arguments) {
        // Even a zero-length timer completes through the event loop, so the caller has to wait for
        // its answer instead of getting it inside the call.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        lastArguments = arguments;
        const ChannelResult answer = reply;
        co_return answer;
    }
};

} // namespace

TEST(NativeOcrPlatformTest, AvailabilityWithoutAHostOrFromAFailingOneIsUnavailable) {
    MethodChannelRegistry channels;
    NativeOcrPlatform platform(channels);
    const NativeOcrAvailability unsupported = NativeOcrAvailability::unsupported();
    EXPECT_EQ(test::await(platform.getAvailability()), unsupported);
    EXPECT_FALSE(unsupported.available);
    EXPECT_EQ(unsupported.unavailableReason, "unsupported_platform");
    EXPECT_FALSE(unsupported.engine || unsupported.engineVersion);
    EXPECT_TRUE(unsupported.supportedLanguages.isEmpty());

    FakeOcrHost host(channels);
    struct Case {
        const char *name;
        ChannelResult reply;
        NativeOcrAvailability expected;
    };
    NativeOcrAvailability fromError;
    // The error's code becomes the reason; its message "busy" is not expected anywhere.
    fromError.unavailableReason = "ocr_busy";
    fromError.fromErrorReply = true;
    NativeOcrAvailability full;
    full.available = true;
    full.engine = "tesseract";
    full.engineVersion = "5.3.0";
    // The host sends the number 3, which is expected back as the text "3".
    full.supportedLanguages = {"zh-Hans", "3"};
    // A reply that is not a map counts as unsupported, but a map whose "available" is the string
    // "true" yields a default value instead.
    const Case cases[] = {
        {"error reply", ChannelError{"ocr_busy", "busy"}, fromError},
        {"not a map", QVariant(QStringLiteral("yes")), unsupported},
        {"a full map (languages in text form)",
         QVariant(QVariantMap{{"available", true},
                              {"engine", "tesseract"},
                              {"engineVersion", "5.3.0"},
                              {"supportedLanguages", QVariantList{"zh-Hans", 3}}}),
         full},
        {"available only when the boolean true", QVariant(QVariantMap{{"available", "true"}}),
         NativeOcrAvailability{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.reply = c.reply;
        EXPECT_EQ(test::await(platform.getAvailability()), c.expected);
    }
    // Unlike a language entry, a numeric engine is not turned into text but throws.
    host.reply = QVariant(QVariantMap{{"available", true}, {"engine", 5}});
    EXPECT_THROW(test::await(platform.getAvailability()), JsonTypeError);
}

TEST(NativeOcrPlatformTest, RecognizeImageReadsThePageAndPassesFailuresOn) {
    MethodChannelRegistry channels;
    NativeOcrPlatform platform(channels);
    // Turns a PlatformException into its code so that failures compare as strings; other exception
    // types pass through and fail the test.
    const auto failureCode = [&]() -> QString {
        try {
            test::await(platform.recognizeImage("/x/page.png", {"zh", "en"}));
        } catch (const PlatformException &e) {
            return e.code();
        }
        return "no failure";
    };
    // Without a host, recognition throws, whereas the availability query returns a value.
    EXPECT_EQ(failureCode(), "unimplemented");

    FakeOcrHost host(channels);
    host.reply = ChannelError{"image_decode_failed", "Unable to decode image."};
    EXPECT_EQ(failureCode(), "image_decode_failed");
    // The fake records arguments before it answers, so they can be checked even after an error
    // reply.
    EXPECT_EQ(host.lastArguments.toMap(),
              (QVariantMap{{"absolutePath", "/x/page.png"}, {"languageHints", QVariantList{"zh", "en"}}}));
    host.reply = QVariant(QVariantList{});
    EXPECT_EQ(failureCode(), "invalid_result");

    // A block without a box gets zeros, a line's box is read, entries that are not maps are skipped.
    host.reply = QVariant(QVariantMap{
        {"text", "书帆\nPagora"},
        {"blocks",
         QVariantList{
             QVariantMap{{"text", "书帆"},
                         {"confidence", 0.9},
                         {"lines", QVariantList{QVariantMap{{"text", "书帆"},
                                                            {"confidence", 1},
                                                            {"boundingBox", QVariantMap{{"x", 0.25},
                                                                                        {"y", 0.5},
                                                                                        {"width", 0.5},
                                                                                        {"height", 0.125}}}},
                                                "stray"}}},
             "stray"}},
        {"averageConfidence", 0.9},
        {"lowConfidenceLineCount", 2.7}});
    const NativeOcrPageResult page = test::await(platform.recognizeImage("/x/page.png", {}));
    EXPECT_EQ(page.text, "书帆\nPagora");
    EXPECT_DOUBLE_EQ(page.averageConfidence, 0.9);
    // The 2.7 sent is cut to 2; rounding would give 3.
    EXPECT_EQ(page.lowConfidenceLineCount, 2);
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0].boundingBox, QRectF(0, 0, 0, 0));
    ASSERT_EQ(page.blocks[0].lines.size(), 1u);
    EXPECT_EQ(page.blocks[0].lines[0].boundingBox, QRectF(0.25, 0.5, 0.5, 0.125));
    // Compared as text, so key order and number form count: the line's integer confidence 1 must
    // come out as 1.0.
    EXPECT_EQ(
        json::dumpString(page.blocks[0].toJson()),
        R"({"text":"书帆","confidence":0.9,"boundingBox":{"x":0.0,"y":0.0,"width":0.0,"height":0.0},)"
        R"("lines":[{"text":"书帆","confidence":1.0,"boundingBox":{"x":0.25,"y":0.5,"width":0.5,"height":0.125}}]})");

    host.reply = QVariant(QVariantMap{{"text", "a"}});
    const NativeOcrPageResult bare = test::await(platform.recognizeImage("/x/page.png", {}));
    EXPECT_TRUE(bare.blocks.empty());
    EXPECT_EQ(bare.averageConfidence, 0.0);
    // A missing box is accepted as zeros, but one of the wrong type throws.
    host.reply = QVariant(QVariantMap{{"blocks", QVariantList{QVariantMap{{"boundingBox", "top"}}}}});
    EXPECT_THROW(test::await(platform.recognizeImage("/x/page.png", {})), JsonTypeError);
}
