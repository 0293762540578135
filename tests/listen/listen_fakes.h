#pragma once

#include "core/app_exception.h"
#include "core/task.h"
#include "listen/epub_listen_provider.h"
#include "listen/epub_media_overlay_audio_service.h"
#include "services/tts_service.h"
#include "support/await.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <memory>

namespace pagora::test {

// A speech engine that records what it is told; the test reports starts and ends through its handlers.
struct FakeSpeech : SpeechEngine {
    bool hasVoice = true;
    int answer = 1;
    // Reports start and end of each text by itself, each after the current event.
    bool speaksByItself = false;
    QStringList calls;
    Handlers handlers;

    void setHandlers(Handlers h) override { handlers = std::move(h); }
    bool isLanguageAvailable(const QString &) override { return hasVoice; }
    void setLanguage(const QString &tag) override { calls << "language " + tag; }
    void setSpeechRate(double rate) override { calls << QStringLiteral("rate %1").arg(rate); }
    void setVolume(double) override {}
    void setPitch(double) override {}
    int speak(const QString &text) override {
        calls << "speak " + text;
        if (answer == 1 && speaksByItself) {
            QMetaObject::invokeMethod(
                qApp,
                [h = handlers] {
                    h.started();
                    h.completed();
                },
                Qt::QueuedConnection);
        }
        return answer;
    }
    void stop() override { calls << "stop"; }
};

// A TtsService over a FakeSpeech, prepared: `speech` stays owned by the service.
struct FakeTts {
    explicit FakeTts(TtsService::SpeakCap cap = TtsService::defaultSpeakCap, bool hasVoice = true) {
        auto engine = std::make_shared<std::unique_ptr<SpeechEngine>>(std::make_unique<FakeSpeech>());
        speech = static_cast<FakeSpeech *>(engine->get());
        speech->hasVoice = hasVoice;
        service = std::make_unique<TtsService>([engine] { return std::move(*engine); }, std::move(cap), 200);
        await(service->initTts());
    }
    FakeSpeech *speech = nullptr;
    std::unique_ptr<TtsService> service;
};

// A clip player that records its calls; play() returns after the current event, and the test ends
// clips with complete().
struct FakeClipPlayer : EpubMediaOverlayPlayer {
    QStringList calls;
    void setFilePath(const QString &path) override { calls << "file " + path.section(u'/', -1); }
    void setClip(Duration start, std::optional<Duration> end) override {
        calls << QStringLiteral("clip %1-%2")
                     .arg(start.count() / 1000)
                     .arg(end ? QString::number(end->count() / 1000) : "end");
    }
    void setSpeed(double speed) override { calls << QStringLiteral("speed %1").arg(speed); }
    QCoro::Task<> play() override {
        calls << "play";
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    void pause() override { calls << "pause"; }
    void stop() override { calls << "stop"; }
    void complete() { emit completed(); }
};

} // namespace pagora::test
