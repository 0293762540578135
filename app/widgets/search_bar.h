#pragma once

#include <QWidget>

namespace pagora {

class SearchField;
class TextLabel;

// The top bar of a list screen: its title, a search field that takes the free width and the screen's
// buttons at the end. A landscape window hides the title and takes a lower bar. Ctrl+F anywhere in
// the screen puts the focus in the field with its text selected.
class SearchBar : public QWidget {
    Q_OBJECT
public:
    // `screen` is the parent and the reach of Ctrl+F.
    explicit SearchBar(QWidget *screen);

    void addButton(QWidget *button);
    SearchField *field() const { return _field; }
    // The title and the field's hint, in the language in force (the clear button is labelled too).
    void setTexts(const QString &title, const QString &placeholder);
    void setLandscape(bool landscape);

private:
    TextLabel *_title;
    SearchField *_field;
};

} // namespace pagora
