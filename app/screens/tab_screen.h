#pragma once

#include "l10n/app_texts.h"

#include <QWidget>

class QVBoxLayout;

namespace pagora {

class AppBar;

// The frame of a tab screen: its title bar (in the current language) above the screen's body.
class TabScreen : public QWidget {
    Q_OBJECT
protected:
    TabScreen(const LocalizedText &title, QWidget *parent);

    // The screen's content goes here, below the title bar.
    QVBoxLayout *body() const { return _body; }

    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    const LocalizedText _title;
    AppBar *_appBar;
    QVBoxLayout *_body;
};

} // namespace pagora
