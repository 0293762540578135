#pragma once

#include "widgets/kit_abstract_button.h"

#include <QWidget>

namespace pagora {

// The face of one settings entry: a title, an optional second line, and at its end a grey value, a
// small badge and/or a chevron. A dangerous entry draws its title in the error colour. It is drawn
// inside a PagoraPressable, which takes the input.
class SettingsTile : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTile(QWidget *parent = nullptr);

    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    QString value() const { return _value; }
    QString badge() const { return _badge; }
    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    // Grey text before the chevron.
    void setValue(const QString &value);
    // A tinted pill before the chevron.
    void setBadge(const QString &badge);
    void setChevron(bool shown);
    void setDangerous(bool dangerous);
    // A chosen option: the title in bold with a check mark at the end.
    void setChosen(bool chosen);
    bool isChosen() const { return _chosen; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _trailingWidth() const;
    void _changed();

    QString _title;
    QString _subtitle;
    QString _value;
    QString _badge;
    bool _chevron = false;
    bool _dangerous = false;
    bool _chosen = false;
};

// A settings tile as a plain button with hover and press tints, for the choices of a dialog (a
// pressable's scaling cannot be drawn inside a dialog's own scaling).
class SettingsOption : public KitAbstractButton {
    Q_OBJECT
public:
    explicit SettingsOption(QWidget *parent = nullptr);

    SettingsTile *tile() const { return _tile; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    SettingsTile *_tile;
};

} // namespace pagora
