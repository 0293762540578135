/*
 * Checks how assistant events are kept in preferences and posted to a server. The fixture owns an
 * in-memory preferences store and a loopback server, and its loggers share both, so a test writes
 * through a logger and reads back through AssistantEventStore or through the requests the server
 * recorded. An event is stored before log returns, while its post is still under way, so tests
 * about the network first wait for the request or await the repository's own task. Two tests at
 * the end leave the logger helper aside and check the exact JSON body and the provider wiring.
 */
#include "assistant/memory/assistant_event_logger.h"
#include "assistant/sources/assistant_repository.h"
#include "core/json.h"
#include "core/platform_providers.h"
#include "core/preferences.h"
#include "core/provider.h"
#include "repositories/access_token_source.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "providers/assistant_providers.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {

// Hands out the same token on every call. An absent optional stands for no token at all, which is
// a different case from an empty string.
class FixedToken final : public AccessTokenSource {
public:
    explicit FixedToken(std::optional<QString> token) : _token(std::move(token)) {}
    QCoro::Task<std::optional<QString>> accessToken() override {
        // QCoro 0.8 moves from an lvalue given to co_return: hand it a copy.
        std::optional<QString> token = _token;
        co_return token;
    }

private:
    std::optional<QString> _token;
};

class EventLoggerTest : public test::TempDirTest {
protected:
    // A logger posting to the loopback server with the given token.
    std::unique_ptr<AssistantEventLogger> logger(std::optional<QString> token) {
        // The factory counts its calls, so a test can tell whether a logger reuses its repository.
        // It captures the fixture by pointer and the token by copy, so a logger must not outlive
        // the test that made it.
        return std::make_unique<AssistantEventLogger>(preferences, [this, token] {
            ++repositoriesMade;
            return std::make_shared<AssistantRepository>(std::make_shared<FixedToken>(token),
                                                         server.baseUrl());
        });
    }

    // Reads through a new store over the same preferences, so the result shows what was really
    // written and not something a logger holds in memory. Types come back oldest first.
    std::vector<QString> storedTypes(int limit = 50) {
        std::vector<QString> types;
        for (const AssistantEvent &event : AssistantEventStore(preferences).loadRecentEvents(limit)) {
            types.push_back(event.eventType);
        }
        return types;
    }

    // Both ends are included: numbered(2, 4) gives "2", "3", "4".
    static std::vector<QString> numbered(int from, int to) {
        std::vector<QString> list;
        for (int i = from; i <= to; ++i) {
            list.push_back(QString::number(i));
        }
        return list;
    }

    MemoryPreferences preferences;
    test::LoopbackServer server;
    int repositoriesMade = 0;
};

} // namespace

TEST_F(EventLoggerTest, KeepsTheNewest50Events) {
    AssistantEventStore store(preferences);
    // One event more than the store keeps, so event 1 must drop out and 2 to 51 remain.
    for (int i = 1; i <= 51; ++i) {
        AssistantEvent event;
        event.eventType = QString::number(i);
        store.append(event);
    }
    EXPECT_EQ(storedTypes(), numbered(2, 51));
    // A smaller limit takes the end of the list, not its start: the last 30 of 51 begin at 22.
    EXPECT_EQ(storedTypes(30), numbered(22, 51));
    // Counts the raw stored array, because a store that trimmed only while reading would still
    // pass the two checks above.
    EXPECT_EQ(json::parse(*preferences.getString("assistant_recent_events_v1")).size(), 50u);
}

TEST_F(EventLoggerTest, DamagedStoredEventsReadAsNoneAndTheNextEventStartsAfresh) {
    // Three kinds of damage: valid JSON that is not an array, text that is not JSON, and an array
    // whose entry has a string where an id belongs.
    for (const char *stored :
         {R"({"event_type":"x"})", "not json", R"([{"event_type":"a","book_id":"5"}])"}) {
        preferences.setString("assistant_recent_events_v1", stored);
        EXPECT_TRUE(storedTypes().empty()) << stored;
        auto events = logger(std::nullopt);
        // Logging over damaged data must replace it. If the old text blocked the write, the new
        // event would be lost as well.
        events->log("book.opened");
        EXPECT_EQ(storedTypes(), std::vector<QString>{"book.opened"}) << stored;
    }

    // Here the array itself is sound, so the entry that is not an object is skipped and its
    // neighbours survive.
    preferences.setString("assistant_recent_events_v1", R"([1,{"event_type":"a"},{"event_type":"b"}])");
    EXPECT_EQ(storedTypes(), (std::vector<QString>{"a", "b"}));
}

TEST_F(EventLoggerTest, StoresIdsBelowOneAsNullAndTheTimeInUtc) {
    auto events = logger(std::nullopt);
    // Taken before the call, so the stored time can be checked against a lower bound without a
    // fixed clock.
    const DateTime before = DateTime::now();
    // The two ids, 0 and -1, lie on and below the edge: neither can name a row, so both must be
    // stored as null.
    events->log("book.opened", Json{{"title", "T"}}, 0, -1);
    const Json stored = json::parse(*preferences.getString("assistant_recent_events_v1"))[0];
    EXPECT_TRUE(stored["book_id"].is_null());
    EXPECT_TRUE(stored["note_id"].is_null());
    const QString created = json::toQString(stored["created_at"]);
    EXPECT_TRUE(created.endsWith('Z')) << created.toStdString();
    EXPECT_GE(DateTime::parse(created), before);
}

TEST_F(EventLoggerTest, PostsEachEventWithTheBearerTokenWithoutWaiting) {
    auto events = logger(QStringLiteral("tok-1"));
    events->log("note.created", Json{{"book_title", "B"}, {"has_image", false}}, 3, 9);
    // log returned once the event was stored; the post is still on its way.
    EXPECT_TRUE(server.requests().isEmpty());
    // An ASSERT, because the next step indexes the first request.
    ASSERT_TRUE(server.waitForRequests(1));

    const test::RecordedRequest &request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/assistant/events");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    AssistantEvent local = AssistantEventStore(preferences).loadRecentEvents(1)[0];
    // The store keeps the time in UTC but the body carries local time. Converting the stored event
    // first lets the two bodies be compared byte for byte.
    local.createdAt = local.createdAt.toLocal();
    EXPECT_EQ(request.body, json::dump(AssistantRepository::eventBody(local)));
    EXPECT_FALSE(json::toQString(json::parse(request.body)["created_at"]).endsWith('Z'));

    events->log("assistant.prompt_used");
    ASSERT_TRUE(server.waitForRequests(2));
    // Two events were posted but the factory ran once, so the logger keeps its repository between
    // calls.
    EXPECT_EQ(repositoriesMade, 1);
}

TEST_F(EventLoggerTest, SendsNothingWithoutAToken) {
    AssistantEvent event;
    event.eventType = "auth.logout";
    // A missing token and an empty one must behave alike: no request is sent.
    for (const std::optional<QString> &token :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        // The post ends before the task does: once it has ended, nothing can arrive any more.
        AssistantRepository repository(std::make_shared<FixedToken>(token), server.baseUrl());
        test::await(repository.logEvent(event));
        logger(token)->log("auth.logout");
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // One event for each of the two tokens. The direct repository calls store nothing, and the
    // lack of a token does not keep the logger from storing.
    EXPECT_EQ(storedTypes().size(), 2u);
}

TEST_F(EventLoggerTest, FailedPostsAreSwallowed) {
    // The server answers with an error status first; the second repository below uses an address
    // where the connection itself fails. Neither may reach the caller as an exception.
    server.setDefaultReply(test::ScriptedReply::text(500, "down"));
    AssistantEvent event;
    event.eventType = "book.imported";
    AssistantRepository repository(std::make_shared<FixedToken>(QStringLiteral("t")), server.baseUrl());
    EXPECT_NO_THROW(test::await(repository.logEvent(event)));
    const test::RefusingPort closed;
    AssistantRepository unreachable(std::make_shared<FixedToken>(QStringLiteral("t")), closed.baseUrl());
    EXPECT_NO_THROW(test::await(unreachable.logEvent(event)));
}

TEST(AssistantRepositoryTest, EventBodyKeepsItsKeyOrderAndLocalTime) {
    AssistantEvent event;
    event.eventType = "pdf.converted";
    event.bookId = 3;
    event.metadata = Json{{"title", "T"}, {"mode", "epubText"}};
    event.createdAt = DateTime::local(2024, 5, 1, 10, 0, 0, 250);
    // Compares text, not parsed JSON, so a change in key order fails too. The note id was never
    // set and still appears as null, and the 250 milliseconds are written as .250 with no zone
    // suffix.
    EXPECT_EQ(json::dump(AssistantRepository::eventBody(event)).toStdString(),
              R"({"event_type":"pdf.converted","book_id":3,"note_id":null,)"
              R"("metadata":{"title":"T","mode":"epubText"},"created_at":"2024-05-01T10:00:00.250"})");
}

TEST_F(EventLoggerTest, TheProviderLogsIntoThePreferencesStore) {
    ProviderContainer container;
    auto memory = std::make_shared<MemoryPreferences>();
    // Put in place before the logger is first read, so that the logger is built over this store
    // and the test can look into it afterwards.
    container.override(preferencesProvider, std::shared_ptr<Preferences>(memory));
    AssistantEventLogger &events = container.read(assistantEventLoggerProvider);
    // Reading the provider twice must give the same object, which is why the addresses are
    // compared.
    EXPECT_EQ(&events, &container.read(assistantEventLoggerProvider));
    events.log("book.opened");
    EXPECT_EQ(AssistantEventStore(*memory).loadRecentEvents(50).size(), 1u);
}
