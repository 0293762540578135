#pragma once

#include <QList>
#include <QWidget>

class QScrollArea;

namespace pagora {

class Chip;
class FlowLayout;
class IconButton;

// A row of chips, 8 apart. Collapsed, the chips stand in one line that scrolls sideways (the wheel
// scrolls it too); expanded, they wrap onto as many lines as needed, 4 between lines. A toggle at the
// right end flips between the two; it is shown only beyond `toggleThreshold` chips.
class ChipRow : public QWidget {
    Q_OBJECT
public:
    explicit ChipRow(QWidget *parent = nullptr);

    // Replaces the chips (the row takes them).
    void setChips(const QList<Chip *> &chips);
    const QList<Chip *> &chips() const { return _chips; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    void setToggleThreshold(int count);
    void setToggleLabels(const QString &expand, const QString &collapse);
    IconButton *toggle() const { return _toggle; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void toggleClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    int contentWidthFor(int width) const;

    QScrollArea *_scroll;
    QWidget *_content;
    FlowLayout *_flow;
    IconButton *_toggle;
    QList<Chip *> _chips;
    QString _expandLabel;
    QString _collapseLabel;
    int _threshold = 3;
    bool _expanded = false;
};

} // namespace pagora
