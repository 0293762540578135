#include "screens/library/remote_epub/remote_epub_book_detail_screen.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/worker.h"
#include "l10n/app_localizations.h"
#include "l10n/app_texts.h"
#include "repositories/remote_epub_catalog_client.h"
#include "screens/library/remote_epub/controller/remote_epub_catalog_controller.h"
#include "screens/library/remote_epub/remote_epub_paint.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "widgets/busy_button.h"
#include "widgets/kit_paint.h"
#include "widgets/progress_spinner.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTextLayout>

namespace pagora {

namespace {

constexpr int kLabelChips = 10;

TextStyle previewStyle(const ThemeData &theme) {
    TextStyle style = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurface);
    style.lineHeight = 1.5;
    return style;
}

// The generated cover of the book.
class CoverView final : public QWidget {
public:
    CoverView(const RemoteEpubBookCard &card, QWidget *parent)
        : QWidget(parent), _title(card.title), _color(RemoteEpubCatalogController::_coverColor(card)) {
        setFixedSize(int(remote_epub_paint::kCoverWidth), int(remote_epub_paint::kCoverHeight));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        remote_epub_paint::paintCover(painter, rect(), _title, _color);
    }

private:
    QString _title;
    QColor _color;
};

// Small chips that wrap onto as many lines as they need.
class MetaChips final : public QWidget {
public:
    MetaChips(QStringList labels, QWidget *parent) : QWidget(parent), _labels(std::move(labels)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (_labels.isEmpty()) {
            return 0;
        }
        return int(std::ceil(place(nullptr, width)));
    }
    QSize sizeHint() const override { return QSize(240, heightForWidth(240)); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        place(&painter, width());
    }

private:
    // Lays the chips out line by line, painting them when given a painter; gives the height used.
    qreal place(QPainter *painter, int width) const {
        const ThemeData &theme = AppScope::themeOf(this);
        const qreal height = remote_epub_paint::metaChipHeight();
        qreal x = 0;
        qreal y = 0;
        for (const QString &label : _labels) {
            // A chip that does not fit starts a new line.
            const qreal w = std::min<qreal>(remote_epub_paint::metaChipWidth(theme, label), width);
            if (x > 0 && x + w > width) {
                x = 0;
                y += height + 6;
            }
            if (painter) {
                remote_epub_paint::paintMetaChip(*painter, theme, x, y, label, width);
            }
            x += w + 6;
        }
        return y + height;
    }

    QStringList _labels;
};

TextLabel *sectionTitle(const QString &text, QWidget *parent) {
    auto *label = new TextLabel(TextRole::titleMedium, ColorRole::onSurface, parent);
    label->setStyleTweak({16, 700, false});
    label->setText(text);
    return label;
}

} // namespace

RemoteEpubTocView::RemoteEpubTocView(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RemoteEpubTocView::setToc(const std::vector<RemoteEpubTocNode> &toc) {
    struct Level {
        const std::vector<RemoteEpubTocNode> *nodes;
        size_t next;
        size_t shown;
    };
    _rows.clear();
    int y = 0;
    std::vector<Level> stack{{&toc, 0, std::min<size_t>(toc.size(), kTopLevelShown)}};
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next >= level.shown) {
            stack.pop_back();
            if (!stack.empty()) {
                // The children of an entry are done, and with them the entry.
                y += kGap;
            }
            continue;
        }
        const RemoteEpubTocNode &node = (*level.nodes)[level.next++];
        _rows.push_back({node.title, int(stack.size()) - 1, y});
        y += kRowHeight;
        if (node.children.empty()) {
            y += kGap;
        } else {
            stack.push_back({&node.children, 0, std::min<size_t>(node.children.size(), kChildrenShown)});
        }
    }
    _height = y;
    updateGeometry();
    update();
}

QSize RemoteEpubTocView::sizeHint() const {
    return QSize(240, _height);
}

void RemoteEpubTocView::paintEvent(QPaintEvent *event) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    const TextStyle style = theme.style(TextRole::bodyMedium).withColor(theme.scheme.onSurface);
    const QRect visible = event->rect();
    // Rows are in order of their top: skip to the first in sight.
    auto row = std::lower_bound(_rows.begin(), _rows.end(), visible.top() - kRowHeight,
                                [](const Row &r, int top) { return r.top < top; });
    for (; row != _rows.end() && row->top <= visible.bottom(); ++row) {
        const qreal left = qreal(row->depth) * kIndent;
        if (left < width()) {
            drawTextLine(painter, QRectF(left, row->top, width() - left, kRowHeight), style, row->title);
        }
    }
}

RemoteEpubPreviewText::RemoteEpubPreviewText(QWidget *parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RemoteEpubPreviewText::setText(const QString &text) {
    _text = text;
    updateGeometry();
    update();
}

QString RemoteEpubPreviewText::shownPart(int width) const {
    // No line holds more characters than its width in the narrowest glyphs; 18 such lines are all
    // that can be shown.
    const TextStyle style = previewStyle(AppScope::themeOf(this));
    const qsizetype perLine = qsizetype(std::max(1, width) / std::max(1.0, style.size * 0.2)) + 1;
    return _text.left(perLine * kMaxLines + 1);
}

int RemoteEpubPreviewText::heightForWidth(int width) const {
    if (_text.isEmpty()) {
        return 0;
    }
    const TextStyle style = previewStyle(AppScope::themeOf(this));
    const qreal line = std::max(style.lineBox(), QFontMetricsF(style.font()).height());
    QTextLayout layout(shownPart(width), style.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine textLine = layout.createLine(); textLine.isValid() && lines < kMaxLines;
         textLine = layout.createLine()) {
        textLine.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return int(std::ceil(lines * line));
}

QSize RemoteEpubPreviewText::sizeHint() const {
    return QSize(320, heightForWidth(320));
}

void RemoteEpubPreviewText::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    drawParagraphElided(painter, rect(), previewStyle(AppScope::themeOf(this)), shownPart(width()),
                        kMaxLines);
}

RemoteEpubBookDetailScreen::RemoteEpubBookDetailScreen(RemoteEpubBookCard card,
                                                       std::shared_ptr<RemoteEpubCatalogClient> client,
                                                       bool downloadRunning, QWidget *parent)
    : SettingsPage(parent), _card(std::move(card)), _client(std::move(client)) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    setTitle(_card.title);

    const CentredColumn centred = addCentredColumn(body(), QMargins(20, 8, 20, 24), 12);
    QWidget *content = centred.widget;
    QVBoxLayout *column = centred.layout;

    auto *head = new QHBoxLayout;
    head->setSpacing(16);
    head->addWidget(new CoverView(_card, content), 0, Qt::AlignTop);
    auto *facts = new QVBoxLayout;
    facts->setSpacing(6);
    auto *title = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, content);
    title->setStyleTweak({22, 800, false});
    title->setWordWrap(true);
    title->setText(_card.title);
    facts->addWidget(title);
    _author = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, content);
    _author->setWordWrap(true);
    _author->setText(_card.author.value_or(QString()));
    _author->setVisible(!_author->text().isEmpty());
    facts->addWidget(_author);
    _labels = RemoteEpubCatalogController::_metaLabels(_card).mid(0, kLabelChips);
    facts->addWidget(new MetaChips(_labels, content));
    head->addLayout(facts, 1);
    column->addLayout(head);

    _subtitle = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, content);
    _subtitle->setWordWrap(true);
    _subtitle->setText(_card.subtitle.value_or(QString()));
    _subtitle->setVisible(!_subtitle->text().isEmpty());
    column->addWidget(_subtitle);

    column->addWidget(sectionTitle(l.text(QStringLiteral("书籍信息"), QStringLiteral("Book Info")), content));
    if (_card.chapterCount) {
        const qint64 n = *_card.chapterCount;
        _info << l.text(QString::number(n) + QStringLiteral(" 章"),
                        AppLocalizations::englishCount(n, QStringLiteral("chapter"), QStringLiteral("chapters")));
    }
    if (_card.wordCount) {
        const qint64 n = *_card.wordCount;
        _info << l.text(QString::number(n) + QStringLiteral(" 字"),
                        AppLocalizations::englishCount(n, QStringLiteral("word"), QStringLiteral("words")));
    }
    if (_card.ageRange) {
        _info << *_card.ageRange;
    }
    column->addWidget(new MetaChips(_info, content));

    const QString failed = l.text(QStringLiteral("预览加载失败，但仍可尝试下载"),
                                  QStringLiteral("Preview failed, but you can still try downloading."));
    _preview = new QStackedWidget(content);
    _loadingView = new QWidget(_preview);
    auto *loadingLayout = new QVBoxLayout(_loadingView);
    loadingLayout->addWidget(new ProgressSpinner(36, 3.5, _loadingView), 0, Qt::AlignCenter);
    _failedView = new QWidget(_preview);
    auto *failedLayout = new QVBoxLayout(_failedView);
    failedLayout->setContentsMargins(0, 8, 0, 8);
    auto *failedText = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _failedView);
    failedText->setWordWrap(true);
    failedText->setText(failed);
    failedLayout->addWidget(failedText);
    failedLayout->addStretch(1);
    _previewView = new QWidget(_preview);
    auto *previewLayout = new QVBoxLayout(_previewView);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(10);
    previewLayout->addWidget(sectionTitle(l.text(texts::readerContents), _previewView));
    _noToc = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _previewView);
    _noToc->setText(l.text(QStringLiteral("暂无目录"), QStringLiteral("No table of contents yet")));
    previewLayout->addWidget(_noToc);
    _toc = new RemoteEpubTocView(_previewView);
    previewLayout->addWidget(_toc);
    previewLayout->addWidget(
        sectionTitle(l.text(QStringLiteral("章节预览"), QStringLiteral("Chapter Preview")), _previewView));
    _chapterTitle = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, _previewView);
    _chapterTitle->setStyleTweak({std::nullopt, 700, false});
    _chapterTitle->setWordWrap(true);
    previewLayout->addWidget(_chapterTitle);
    _chapterText = new RemoteEpubPreviewText(_previewView);
    previewLayout->addWidget(_chapterText);
    _chapterFailed = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _previewView);
    _chapterFailed->setWordWrap(true);
    _chapterFailed->setText(failed);
    previewLayout->addWidget(_chapterFailed);
    previewLayout->addStretch(1);
    for (QWidget *view : {_loadingView, _failedView, _previewView}) {
        _preview->addWidget(view);
    }
    column->addWidget(_preview);
    column->addStretch(1);

    // The button keeps to the column's width.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(20, 8, 20, 16);
    _download =
        new BusyButton(QStringLiteral("download"),
                       l.text(QStringLiteral("下载到书架"), QStringLiteral("Download to Shelf")), this);
    _download->setBusy(downloadRunning);
    _download->setMaximumWidth(content->maximumWidth());
    footer->addStretch(1);
    footer->addWidget(_download, 100);
    footer->addStretch(1);
    body()->addLayout(footer);
    connect(_download, &QAbstractButton::clicked, this, &RemoteEpubBookDetailScreen::downloadRequested);

    detach(_loadPreview());
}

RemoteEpubBookDetailScreen::~RemoteEpubBookDetailScreen() = default;

bool RemoteEpubBookDetailScreen::showsAuthor() const {
    return !_author->isHidden();
}

bool RemoteEpubBookDetailScreen::showsSubtitle() const {
    return !_subtitle->isHidden();
}

QWidget *RemoteEpubBookDetailScreen::currentPreview() const {
    return _preview->currentWidget();
}

QCoro::Task<> RemoteEpubBookDetailScreen::_loadPreview() {
    QPointer<RemoteEpubBookDetailScreen> self(this);
    const std::shared_ptr<RemoteEpubCatalogClient> client = _client;
    const QString id = _card.id;
    const QString name = _card.title;
    std::vector<RemoteEpubTocNode> toc;
    try {
        toc = co_await client->getToc(id, name);
    } catch (const std::exception &) {
        // The failed text says it all; a missing table of contents is not worth a log line.
        if (self) {
            _preview->setCurrentWidget(_failedView);
        }
        co_return;
    }
    std::optional<RemoteEpubChapter> chapter;
    try {
        chapter = co_await client->getChapter(id, name);
    } catch (const std::exception &error) {
        Logger::log(QStringLiteral("[RemoteEpub][Chapter][Error] ") + errorText(error));
    }
    QString text;
    if (chapter) {
        // A chapter can be megabytes of markup: it is cleaned off the UI thread.
        auto clean = [html = chapter->html] { return RemoteEpubCatalogController::_plainTextFromHtml(html); };
        text = co_await runOnWorker(std::move(clean));
    }
    if (!self) {
        co_return;
    }
    _noToc->setVisible(toc.empty());
    _toc->setVisible(!toc.empty());
    _toc->setToc(toc);
    _chapterTitle->setVisible(chapter.has_value());
    _chapterText->setVisible(chapter.has_value());
    _chapterFailed->setVisible(!chapter);
    if (chapter) {
        _chapterTitle->setText(chapter->title);
        _chapterText->setText(text);
    }
    _preview->setCurrentWidget(_previewView);
}

} // namespace pagora
