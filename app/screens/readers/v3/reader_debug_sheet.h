#pragma once

#include "screens/readers/v3/controller/reader_debug_info.h"
#include "widgets/kit_abstract_button.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace pagora {

class TextLabel;

// A row with a title, a subtitle and a switch at its end; the whole row toggles. It asks for the new
// state and shows the one it is given.
class ReaderSwitchRow : public KitAbstractButton {
    Q_OBJECT
public:
    ReaderSwitchRow(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    QSize sizeHint() const override;

signals:
    void switchRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    QString _title;
    QString _subtitle;
};

// The developer sheet: facts about the open book and the two overlay switches (its texts are the same
// in every language).
class ReaderDebugSheet : public QWidget {
    Q_OBJECT
public:
    explicit ReaderDebugSheet(QWidget *parent = nullptr);

    void setInfo(const ReaderDebugInfo &info);
    void setSwitches(bool layout, bool selection);
    // The lines shown, in order ("前两章：" and its lines included when shown).
    QStringList lines() const;
    ReaderSwitchRow *layoutSwitch() const { return _layout; }
    ReaderSwitchRow *selectionSwitch() const { return _selection; }

signals:
    void layoutSwitched(bool on);
    void selectionSwitched(bool on);

private:
    QVBoxLayout *_info;
    QList<TextLabel *> _labels;
    ReaderSwitchRow *_layout;
    ReaderSwitchRow *_selection;
};

} // namespace pagora
