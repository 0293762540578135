#pragma once

#include "widgets/kit_abstract_button.h"

#include <QList>
#include <QString>

namespace pagora {

class SegmentedControl;

// One segment: an icon name and a label.
struct Segment {
    QString icon;
    QString label;
};

// The button of one segment: a radio button to screen readers, checked when selected; a click asks
// for the segment and leaves the selection to the control's owner. Left and Right ask for the
// neighbouring segment and move the focus there.
class SegmentButton : public KitAbstractButton {
    Q_OBJECT
public:
    SegmentButton(SegmentedControl *control, int index);

    int index() const { return _index; }
    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void nextCheckState() override {}

private:
    SegmentedControl *_control;
    int _index;
};

// A single-choice segmented control: segments side by side in an outlined capsule; the selected
// one is filled with the secondary container colour and shows a check mark in place of its icon.
// Each segment is a button of its own (Tab reaches it; Left and Right move the choice along).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    explicit SegmentedControl(QWidget *parent = nullptr);

    void setSegments(const QList<Segment> &segments);
    const QList<Segment> &segments() const { return _segments; }
    int selectedIndex() const { return _selected; }
    void setSelectedIndex(int index);
    QList<SegmentButton *> buttons() const { return _buttons; }

    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose a segment (also the selected one).
    void segmentChosen(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();

    QList<Segment> _segments;
    QList<SegmentButton *> _buttons;
    int _selected = -1;
};

} // namespace pagora
