#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace pagora {

class AppBar;

// The frame of a tab screen: its title bar (in the current language) above the screen's body.
class TabScreen : public QWidget {
    Q_OBJECT
protected:
    TabScreen(QString titleZh, QString titleEn, QWidget *parent);

    // The screen's content goes here, below the title bar.
    QVBoxLayout *body() const { return _body; }

    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    const QString _titleZh;
    const QString _titleEn;
    AppBar *_appBar;
    QVBoxLayout *_body;
};

} // namespace pagora
