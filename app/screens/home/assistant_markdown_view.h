#pragma once

#include "theme/app_theme.h"

#include <QHash>
#include <QList>
#include <QTextBrowser>
#include <memory>

namespace pagora {

class UrlOpener;

// Read-only, selectable text of a chat bubble: as tall as its text at the width it is given, and as
// narrow as its longest line (idealWidth) so short messages get small bubbles. A view that does not
// wrap its lines (code) scrolls sideways when they are wider than it, with a scroll bar under the
// text and a sideways (or Shift) wheel; the other wheel turns go to the list around it. Nothing it
// shows is ever loaded from anywhere.
class BubbleTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit BubbleTextView(QWidget *parent = nullptr);

    // Plain text as it is (a user's question).
    void setText(const QString &text);
    // The bubble's type style and text colour (applied at the next setText/setMarkdown).
    void setBaseStyle(const TextStyle &style);
    const TextStyle &baseStyle() const { return _base; }

    // The width of the longest line when laid out at most `width` wide.
    int idealWidthFor(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The ideal width and the height at a width (cached until the text changes), measured on a copy
    // of the document: the one shown stays laid out at the view's width.
    QSize measure(int width) const;
    // Readies the copy measured before it is laid out (handlers of its objects).
    virtual void prepareMeasuring(QTextDocument &) const {}
    // The text changed: measured sizes are stale.
    void textReplaced();
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;

    TextStyle _base;

private:
    mutable QHash<int, QSize> _measured;
    mutable std::unique_ptr<QTextDocument> _measuring;
};

// An assistant's reply as Markdown (GitHub dialect, raw HTML kept as text): headings in the title
// styles, quotes in italics beside a bar in the primary colour, code in a monospace font, rules in
// the divider colour. Each run of code blocks is shown by a view of its own (codeViews) over the
// line it takes in the text: a bordered box whose lines never wrap and which alone scrolls sideways
// when they are wider than the bubble; the text around it wraps to the bubble. Text that is empty
// after trimming takes no space. A tapped link opens through the UrlOpener when it is safe to
// (UrlOpener::externalUrlFor); images are never loaded: their alternative text is drawn in their place.
class AssistantMarkdownView : public BubbleTextView {
    Q_OBJECT
public:
    AssistantMarkdownView(UrlOpener &opener, QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    // What a tap on a link with this target does.
    void handleLinkTap(const QString &target);
    // The views of the runs of code blocks, from the first run to the last.
    const QList<BubbleTextView *> &codeViews() const { return _codeViews; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void prepareMeasuring(QTextDocument &copy) const override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    void applyStyles();
    // Moves each run of code blocks into its view, leaving in the text the place the view takes.
    void takeOutCode();
    // Puts each code view over its place, as the text is laid out now.
    void placeCodeViews();

    UrlOpener &_opener;
    // Draws images as their alternative text, in the view and in the copy it measures.
    QObject *_altText = nullptr;
    // Sizes the places of the code views, in the view and in the copy it measures.
    QObject *_codePlaces = nullptr;
    QList<BubbleTextView *> _codeViews;
    bool _placing = false;
};

} // namespace pagora
