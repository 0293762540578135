/*
 * Checks how the assistant's records become JSON and how they are read back. Writing tests build a
 * record in code and compare its dump with a complete string, so key order, nulls and number forms
 * count as well as values. Reading tests feed in raw JSON to show which gaps get defaults, which
 * odd values are tolerated and which kinds throw JsonTypeError. Times run through most of it: some
 * forms keep local time without a zone and others convert to UTC, so tests that convert local
 * times fix the zone with TimeZoneGuard first. Backend errors are covered from status, headers and
 * body to the message shown.
 */
#include "core/http.h"
#include "core/json.h"
#include "models/assistant_context.h"
#include "models/assistant_event.h"
#include "models/assistant_message.h"
#include "models/mippo_user_memory.h"
#include "models/note.h"

#include <gtest/gtest.h>
#include <time.h>

using namespace pagora;

namespace {

// Runs a test in a fixed zone east of UTC, so that local and UTC forms differ.
class TimeZoneGuard {
public:
    // The old value is read in the initialisers, before the body overwrites it. tzset is needed
    // after the change so that the C library takes up the new zone. The variable belongs to the
    // whole process, so the guard must be created before a local time is converted.
    explicit TimeZoneGuard(const char *zone) : _saved(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneGuard() {
        if (_had) {
            qputenv("TZ", _saved);
        } else {
            // A variable that was unset must be removed again, not set to an empty text: an empty
            // TZ is a setting of its own and does not mean the system's zone.
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray _saved;
    // Needed beside the saved text because qgetenv returns an empty array both for an unset
    // variable and for an empty one.
    bool _had;
};

Json parse(const char *text) {
    return json::parse(QByteArray(text));
}
std::string dump(const Json &value) {
    return json::dump(value).toStdString();
}

} // namespace

// --- Messages

TEST(AssistantMessageTest, WritesTheGoldenFormAndDropsMetadata) {
    AssistantMessage message;
    message.role = "assistant";
    message.content = "书帆";
    message.messageType = "knowledge_answer";
    message.reasoningContent = "r";
    message.sources = {{"book", "T", "s"}};
    // One action has a target and one has none, to show that a missing target is written as null
    // and its key is kept.
    message.suggestedActions = {{"open_book", "打开", QStringLiteral("book"), parse(R"({"book_id":3})")},
                                {"review_notes", "L", std::nullopt, Json::object()}};
    AssistantProposedOperation operation;
    operation.type = "create_tag";
    operation.label = "L";
    operation.previewText = "p";
    operation.riskLevel = "safe";
    operation.requiresConfirmation = true;
    operation.confirmationMessage = "c";
    operation.payload = parse(R"({"name":"x"})");
    message.proposedOperations = {operation};
    message.createdAt = DateTime::local(2024, 5, 1, 13, 45, 10, 123);
    // Set so that its absence from the text below proves that toJson leaves it out, although
    // fromJson does read such a key.
    message.llmMetadata = LlmCallMetadata{};

    // The time is local, so it is written without a zone suffix, and its 123 ms take three digits.
    EXPECT_EQ(
        dump(message.toJson()),
        R"({"role":"assistant","content":"书帆","message_type":"knowledge_answer","reasoning_content":"r",)"
        R"("sources":[{"type":"book","title":"T","snippet":"s"}],"suggested_actions":[)"
        R"({"type":"open_book","label":"打开","target":"book","payload":{"book_id":3}},)"
        R"({"type":"review_notes","label":"L","target":null,"payload":{}}],"proposed_operations":[)"
        R"({"type":"create_tag","label":"L","preview_text":"p","risk_level":"safe",)"
        R"("requires_confirmation":true,"confirmation_message":"c","payload":{"name":"x"}}],)"
        R"("created_at":"2024-05-01T13:45:10.123"})");

    const AssistantMessage back = AssistantMessage::fromJson(message.toJson());
    EXPECT_FALSE(back.llmMetadata.has_value());
    // The metadata is lost on the way through JSON, so it is removed from the expected message
    // before the whole records are compared.
    AssistantMessage expected = message;
    expected.llmMetadata.reset();
    EXPECT_EQ(back, expected);
    // A time without a suffix is read back as local, which keeps the distinction between the two
    // kinds through a round trip.
    EXPECT_FALSE(back.createdAt.isUtc());

    // With microseconds the fraction grows to six digits: 123 ms and 456 µs become .123456. The Z
    // marks UTC and is what makes the time UTC again on reading.
    message.createdAt = DateTime::utc(2024, 5, 1, 13, 45, 10, 123, 456);
    EXPECT_EQ(message.toJson()["created_at"], "2024-05-01T13:45:10.123456Z");
    EXPECT_TRUE(AssistantMessage::fromJson(message.toJson()).createdAt.isUtc());
}

TEST(AssistantMessageTest, ReadsDefaultsSkipsNonObjectItemsAndRefusesWrongKinds) {
    // Taken before reading, because a missing or unreadable time becomes the current one. Its
    // exact value is unknown, but it cannot be earlier than this.
    const DateTime before = DateTime::now();
    const AssistantMessage empty = AssistantMessage::fromJson(Json::object());
    EXPECT_EQ(empty.role, "assistant");
    EXPECT_EQ(empty.messageType, "assistant_reply");
    EXPECT_TRUE(empty.content.isEmpty() && empty.reasoningContent.isEmpty());
    EXPECT_TRUE(empty.sources.empty() && empty.suggestedActions.empty() && empty.proposedOperations.empty());
    EXPECT_FALSE(empty.llmMetadata.has_value());
    EXPECT_GE(empty.createdAt, before);
    EXPECT_FALSE(empty.createdAt.isUtc());

    // Mixes faults that are tolerated: the 3 among the sources is skipped and leaves one entry,
    // the empty operation gets defaults, and the bad date falls back to now.
    const AssistantMessage mixed = AssistantMessage::fromJson(
        parse(R"({"sources":[3,{"title":"t"}],"proposed_operations":[{}],"created_at":"not a date",)"
              R"("llmMetadata":{"promptTokens":12.9,"totalTokens":-3.7,"modelName":"m"}})"));
    ASSERT_EQ(mixed.sources.size(), 1u);
    EXPECT_EQ(mixed.sources[0].title, "t");
    // An operation that does not state its risk is read as cautious, not as safe, while a missing
    // confirmation flag is read as false.
    EXPECT_EQ(mixed.proposedOperations[0].riskLevel, "cautious");
    EXPECT_FALSE(mixed.proposedOperations[0].requiresConfirmation);
    EXPECT_GE(mixed.createdAt, before);
    ASSERT_TRUE(mixed.llmMetadata.has_value());
    EXPECT_EQ(mixed.llmMetadata->promptTokens, 12);
    // Fractions are cut off towards zero, so -3.7 becomes -3 and not -4, just as 12.9 becomes 12.
    EXPECT_EQ(mixed.llmMetadata->totalTokens, -3);
    EXPECT_EQ(mixed.llmMetadata->source, "local");
    // Metadata that is not an object counts as absent, but a wrong kind inside the object throws,
    // as the last case of the loop below shows.
    EXPECT_FALSE(AssistantMessage::fromJson(parse(R"({"llmMetadata":"x"})")).llmMetadata.has_value());

    // A present key with the wrong kind is refused rather than replaced by its default, also deep
    // inside a list item. A number written as text, such as "3", is not converted.
    for (const char *bad : {R"({"role":1})", R"({"sources":{}})", R"({"suggested_actions":[{"payload":[]}]})",
                            R"({"proposed_operations":[{"requires_confirmation":"yes"}]})",
                            R"({"llmMetadata":{"promptTokens":"3"}})"}) {
        EXPECT_THROW(AssistantMessage::fromJson(parse(bad)), JsonTypeError) << bad;
    }
}

TEST(AssistantMessageTest, UserMessageAndCopyWith) {
    const AssistantMessage user = AssistantMessage::user("hi");
    EXPECT_EQ(user.role, "user");
    EXPECT_EQ(user.messageType, "user");
    EXPECT_EQ(user.content, "hi");

    AssistantMessage reply;
    reply.sources = {{"note", "n", ""}};
    reply.reasoningContent = "keep";
    LlmCallMetadata metadata;
    metadata.source = "native";
    // What is not replaced is carried over, including the sources and the creation time. The
    // nullopt replaces nothing, so the reasoning stays "keep".
    const AssistantMessage copy =
        reply.copyWith("text", QStringLiteral("assistant_error"), std::nullopt, metadata);
    EXPECT_EQ(copy.content, "text");
    EXPECT_EQ(copy.messageType, "assistant_error");
    EXPECT_EQ(copy.reasoningContent, "keep");
    EXPECT_EQ(copy.sources, reply.sources);
    EXPECT_EQ(copy.createdAt, reply.createdAt);
    EXPECT_EQ(copy.llmMetadata, metadata);
}

TEST(AssistantMessageTest, MetadataWritesAllSevenKeys) {
    LlmCallMetadata metadata;
    metadata.modelName = "m";
    metadata.totalTokens = 9;
    // Unset fields are written as null with their keys kept, and the source has the default
    // "local".
    EXPECT_EQ(dump(metadata.toJson()),
              R"({"requestId":null,"modelName":"m","promptTokens":null,)"
              R"("completionTokens":null,"totalTokens":9,"finishReason":null,"source":"local"})");
    EXPECT_EQ(LlmCallMetadata::fromJson(metadata.toJson()), metadata);
}

TEST(AssistantStreamEventTest, ReadsEachEventKind) {
    // The type decides the kind even when the object also carries a reasoning_delta key, and the
    // text comes from the delta key.
    const auto delta =
        AssistantStreamEvent::fromJson(parse(R"({"type":"delta","delta":"a","reasoning_delta":"x"})"));
    ASSERT_TRUE(delta.as<AnswerDelta>());
    EXPECT_EQ(delta.as<AnswerDelta>()->text, "a");

    // The reasoning text also comes under the key delta, so the type alone tells it from an
    // answer. A session id of 4.0 is accepted as 4.
    const auto reasoning =
        AssistantStreamEvent::fromJson(parse(R"({"type":"reasoning_delta","delta":"why","session_id":4.0})"));
    ASSERT_TRUE(reasoning.as<AnswerReasoningDelta>());
    EXPECT_EQ(reasoning.as<AnswerReasoningDelta>()->text, "why");
    EXPECT_EQ(reasoning.sessionId, 4);

    // A final event without a reply still yields a usable message: an empty one from the
    // assistant.
    const auto final = AssistantStreamEvent::fromJson(parse(R"({"type":"final","session_id":7})"));
    ASSERT_TRUE(final.as<AnswerFinal>());
    EXPECT_EQ(final.as<AnswerFinal>()->result.sessionId, 7);
    EXPECT_EQ(final.as<AnswerFinal>()->result.reply.role, "assistant");
    EXPECT_TRUE(final.as<AnswerFinal>()->result.reply.content.isEmpty());

    const auto error = AssistantStreamEvent::fromJson(parse(R"({"type":"error","message":"boom"})"));
    ASSERT_TRUE(error.as<AnswerError>());
    EXPECT_EQ(error.as<AnswerError>()->message, "boom");

    // Tool calls and applied texts are never taken from the backend: such events count for their
    // session only.
    for (const char *type : {"tool_call_pending_confirm", "tool_result_applied", "something_new"}) {
        SCOPED_TRACE(type);
        Json object = parse(R"({"session_id":2,"message":"m"})");
        object["type"] = type;
        const auto other = AssistantStreamEvent::fromJson(object);
        ASSERT_TRUE(other.as<OtherStreamEvent>());
        // The original type text is kept, so an unknown event can still be named.
        EXPECT_EQ(other.type(), QString::fromLatin1(type));
        EXPECT_EQ(other.sessionId, 2);
    }

    EXPECT_THROW(AssistantStreamEvent::fromJson(parse(R"({"type":"final","quick_prompts":"x"})")),
                 JsonTypeError);
    EXPECT_THROW(AssistantStreamEvent::fromJson(parse(R"({"type":"final","reply":[]})")), JsonTypeError);
    // The message is checked in a start event too, not just in an error event that shows it.
    EXPECT_THROW(AssistantStreamEvent::fromJson(parse(R"({"type":"start","message":3})")), JsonTypeError);
}

TEST(AssistantImageInputTest, WritesFourKeys) {
    // The empty alternative text is written as an empty string; the key is not dropped.
    const AssistantImageInput image{"data:image/png;base64,AA==", "image/png", "OEBPS/i.png", ""};
    EXPECT_EQ(
        dump(image.toJson()),
        R"({"data_uri":"data:image/png;base64,AA==","mime_type":"image/png","asset_href":"OEBPS/i.png","alt_text":""})");
}

TEST(AssistantBackendExceptionTest, BuildsTheMessageFromTheBody) {
    // The message key comes before error, and a null detail is passed over, so
    // {"detail":null,"error":"e"} gives "e". An empty detail is still an answer and gives an empty
    // message. A detail that is a list yields the whole body, and a body that is not JSON is used
    // as it stands. An empty body, a JSON list or an object without a known key gives the general
    // text with the status.
    const struct {
        int status;
        const char *body;
        const char *message;
    } cases[] = {
        {500, "", "请求失败 (500)"},
        {502, "[1,2]", "请求失败 (502)"},
        {503, "Service down", "Service down"},
        {400, R"({"detail":"x"})", "x"},
        {400, R"({"detail":""})", ""},
        {401, R"({"message":"m","error":"e"})", "m"},
        {401, R"({"detail":null,"error":"e"})", "e"},
        {404, R"({"other":1})", "请求失败 (404)"},
        {422, R"({"detail":[{"msg":"bad"}]})", R"({"detail":[{"msg":"bad"}]})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AssistantBackendException::fromStatus(c.status, QString::fromUtf8(c.body)).message(),
                  QString::fromUtf8(c.message))
            << c.body;
    }
}

TEST(AssistantBackendExceptionTest, DecodesTheBodyByItsCharset) {
    HttpResponse json;
    json.statusCode = 400;
    // No charset is given here, and the Chinese text must still come out right: JSON is read as
    // UTF-8.
    json.headers = {{"Content-Type", "application/json"}};
    json.body = QByteArray(R"({"detail":"未登录"})");
    EXPECT_EQ(AssistantBackendException::fromResponse(json).message(), "未登录");

    HttpResponse plain;
    plain.statusCode = 500;
    plain.headers = {{"Content-Type", "text/plain"}};
    // Plain text without a charset is read as Latin-1, where the single byte E9 is é. As UTF-8
    // that lone byte would be invalid.
    plain.body = QByteArray("caf\xe9");
    EXPECT_EQ(AssistantBackendException::fromResponse(plain).message(), QStringLiteral("caf\u00e9"));

    // The charset is recognised in quotes and in capitals. The bytes C3 A9 then form one
    // character; read as Latin-1 they would give two.
    plain.headers = {{"Content-Type", "text/plain; charset=\"UTF-8\""}};
    plain.body = QByteArray("caf\xc3\xa9");
    EXPECT_EQ(AssistantBackendException::fromResponse(plain).message(), QStringLiteral("caf\u00e9"));
}

// --- User memory

namespace {

// The difficulty patterns are left empty on purpose of the comparison, which then also shows how
// an empty list is written. The time comes from the caller, because the zone must be fixed before
// its UTC form is taken.
MippoUserMemory sampleMemory(const DateTime &updatedAt) {
    MippoUserMemory memory;
    memory.learningFocusSummary = "在读《史记》";
    memory.subjectPreferences = {"历史"};
    memory.explanationPreferences = {"example"};
    memory.activeBookIds = {3, 12};
    memory.activeBookTitles = {"史记", "B"};
    memory.recentTopicKeywords = {"秦"};
    memory.recentQuestionSamples = {"q"};
    memory.recentNoteSamples = {"n"};
    memory.recentBookSamples = {"b"};
    memory.confidence = 0.35;
    memory.updatedAt = updatedAt;
    return memory;
}

} // namespace

TEST(MippoUserMemoryTest, WritesBothGoldenForms) {
    const TimeZoneGuard zone("Asia/Shanghai");
    const MippoUserMemory memory = sampleMemory(DateTime::local(2024, 5, 1, 10, 0, 0, 0, 5));
    EXPECT_EQ(dump(memory.toJson()),
              R"({"version":1,"learningFocusSummary":"在读《史记》","subjectPreferences":["历史"],)"
              R"("difficultyPatterns":[],"explanationPreferences":["example"],"activeBookIds":[3,12],)"
              R"("activeBookTitles":["史记","B"],"recentTopicKeywords":["秦"],"recentQuestionSamples":["q"],)"
              R"("recentNoteSamples":["n"],"recentBookSamples":["b"],"confidence":0.35,)"
              R"("updatedAt":"2024-05-01T10:00:00.000005"})");
    // The API form uses snake_case keys, leaves out the three sample lists and converts the time:
    // 10:00 in Shanghai, eight hours ahead, becomes 02:00 with a Z. The 5 µs survive as .000005 in
    // both forms.
    EXPECT_EQ(dump(memory.toApiJson()),
              R"({"version":1,"learning_focus_summary":"在读《史记》","subject_preferences":["历史"],)"
              R"("difficulty_patterns":[],"explanation_preferences":["example"],"active_book_ids":[3,12],)"
              R"("active_book_titles":["史记","B"],"recent_topic_keywords":["秦"],"confidence":0.35,)"
              R"("updated_at":"2024-05-01T02:00:00.000005Z"})");

    EXPECT_EQ(MippoUserMemory::fromJson(memory.toJson()), memory);
    // The same reader takes both forms, but the API form cannot restore the full record: the
    // samples it left out come back empty, so fields are compared one by one.
    const MippoUserMemory fromApi = MippoUserMemory::fromJson(memory.toApiJson());
    EXPECT_EQ(fromApi.activeBookIds, memory.activeBookIds);
    EXPECT_TRUE(fromApi.recentQuestionSamples.isEmpty() && fromApi.recentNoteSamples.isEmpty() &&
                fromApi.recentBookSamples.isEmpty());
    // One side was read as UTC and the other is local; they are equal because they name the same
    // moment.
    EXPECT_EQ(fromApi.updatedAt, memory.updatedAt);
    // A whole confidence is still written as a decimal number, 0.0 and not 0.
    EXPECT_EQ(dump(MippoUserMemory{}.toJson()["confidence"]), "0.0");
}

TEST(MippoUserMemoryTest, ReadsEitherKeyStyleAndRefusesWrongKinds) {
    const DateTime before = DateTime::now();
    const MippoUserMemory onlySummary = MippoUserMemory::fromJson(parse(R"({"learning_focus_summary":"x"})"));
    EXPECT_EQ(onlySummary.learningFocusSummary, "x");
    EXPECT_EQ(onlySummary.version, 1);
    EXPECT_EQ(onlySummary.confidence, 0.0);
    EXPECT_TRUE(onlySummary.activeBookIds.empty() && onlySummary.subjectPreferences.isEmpty());
    EXPECT_GE(onlySummary.updatedAt, before);

    // When both spellings are present the camelCase key wins, giving 1 and not 2. A null there
    // counts as missing, so the snake_case key is used. Fractions are cut towards zero: 2.9 gives
    // 2 and -1.5 gives -1.
    const struct {
        const char *json;
        std::vector<int64_t> ids;
    } idCases[] = {
        {R"({"activeBookIds":[1],"active_book_ids":[2]})", {1}},
        {R"({"activeBookIds":null,"active_book_ids":[2]})", {2}},
        {R"({"activeBookIds":[2.9,-1.5]})", {2, -1}},
    };
    for (const auto &c : idCases) {
        EXPECT_EQ(MippoUserMemory::fromJson(parse(c.json)).activeBookIds, c.ids) << c.json;
    }
    // Lists of text turn numbers and booleans into text. Lists of ids are stricter the other way:
    // the "2" in the cases below is refused.
    EXPECT_EQ(MippoUserMemory::fromJson(parse(R"({"subjectPreferences":[3,true,"a"]})")).subjectPreferences,
              QStringList({"3", "true", "a"}));
    EXPECT_GE(MippoUserMemory::fromJson(parse(R"({"updatedAt":"later"})")).updatedAt, before);

    for (const char *bad :
         {R"({"activeBookIds":["2"]})", R"({"subjectPreferences":"a"})", R"({"confidence":"high"})",
          R"({"version":"1"})", R"({"learningFocusSummary":3})"}) {
        EXPECT_THROW(MippoUserMemory::fromJson(parse(bad)), JsonTypeError) << bad;
    }
}

// --- Events

TEST(AssistantEventTest, StoresTheTimeInUtcAndReadsStrictly) {
    const TimeZoneGuard zone("Asia/Shanghai");
    AssistantEvent event;
    event.eventType = "book.opened";
    event.bookId = 5;
    event.metadata = parse(R"({"title":"T","jump_to_progress":null,"has_jump_to_cfi":false})");
    // A local 10:00 in Shanghai is written as 02:00 UTC, with three digits even when the fraction
    // is zero.
    event.createdAt = DateTime::local(2024, 5, 1, 10, 0);
    EXPECT_EQ(dump(event.toJson()),
              R"({"event_type":"book.opened","book_id":5,"note_id":null,)"
              R"("metadata":{"title":"T","jump_to_progress":null,"has_jump_to_cfi":false},)"
              R"("created_at":"2024-05-01T02:00:00.000Z"})");
    const AssistantEvent back = AssistantEvent::fromJson(event.toJson());
    // The record equals the one it came from although its time is now UTC and was local before,
    // since the moment is the same.
    EXPECT_EQ(back, event);
    EXPECT_TRUE(back.createdAt.isUtc());

    // A fractional id is cut to 4, but an id given as text is refused, not converted.
    EXPECT_EQ(AssistantEvent::fromJson(parse(R"({"note_id":4.8})")).noteId, 4);
    EXPECT_THROW(AssistantEvent::fromJson(parse(R"({"book_id":"5"})")), JsonTypeError);
    EXPECT_THROW(AssistantEvent::fromJson(parse(R"({"metadata":[]})")), JsonTypeError);
}

// --- Context

TEST(AssistantContextTest, WritesTheClientContextInUtc) {
    const TimeZoneGuard zone("Asia/Shanghai");
    AssistantBookContext book;
    book.bookId = 3;
    book.contentKey = "k";
    book.title = "T";
    book.author = "A";
    book.format = "epub";
    book.progress = 0.5;
    book.currentPage = 2;
    book.totalPages = 10;
    // Eight hours earlier is 16:00 on the previous day, so the date in the UTC form changes from 1
    // May to 30 April.
    book.lastReadAt = DateTime::local(2024, 5, 1); // local midnight

    AssistantNoteContext note;
    note.noteId = 9;
    note.bookTitle = "T";
    note.content = "c";
    // These three fields get a text that must not appear in the client context. If one leaked, the
    // comparison of the whole string below would fail.
    note.title = "never sent";
    note.plainText = "never sent";
    note.summary = "never sent";
    note.sourceProgress = 1.0;
    // Already UTC, so it is written unchanged; together with the local times it shows that
    // conversion is applied where it is needed and not twice.
    note.createdAt = DateTime::utc(2024, 4, 30, 16, 0);
    note.tags = {"red"};

    AssistantEvent event;
    event.eventType = "assistant.prompt_used";
    event.createdAt = DateTime::utc(2024, 5, 1, 1, 0);

    AssistantClientContext context;
    context.currentBook = book;
    context.recentNotes = {note};
    context.recentEvents = {event};
    // The rest of the memory keeps its defaults, which shows the API form of an empty memory. Its
    // local 08:00 becomes midnight UTC on the same day.
    context.userMemory.updatedAt = DateTime::local(2024, 5, 1, 8, 0);
    context.personaId = "calm";

    EXPECT_EQ(
        dump(context.toJson()),
        R"({"current_book":{"book_id":3,"content_key":"k","title":"T","author":"A","format":"epub",)"
        R"("progress":0.5,"epub_cfi":null,"current_page":2,"total_pages":10,)"
        R"("last_read_at":"2024-04-30T16:00:00.000Z"},)"
        R"("recent_notes":[{"note_id":9,"book_id":null,"book_title":"T","content":"c","comment":null,)"
        R"("source_progress":1.0,"source_cfi":null,"created_at":"2024-04-30T16:00:00.000Z","tags":["red"]}],)"
        R"("recent_events":[{"event_type":"assistant.prompt_used","book_id":null,"note_id":null,)"
        R"("metadata":{},"created_at":"2024-05-01T01:00:00.000Z"}],)"
        R"("user_memory":{"version":1,"learning_focus_summary":"","subject_preferences":[],)"
        R"("difficulty_patterns":[],"explanation_preferences":[],"active_book_ids":[],)"
        R"("active_book_titles":[],"recent_topic_keywords":[],"confidence":0.0,)"
        R"("updated_at":"2024-05-01T00:00:00.000Z"},"persona_id":"calm","persona_name":null})");

    // Without a book the key stays and holds null, while the user memory remains an object.
    context.currentBook.reset();
    const Json withoutBook = context.toJson();
    EXPECT_TRUE(withoutBook["current_book"].is_null());
    EXPECT_TRUE(withoutBook["user_memory"].is_object());

    EXPECT_EQ(AssistantBookContext::fromJson(book.toJson()), book);
    EXPECT_EQ(AssistantNoteContext::fromJson(note.toJson()), note);
}

TEST(AssistantContextTest, BuildsANoteContextFromAStoredNote) {
    Note note;
    // An id of 0 stands for no id, so both ids are written as null further down.
    note.id = 0;
    note.bookId = 0;
    note.bookTitle = "自由笔记";
    // The text block supplies the content and the comment block the comment. The spaces around
    // them are there to show that both are trimmed.
    note.setBlocks({NoteBlock::textBlock("  first  "), NoteBlock::commentBlock(" why ")});
    Tag tag;
    tag.name = "blue";
    note.tags = {tag};

    const AssistantNoteContext context = AssistantNoteContext::fromNote(note);
    const Json api = context.toApiJson();
    EXPECT_TRUE(api["note_id"].is_null());
    EXPECT_TRUE(api["book_id"].is_null());
    EXPECT_EQ(api["content"], "first");
    EXPECT_EQ(api["comment"], "why");
    EXPECT_EQ(api["tags"], Json::array({"blue"}));
    for (const char *key : {"title", "plain_text", "summary", "document_type"}) {
        EXPECT_FALSE(api.contains(key)) << key;
    }
    // The plain text is still held by the context, though the API form does not carry it.
    EXPECT_EQ(context.plainText, note.plainText);
}

TEST(AssistantContextTest, ReadsNoteContextsAndHomePayloads) {
    // Without keys of their own, the plain text is filled from the content and the summary from
    // the comment.
    const auto withContent =
        AssistantNoteContext::fromJson(parse(R"({"content":"c","comment":"m","tags":[1,"a"]})"));
    EXPECT_EQ(withContent.plainText, "c");
    EXPECT_EQ(withContent.summary, "m");
    EXPECT_EQ(withContent.documentType, "note");
    EXPECT_EQ(withContent.tags, QStringList({"1", "a"}));
    EXPECT_TRUE(AssistantNoteContext::fromJson(Json::object()).plainText.isEmpty());

    // A current book that is not an object is read as no book, and the 1 among the recent notes
    // does not make the reading fail.
    const auto payload = AssistantHomePayload::fromJson(
        parse(R"({"headline":"h","quick_prompts":["a",2],"current_book":"x","recent_notes":[1,{}],)"
              R"("opening_message":{"content":"hello"}})"));
    EXPECT_EQ(payload.quickPrompts, QStringList({"a", "2"}));
    EXPECT_FALSE(payload.currentBook.has_value());
    EXPECT_EQ(payload.openingMessage.content, "hello");

    const auto withBook =
        AssistantHomePayload::fromJson(parse(R"({"current_book":{"book_id":2.5,"title":"T"}})"));
    ASSERT_TRUE(withBook.currentBook.has_value());
    EXPECT_EQ(withBook.currentBook->bookId, 2);
    // A payload without an opening message gets a default one, so a reader need not check for its
    // absence.
    EXPECT_EQ(withBook.openingMessage.messageType, "assistant_reply");

    // The opening message is stricter than the current book: a plain text there throws. A wrong
    // kind inside a note also throws, although a list item that is no object at all is tolerated.
    for (const char *bad : {R"({"opening_message":"hi"})", R"({"headline":1})", R"({"recent_events":{}})",
                            R"({"recent_notes":[{"note_id":"1"}]})"}) {
        EXPECT_THROW(AssistantHomePayload::fromJson(parse(bad)), JsonTypeError) << bad;
    }
}
