#pragma once

#include "models/note.h"
#include "services/share_card.h"
#include "widgets/overlay.h"
#include "widgets/poster_renderer.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

namespace pagora {

class Chip;
class ProviderContainer;

// The live card of the share preview: the poster of a note with the chosen options, at its own size
// (plus room for its shadow).
class NotePoster : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShadowRoom = 16;

    NotePoster(const Note &note, ShareCardOptions options, bool appZh, QWidget *parent = nullptr);

    void setOptions(ShareCardOptions options);
    const PosterRenderer &renderer() const { return _renderer; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Note _note;
    bool _appZh;
    PosterRenderer _renderer;
};

// The share preview: style and language chips over the live card, Cancel and Share. It always opens
// on (classic, system) and answers the options chosen, or nothing when cancelled.
class ShareCardPreviewDialog : public CentredDialog {
    Q_OBJECT
public:
    static QCoro::Task<std::optional<ShareCardOptions>> show(QWidget *anchor, const Note &note);

    // The dialog shown now, if any (tests answer it).
    static ShareCardPreviewDialog *current();
    const ShareCardOptions &options() const { return _options; }
    NotePoster *poster() const { return _poster; }
    void choose(ShareCardOptions options);
    void share();

protected:
    QRect panelGeometry() const override;

private:
    ShareCardPreviewDialog(QWidget *anchor, const Note &note);
    void refreshChips();

    ShareCardOptions _options;
    NotePoster *_poster;
    QList<Chip *> _styleChips;
    QList<Chip *> _languageChips;
};

// The whole share of a note: the preview, then the card rendered whole to
// "poster_<epoch ms>.png" in the documents directory and handed to the share service with its
// caption. Failures are logged and shown in a snack bar over `context`.
QCoro::Task<> shareNotePoster(QWidget *context, ProviderContainer &container, Note note);

// The scale at which posters are exported: enough device pixels for a code that scans.
inline constexpr qreal kPosterExportScale = 3;

} // namespace pagora
