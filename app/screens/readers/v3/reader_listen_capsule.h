#pragma once

#include "screens/readers/v3/reader_chrome.h"

namespace pagora {

class IconButton;
class KitButton;

// The floating capsule of read-aloud: the source tag, the chapter, previous, play or pause, next, the
// speed and stop, in one row 44 high.
class ReaderListenCapsule : public ReaderFloatingCapsule {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;

    explicit ReaderListenCapsule(QWidget *parent = nullptr);

    // sourceLabel: "合成"/"TTS" or "原音"/"Original". Play shows pause while playing and is disabled
    // while loading.
    void setContent(const QString &sourceLabel, const QString &title, bool playing, bool loading,
                    const QString &speedLabel);
    QString sourceLabel() const;
    QString title() const;
    QString speedLabel() const;
    IconButton *previousButton() const { return _previous; }
    IconButton *playButton() const { return _play; }
    IconButton *nextButton() const { return _next; }
    KitButton *speedButton() const { return _speed; }
    IconButton *stopButton() const { return _stop; }
    // Tool tips in the language in force.
    void retranslate();

    QSize sizeHint() const override;

signals:
    void previousRequested();
    void playPauseRequested();
    void nextRequested();
    void speedRequested();
    void stopRequested();

private:
    QWidget *_tag;
    QWidget *_title;
    IconButton *_previous;
    IconButton *_play;
    IconButton *_next;
    KitButton *_speed;
    IconButton *_stop;
    bool _playing = false;
};

} // namespace pagora
