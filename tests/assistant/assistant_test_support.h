#pragma once

#include "assistant/sources/assistant_answer_stream.h"
#include "core/json.h"
#include "epub_v3/parser/book_text_source.h"
#include "models/mippo_model_profile.h"
#include "support/await.h"
#include "support/loopback_server.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace pagora::test {

// Compares bytes with tests/fixtures/assistant/<name>, byte for byte. With PAGORA_UPDATE_GOLDENS set
// the file is written instead (review the difference before committing it).
inline void expectGolden(const QString &name, const QByteArray &actual) {
    const QString path = QStringLiteral(PAGORA_TEST_FIXTURES "/assistant/") + name;
    if (qEnvironmentVariableIsSet("PAGORA_UPDATE_GOLDENS")) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(actual);
        return;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing golden file " << path.toStdString();
    EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(), QString::fromUtf8(actual).toStdString())
        << "golden " << name.toStdString();
}

// A profile with fixed times, so its JSON is the same on every run.
inline MippoModelProfile testProfile(const QString &baseUrl, const QString &id = QStringLiteral("p1"),
                                     bool isDefault = true) {
    MippoModelProfile profile = MippoModelProfile::create(id, QStringLiteral("测试服务"), baseUrl,
                                                          QStringLiteral("  test-model  "),
                                                          QStringLiteral("ref-") + id, isDefault);
    profile.createdAt = DateTime::local(2025, 3, 4, 7, 15, 2, 123);
    profile.updatedAt = profile.createdAt;
    return profile;
}

// A chat-completions reply with one choice.
inline QByteArray chatReply(const Json &message, const Json &extra = Json::object()) {
    Json reply{{"id", "chatcmpl-1"}, {"model", "test-model"}, {"choices", Json::array({Json{{"message", message}}})}};
    for (const auto &[key, value] : extra.items()) {
        reply[key] = value;
    }
    return json::dump(reply);
}

// A JSON answer of the test server.
inline ScriptedReply jsonReply(int status, const QByteArray &body) {
    return ScriptedReply::text(status, body, "application/json");
}

// For loops that never search a book's text.
struct NoBookText : BookTextSource {
    BookChapterTexts chapterTexts(const QString &, const QString &, const QString &) override { return {}; }
};

// What a stream emitted, once it ended.
struct StreamRecord {
    std::vector<AssistantStreamEvent> events;
    bool finished = false;
    std::optional<QString> failure;

    QStringList types() const {
        QStringList list;
        for (const auto &event : events) {
            list << event.type();
        }
        return list;
    }
};

// Connects to the stream and records everything it emits.
inline std::shared_ptr<StreamRecord> record(AssistantAnswerStream &stream) {
    auto record = std::make_shared<StreamRecord>();
    QObject::connect(&stream, &AssistantAnswerStream::event,
                     [record](const AssistantStreamEvent &event) { record->events.push_back(event); });
    QObject::connect(&stream, &AssistantAnswerStream::finished, [record] { record->finished = true; });
    QObject::connect(&stream, &AssistantAnswerStream::failed,
                     [record](const QString &message) { record->failure = message; });
    return record;
}

// Starts the stream and waits until it has ended.
inline std::shared_ptr<StreamRecord> runToEnd(AssistantAnswerStream &stream) {
    auto result = record(stream);
    stream.start();
    EXPECT_TRUE(waitUntil([&] { return result->finished || result->failure.has_value(); }));
    return result;
}

} // namespace pagora::test
