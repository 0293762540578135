#pragma once

#include "models/remote_epub_catalog.h"
#include "screens/settings/settings_page.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

class QStackedWidget;

namespace pagora {

class BusyButton;
class RemoteEpubCatalogClient;
class TextLabel;

// The table of contents of a catalogue book as rows of one painted view: the first 24 top-level
// entries, under each entry its first 8 children, indented 14 per level, 6 apart after each entry
// with its children. The tree is flattened without recursion, so any depth is safe.
class RemoteEpubTocView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopLevelShown = 24;
    static constexpr int kChildrenShown = 8;
    static constexpr int kIndent = 14;
    static constexpr int kGap = 6;
    static constexpr int kRowHeight = 22;

    struct Row {
        QString title;
        int depth = 0;
        int top = 0;
    };

    explicit RemoteEpubTocView(QWidget *parent = nullptr);
    void setToc(const std::vector<RemoteEpubTocNode> &toc);
    const std::vector<Row> &rows() const { return _rows; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<Row> _rows;
    int _height = 0;
};

// A chapter's plain text in at most 18 lines, the last cut with an ellipsis. Only the start of the
// text that can fill those lines is laid out, however long the chapter.
class RemoteEpubPreviewText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 18;

    explicit RemoteEpubPreviewText(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return _text; }
    // The part of the text laid out at a width.
    QString shownPart(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
};

// One catalogue book before the user takes it: its details, its table of contents and a preview of
// one chapter (both fetched when the page opens), and a button that downloads it to the shelf
// through the catalogue screen, so that a download from here behaves as one from the list.
class RemoteEpubBookDetailScreen : public SettingsPage {
    Q_OBJECT
public:
    RemoteEpubBookDetailScreen(RemoteEpubBookCard card, std::shared_ptr<RemoteEpubCatalogClient> client,
                               bool downloadRunning, QWidget *parent = nullptr);
    ~RemoteEpubBookDetailScreen() override;

    const RemoteEpubBookCard &card() const { return _card; }
    BusyButton *downloadButton() const { return _download; }
    // The preview area: the loading ring, the failed text, or the contents and the chapter.
    QWidget *currentPreview() const;
    QWidget *previewLoadingView() const { return _loadingView; }
    QWidget *previewFailedView() const { return _failedView; }
    QWidget *previewView() const { return _previewView; }
    RemoteEpubTocView *tocView() const { return _toc; }
    TextLabel *noTocText() const { return _noToc; }
    TextLabel *chapterTitle() const { return _chapterTitle; }
    RemoteEpubPreviewText *chapterText() const { return _chapterText; }
    TextLabel *chapterFailedText() const { return _chapterFailed; }
    // The texts of the small chips: the book's labels, then its facts.
    QStringList labelChips() const { return _labels; }
    QStringList infoChips() const { return _info; }
    // Whether the page shows an author and a subtitle line.
    bool showsAuthor() const;
    bool showsSubtitle() const;

signals:
    void downloadRequested();

private:
    QCoro::Task<> _loadPreview();

    RemoteEpubBookCard _card;
    std::shared_ptr<RemoteEpubCatalogClient> _client;
    QStringList _labels;
    QStringList _info;
    TextLabel *_author = nullptr;
    TextLabel *_subtitle = nullptr;
    QStackedWidget *_preview = nullptr;
    QWidget *_loadingView = nullptr;
    QWidget *_failedView = nullptr;
    QWidget *_previewView = nullptr;
    RemoteEpubTocView *_toc = nullptr;
    TextLabel *_noToc = nullptr;
    TextLabel *_chapterTitle = nullptr;
    RemoteEpubPreviewText *_chapterText = nullptr;
    TextLabel *_chapterFailed = nullptr;
    BusyButton *_download = nullptr;
};

} // namespace pagora
