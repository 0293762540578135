#pragma once

#include "epub_v3/parser/epub_package.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace pagora {

// Plays clips of one audio file at a time. completed() is sent once for each clip whose end is
// reached; a clip replaced by setClip or ended by stop sends nothing.
class EpubMediaOverlayPlayer : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    virtual void setFilePath(const QString &path) = 0;
    // The next clip; without an end it runs to the end of the file.
    virtual void setClip(Duration start, std::optional<Duration> end) = 0;
    virtual void setSpeed(double speed) = 0;
    // Starts the clip, or continues it after pause; completes once it is heard. Throws AppException
    // when the file cannot be played.
    virtual QCoro::Task<> play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;

signals:
    void completed();
};

// The clip player over Qt Multimedia (GStreamer). A clip ends by its own end time against the audio
// clock (the player's position): a timer waits for the time left, and when it runs out early (the
// position signal runs late, a busy machine plays late) it waits again for what is left, however long
// the position stood still; a clip that continues where the last one ended is not sought.
class MediaOverlayClipPlayer final : public EpubMediaOverlayPlayer {
public:
    // Reads the audio clock of the player (ms into the file).
    using PositionReader = std::function<qint64(const QMediaPlayer &)>;

    // How long loading a file or starting playback may take before play fails. `readPosition` reads
    // the audio clock; by default the player's position.
    explicit MediaOverlayClipPlayer(int startTimeoutMs = 10000, PositionReader readPosition = {});
    ~MediaOverlayClipPlayer() override;

    void setFilePath(const QString &path) override;
    void setClip(Duration start, std::optional<Duration> end) override;
    void setSpeed(double speed) override;
    QCoro::Task<> play() override;
    void pause() override;
    void stop() override;
    // How far into the file the player has played.
    Duration position() const;

private:
    void _startEndTimer();
    void _endTimerRanOut();
    void _complete();
    qint64 _positionMs() const;

    int _startTimeoutMs;
    PositionReader _readPosition;
    std::unique_ptr<QAudioOutput> _output;
    std::unique_ptr<QMediaPlayer> _player;
    QTimer _endTimer;
    Duration _start{0};
    std::optional<Duration> _end;
    double _speed = 1.0;
    // The current clip has been started (play then continues it) and has not yet completed.
    bool _clipStarted = false;
    bool _clipDone = true;
    int _clipToken = 0;
};

// Plays the book's own narration one segment at a time: copies the segment's audio file out of the
// book into a private cache, loads it into the clip player (once per file), plays the segment's clip
// and reports every clip end through completed(token), token being the clipToken() of the segment.
class EpubMediaOverlayAudioService : public QObject {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<EpubMediaOverlayPlayer>()>;

    // cacheDirectory: where audio files are copied; by default "epub_media_overlays" in the private
    // temporary folder.
    explicit EpubMediaOverlayAudioService(PlayerFactory createPlayer = {}, QString cacheDirectory = {});
    ~EpubMediaOverlayAudioService() override;

    // Plays one segment's clip; completes when it is heard. The book and the segment are read before
    // the first wait only. Throws AppException "audio_asset_missing:<path>" when the book lacks the
    // audio file, and what the player throws.
    QCoro::Task<> playSegment(const epub::ParsedEpub &book, const epub::EpubMediaOverlaySegment &segment,
                              double speed);
    // The token of the segment played last; it changes as soon as playSegment is called.
    int clipToken() const { return _clipToken; }
    void pause();
    void resume();
    void stop();
    void setSpeed(double speed);

    // The segment's audio file in the cache, written there on first use.
    QString _cachedAudioFilePath(const epub::ParsedEpub &book, const epub::EpubMediaOverlaySegment &segment);

signals:
    void completed(int clipToken);

private:
    EpubMediaOverlayPlayer &_activePlayer();

    PlayerFactory _createPlayer;
    QString _cacheDirectory;
    std::unique_ptr<EpubMediaOverlayPlayer> _player;
    std::optional<QString> _loadedAudioPath;
    int _clipToken = 0;
};

} // namespace pagora
