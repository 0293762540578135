#pragma once

#include "screens/library/controller/shelf_import_flow.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace pagora {

// A small spinning arc in the primary colour, turning while it is visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget *parent = nullptr);
    // Frames painted so far (tests check that it keeps painting).
    int paintCount() const { return _paints; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *_turn = nullptr;
    int _paints = 0;
};

// Covers the shelf while a document import runs: dims it, takes all input, and shows a card with a
// spinner, "正在导入书籍", the stage, the current file (grey, two lines at most), a progress bar
// (running without a value while the total is 0) and "completed / total" (or "处理中…").
class ImportProgressOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 320;
    static constexpr qreal kCardRadius = 20;
    static constexpr qreal kScrimOpacity = 0.18;

    explicit ImportProgressOverlay(QWidget *parent);

    // Shows the progress (hidden while not importing); keeps covering the parent.
    void setProgress(const ImportProgress &progress);
    const ImportProgress &progress() const { return _progress; }
    QRect cardRect() const;
    // The line under the bar: "3 / 5", or "处理中…" while the total is 0.
    QString countText() const;
    Spinner *spinner() const { return _spinner; }
    // Times the overlay itself has painted.
    int paintCount() const { return _paints; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int _cardHeight() const;

    ImportProgress _progress;
    Spinner *_spinner = nullptr;
    QVariantAnimation *_sweep = nullptr;
    QPointer<QWidget> _previousFocus;
    int _paints = 0;
};

// A modal spinner over a window's application view while a restore runs; clicks and keys do not
// close it.
class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget *anchor);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace pagora
