#pragma once

#include "theme/app_theme.h"

#include <QAbstractSlider>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace pagora {

class IconButton;

// The colours of the reader's controls in a theme.
struct ReaderChromeColors {
    // Slider track, scrubber tooltip, hairline fill.
    QColor accent;
    // Capsule border, inactive slider track.
    QColor border;
    QColor hairlineTrack;

    static ReaderChromeColors of(const ThemeData &theme);
};

// The one look of the reader's floating controls: a rounded rectangle clipped to its shape, showing a
// blurred copy of the page below under the surface colour at 70 %, with a thin border. Its content is
// laid out inside the given padding.
class ReaderFloatingCapsule : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kRadius = 14;

    ReaderFloatingCapsule(QMargins padding, QWidget *parent = nullptr);

    // The row the content goes in.
    QHBoxLayout *row() const { return _row; }
    // The page below, already blurred, and where this capsule's top-left corner stands on it.
    void setBackdrop(const QPixmap &blurredPage, QPoint offsetInPage);

    // A blurred copy of a page grab, as the capsules show it.
    static QPixmap blurred(const QPixmap &page);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *_row;
    QPixmap _backdrop;
    QPoint _offset;
};

// The top capsule: back, the chapter's name, then only the actions it is given.
class ReaderTopCapsule : public ReaderFloatingCapsule {
    Q_OBJECT
public:
    enum Action : unsigned { contents = 1u << 0, settings = 1u << 1, debug = 1u << 2, listen = 1u << 3, search = 1u << 4 };

    // `actions`: the actions offered besides back.
    ReaderTopCapsule(unsigned actions, QWidget *parent = nullptr);

    // Offers these actions (and no others) from now on.
    void setActions(unsigned actions);
    unsigned actions() const { return _actions; }
    void setChapterLabel(const QString &label);
    QString chapterLabel() const;
    IconButton *backButton() const { return _back; }
    // The button of an action; shown only while the action is given.
    IconButton *contentsButton() const { return _contents; }
    IconButton *settingsButton() const { return _settings; }
    IconButton *debugButton() const { return _debug; }
    IconButton *listenButton() const { return _listen; }
    IconButton *searchButton() const { return _search; }
    // The search button in the primary colour while a search query is present.
    void setSearchActive(bool active);
    // The listen button's form: stop while read-aloud is under way, else listen.
    void setListening(bool listening);
    // Tool tips in the language in force.
    void retranslate();

signals:
    void backRequested();
    void contentsRequested();
    void settingsRequested();
    void debugRequested();
    void listenRequested();
    void searchRequested();

private:
    IconButton *_back;
    IconButton *_search;
    bool _searchActive = false;
    IconButton *_contents;
    IconButton *_settings;
    IconButton *_debug;
    IconButton *_listen;
    bool _listening = false;
    QWidget *_title;
    unsigned _actions = 0;
};

// The reader's slider, drawn in its accent: by default over the book from 0 to 1 in kSteps steps (the
// scrubber); another range gives as many steps as it holds.
class ReaderScrubber : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr int kSteps = 10000;

    explicit ReaderScrubber(QWidget *parent = nullptr);

    // Where the thumb stands along the track, 0..1.
    double fraction() const;
    void setFraction(double fraction);
    // The inactive track in the theme's divider colour rather than the capsule border's.
    void setDividerTrack(bool divider);
    // For the scrubber over a book: it takes the keyboard only by Tab, so that a click or a drag leaves
    // the keys with the page, and its keys move it the way the book reads (PageDown, Down and Space
    // forward; PageUp, Up and Shift+Space back).
    void setReadingKeys();
    // The track's left edge and width inside the slider.
    QRectF trackRect() const;

    QSize sizeHint() const override { return QSize(160, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int _valueAt(double x) const;
    bool _hovered = false;
    bool _dividerTrack = false;
    bool _readingKeys = false;
};

// The bottom capsule: the page label, the scrubber and the percentage. While the scrubber is dragged
// only its thumb and a tooltip above it move; the book moves once, on release.
class ReaderBottomCapsule : public ReaderFloatingCapsule {
    Q_OBJECT
public:
    explicit ReaderBottomCapsule(QWidget *parent = nullptr);
    ~ReaderBottomCapsule() override;

    void setLabel(const QString &label);
    QString label() const;
    // The book's progress, 0..1 (the percentage always shows it; the thumb unless dragged).
    void setProgress(double progress);
    QString percentText() const;
    // The tooltip's text for the drag value (answered to dragValueChanged).
    void setTooltipText(const QString &text);
    ReaderScrubber *scrubber() const { return _scrubber; }
    std::optional<double> dragValue() const { return _dragValue; }
    // The tooltip above the scrubber while it is dragged (in the window, over everything); null otherwise.
    QWidget *tooltip() const { return _tooltip; }

signals:
    // The scrubber is dragged to this fraction; answer with setTooltipText.
    void dragValueChanged(double fraction);
    // The scrubber was let go (or moved by a key) at this fraction.
    void seekRequested(double fraction);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _dragTo(double fraction);
    void _release();
    void _placeTooltip();

    QWidget *_label;
    ReaderScrubber *_scrubber;
    QWidget *_percent;
    QPointer<QWidget> _tooltip;
    double _progress = 0;
    std::optional<double> _dragValue;
};

// A one-pixel line across the top of the page, filled from the left to the progress. Takes no input.
class ReaderProgressHairline : public QWidget {
    Q_OBJECT
public:
    explicit ReaderProgressHairline(QWidget *parent = nullptr);
    void setProgress(double progress);
    double progress() const { return _progress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _progress = 0;
};

} // namespace pagora
