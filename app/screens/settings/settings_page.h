#pragma once

#include "l10n/app_texts.h"

#include <QMargins>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace pagora {

class IconButton;
class TextLabel;

// The settings pages' body: a scroll area over one column at most 720 px wide, centred beyond that.
struct CentredColumn {
    QScrollArea *scroll;
    QWidget *widget;
    QVBoxLayout *layout;
};
// Adds it to `into`, stretching, and gives its parts.
CentredColumn addCentredColumn(QVBoxLayout *into, QMargins margins, int spacing);

// A page pushed over the application from the settings: a bar with a back button and the page's
// title (in the current language), an optional action at its end, and the page's body below. The
// back button and Escape close it.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    IconButton *backButton() const { return _back; }
    // Puts an icon button at the bar's end and gives it for connecting.
    IconButton *addAction(const QString &icon, const QString &label);
    // Pops the page from its navigator.
    void close();

protected:
    QVBoxLayout *body() const { return _body; }

    // Sets the texts in the current language; called on a language change.
    virtual void retranslate() {}

    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    IconButton *_back;
    TextLabel *_title;
    QWidget *_bar;
    QVBoxLayout *_body;
};

} // namespace pagora
