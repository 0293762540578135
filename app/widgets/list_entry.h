#pragma once

#include "widgets/kit_abstract_button.h"

#include <QColor>
#include <optional>

namespace pagora {

// One entry of a list: an optional icon, a title and an optional second line across the full width,
// and at its end a grey value, a small badge and/or an icon (a chevron, a check mark). Two kinds:
// - a row of a sheet, dialog or drawer (the default), with hover, press and selected tints; colours
//   follow the theme unless a screen with its own ground (a black drawer) gives one;
// - a setting: the settings' tighter sides and smaller second line, a rounded hover and press tint,
//   a dangerous entry's title in the error colour and a chosen option's in bold with a check mark.
//   As the face of a settings entry drawn inside a PagoraPressable (`settingFace`), it takes no input.
class ListEntry : public KitAbstractButton {
    Q_OBJECT
public:
    enum class Kind { row, setting };

    ListEntry(const QString &icon, const QString &title, const QString &subtitle = QString(),
              QWidget *parent = nullptr);
    // A setting-kind entry for a dialog's choices.
    static ListEntry *setting(QWidget *parent = nullptr);
    // A setting-kind face for a PagoraPressable (or a row beside a switch), which takes the input.
    static ListEntry *settingFace(QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    QString title() const { return text(); }
    QString subtitle() const { return _subtitle; }
    QString value() const { return _value; }
    QString badge() const { return _badge; }
    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    // Grey text before the end icon.
    void setValue(const QString &value);
    // A tinted pill before the end icon.
    void setBadge(const QString &badge);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    void setForeground(const QColor &color);
    // An icon at the end (a chevron, a check mark); none by default.
    void setTrailingIcon(const QString &icon);
    QString trailingIcon() const { return _trailingIcon; }
    // A setting that destroys something: its title in the error colour.
    void setDangerous(bool dangerous);
    // A chosen option: the title in bold with a check mark at the end.
    void setChosen(bool chosen);
    bool isChosen() const { return _chosen; }

    // A face is no button of its own to a screen reader: its pressable is.
    QAccessible::Role accessibleRole() const override {
        return _face ? QAccessible::Client : QAccessible::Button;
    }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Metrics;
    explicit ListEntry(Kind kind, QWidget *parent);
    const Metrics &_metrics() const;
    void _changed();
    void _updateAccessibleName();
    QString _endIcon() const;
    qreal _textLeft() const;
    qreal _textRight() const;
    qreal _textWidth(int width) const;

    Kind _kind = Kind::row;
    bool _face = false;
    QString _icon;
    QString _subtitle;
    QString _value;
    QString _badge;
    QString _trailingIcon;
    bool _selected = false;
    bool _dangerous = false;
    bool _chosen = false;
    std::optional<QColor> _foreground;
};

} // namespace pagora
