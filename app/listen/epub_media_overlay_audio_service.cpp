#include "listen/epub_media_overlay_audio_service.h"

#include "core/app_exception.h"
#include "core/paths.h"
#include "core/task.h"
#include "epub_v3/parser/epub_asset_resolver.h"

#include <QAudioOutput>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

namespace pagora {

using namespace std::chrono;

namespace {

// How far the player may stand from a clip's start and still continue without a seek: clips that
// follow each other in one file end and start at the same place.
constexpr qint64 kContinueToleranceMs = 250;
// How far before a clip's end the player's position may stand when the clip ends.
constexpr qint64 kEndToleranceMs = 20;
// The shortest wait before the audio clock is read again while a clip's end is not yet heard.
constexpr int kMinEndCheckMs = 10;

QString sha1Hex(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

MediaOverlayClipPlayer::MediaOverlayClipPlayer(int startTimeoutMs, PositionReader readPosition)
    : _startTimeoutMs(startTimeoutMs),
      _readPosition(readPosition ? std::move(readPosition)
                                 : PositionReader([](const QMediaPlayer &player) { return player.position(); })),
      _output(std::make_unique<QAudioOutput>()),
      _player(std::make_unique<QMediaPlayer>()) {
    // Without an audio output the player fails every file with a resource error.
    _player->setAudioOutput(_output.get());
    _endTimer.setSingleShot(true);
    connect(&_endTimer, &QTimer::timeout, this, &MediaOverlayClipPlayer::_endTimerRanOut);
    connect(_player.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia && _clipStarted) {
            _complete();
        }
    });
}

MediaOverlayClipPlayer::~MediaOverlayClipPlayer() {
    _player->stop();
}

void MediaOverlayClipPlayer::setFilePath(const QString &path) {
    _endTimer.stop();
    _clipStarted = false;
    _player->setSource(QUrl::fromLocalFile(path));
}

void MediaOverlayClipPlayer::setClip(Duration start, std::optional<Duration> end) {
    _endTimer.stop();
    ++_clipToken;
    _start = start;
    _end = end;
    _clipStarted = false;
    _clipDone = false;
}

void MediaOverlayClipPlayer::setSpeed(double speed) {
    _speed = speed > 0 ? speed : 1.0;
    _player->setPlaybackRate(_speed);
    if (_endTimer.isActive()) {
        _startEndTimer();
    }
}

QCoro::Task<> MediaOverlayClipPlayer::play() {
    if (_clipDone) {
        co_return;
    }
    if (_clipStarted) { // continues after pause
        _player->play();
        _startEndTimer();
        co_return;
    }
    QPointer<MediaOverlayClipPlayer> self(this);
    const int token = _clipToken;
    const QDeadlineTimer deadline(_startTimeoutMs);
    auto failIfBroken = [this] {
        if (_player->error() != QMediaPlayer::NoError) {
            throw AppException(_player->errorString());
        }
        if (_player->mediaStatus() == QMediaPlayer::InvalidMedia) {
            throw AppException(QStringLiteral("invalid media: ") + _player->source().toLocalFile());
        }
    };
    // Loading, then playing: a seek before playback starts is ignored, so the clip's start is sought
    // once the file plays and can be sought.
    bool playing = false;
    while (true) {
        failIfBroken();
        const QMediaPlayer::MediaStatus status = _player->mediaStatus();
        const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                            status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
        if (loaded && !playing) {
            _player->play();
            playing = true;
        }
        if (playing && _player->playbackState() == QMediaPlayer::PlayingState && _player->isSeekable()) {
            break;
        }
        if (deadline.hasExpired()) {
            throw AppException(QStringLiteral("audio did not start: ") + _player->source().toLocalFile());
        }
        co_await QCoro::sleepFor(milliseconds(10));
        if (!self || token != _clipToken) {
            co_return; // replaced or stopped meanwhile
        }
    }
    const qint64 startMs = duration_cast<milliseconds>(_start).count();
    if (std::abs(_positionMs() - startMs) > kContinueToleranceMs) {
        _player->setPosition(startMs);
    }
    _clipStarted = true;
    _startEndTimer();
}

void MediaOverlayClipPlayer::_startEndTimer() {
    if (!_end) {
        return; // ends with the file
    }
    const qint64 position = std::max<qint64>(_positionMs(), duration_cast<milliseconds>(_start).count());
    const qint64 left = std::max<qint64>(0, duration_cast<milliseconds>(*_end).count() - position);
    _endTimer.start(int(double(left) / _speed));
}

void MediaOverlayClipPlayer::_endTimerRanOut() {
    // The timer counts from the moment the clip started, but after a seek (and on a busy machine) the
    // file is heard at the new place only a while later: the clip goes on until the audio clock has
    // reached its end. A position that stands still is audio not yet heard, never the clip's end; a
    // player that no longer plays (the file ended, or failed) ends the clip.
    const qint64 left = duration_cast<milliseconds>(*_end).count() - _positionMs();
    if (left > kEndToleranceMs && _player->playbackState() == QMediaPlayer::PlayingState) {
        _endTimer.start(std::max(kMinEndCheckMs, int(double(left) / _speed)));
        return;
    }
    _complete();
}

void MediaOverlayClipPlayer::_complete() {
    if (_clipDone) {
        return;
    }
    _clipDone = true;
    _endTimer.stop();
    emit completed();
}

void MediaOverlayClipPlayer::pause() {
    _endTimer.stop();
    _player->pause();
}

void MediaOverlayClipPlayer::stop() {
    _endTimer.stop();
    ++_clipToken;
    _clipDone = true;
    _clipStarted = false;
    _player->stop();
}

MediaOverlayClipPlayer::Duration MediaOverlayClipPlayer::position() const {
    return milliseconds(_positionMs());
}

qint64 MediaOverlayClipPlayer::_positionMs() const {
    return _readPosition(*_player);
}

EpubMediaOverlayAudioService::EpubMediaOverlayAudioService(PlayerFactory createPlayer, QString cacheDirectory)
    : _createPlayer(std::move(createPlayer)), _cacheDirectory(std::move(cacheDirectory)) {
    if (!_createPlayer) {
        _createPlayer = [] { return std::make_unique<MediaOverlayClipPlayer>(); };
    }
}

EpubMediaOverlayAudioService::~EpubMediaOverlayAudioService() = default;

EpubMediaOverlayPlayer &EpubMediaOverlayAudioService::_activePlayer() {
    if (!_player) {
        _player = _createPlayer();
        connect(_player.get(), &EpubMediaOverlayPlayer::completed, this,
                [this] { emit completed(_clipToken); });
    }
    return *_player;
}

QString EpubMediaOverlayAudioService::_cachedAudioFilePath(const epub::ParsedEpub &book,
                                                           const epub::EpubMediaOverlaySegment &segment) {
    const std::optional<QByteArray> bytes =
        epub::EpubAssetResolver().loadBytes(book, segment.audioHref, ZipArchive::kMaxMemberBytes);
    if (!bytes) {
        throw AppException(QStringLiteral("audio_asset_missing:") + segment.audioPath);
    }
    const QString directory = _cacheDirectory.isEmpty()
                                  ? privateTemporaryDirectory() + QStringLiteral("/epub_media_overlays")
                                  : _cacheDirectory;
    if (!QDir().mkpath(directory)) {
        throw AppException(QStringLiteral("Cannot create the audio cache: ") + directory);
    }
    const QString suffix = QFileInfo(segment.audioPath).suffix();
    const QString path = directory + u'/' + sha1Hex(book.filePath) + u'-' + sha1Hex(segment.audioPath) +
                         (suffix.isEmpty() ? QString() : u'.' + suffix);
    if (!QFileInfo::exists(path)) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) {
            throw AppException(QStringLiteral("Cannot write the audio cache: ") + file.errorString());
        }
    }
    return path;
}

QCoro::Task<> EpubMediaOverlayAudioService::playSegment(const epub::ParsedEpub &book,
                                                        const epub::EpubMediaOverlaySegment &segment,
                                                        double speed) {
    ++_clipToken;
    EpubMediaOverlayPlayer &player = _activePlayer();
    const QString path = _cachedAudioFilePath(book, segment);
    // Keyed by the cached file, which names the book too: two books' files of one archive path differ.
    if (path != _loadedAudioPath) {
        player.setFilePath(path);
        _loadedAudioPath = path;
    }
    player.setSpeed(speed);
    player.setClip(segment.clipBegin, segment.clipEnd);
    co_await player.play();
}

void EpubMediaOverlayAudioService::pause() {
    _activePlayer().pause();
}

void EpubMediaOverlayAudioService::resume() {
    detach(_activePlayer().play());
}

void EpubMediaOverlayAudioService::stop() {
    _activePlayer().stop();
}

void EpubMediaOverlayAudioService::setSpeed(double speed) {
    _activePlayer().setSpeed(speed);
}

} // namespace pagora
