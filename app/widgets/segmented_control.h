#pragma once

#include <QList>
#include <QString>
#include "widgets/item_row_control.h"

namespace pagora {

// One segment: an icon name and a label.
struct Segment {
    QString icon;
    QString label;
};

// A single-choice segmented control: segments side by side in an outlined capsule; the selected
// one is filled with the secondary container colour and shows a check mark in place of its icon.
class SegmentedControl : public ItemRowControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    explicit SegmentedControl(QWidget *parent = nullptr);

    void setSegments(const QList<Segment> &segments);
    const QList<Segment> &segments() const { return _segments; }
    int selectedIndex() const { return _selected; }
    void setSelectedIndex(int index);

    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose a segment (also the selected one).
    void segmentChosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    int itemCount() const override { return int(_segments.size()); }
    QRect itemRect(int index) const override { return segmentRect(index); }
    void itemClicked(int index) override { emit segmentChosen(index); }
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QList<Segment> _segments;
    int _selected = -1;
    // Focus that came from the keyboard, which is shown.
    bool _keyboardFocus = false;
};

} // namespace pagora
