#pragma once

#include <QWidget>

namespace pagora {

class KitButton;
class TextLabel;

// What the PDF and image readers show in place of the pages when the book's file is damaged or gone:
// the error sign, the message in the interface language and a button back to where the book was
// opened (the portrait frame has no back button of its own). It covers its parent whole.
class ReaderCannotOpenView : public QWidget {
    Q_OBJECT
public:
    explicit ReaderCannotOpenView(QWidget *parent = nullptr);

    QString text() const;
    KitButton *backButton() const { return _back; }
    // Reads the texts again in the language of the application view it is in now (its screen calls
    // this when it joins one: a child is not told).
    void retranslate();

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TextLabel *_message;
    KitButton *_back;
};

} // namespace pagora
