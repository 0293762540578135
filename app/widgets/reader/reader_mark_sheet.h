#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace pagora {

class KitAbstractButton;

// The sheet of one mark on the text: its title, the quoted text (when there is one) and three actions.
// Choosing an action closes the sheet with it.
class ReaderMarkSheet : public QWidget {
    Q_OBJECT
public:
    enum Action { adjustStyle = 0, addNote = 1, deleteMark = 2 };

    explicit ReaderMarkSheet(const QString &quote, QWidget *parent = nullptr);

    // Shows the sheet over `anchor`; answers the chosen action, or −1 when it was dismissed.
    static QCoro::Task<int> show(QWidget *anchor, const QString &quote);

    KitAbstractButton *styleButton() const { return _style; }
    KitAbstractButton *noteButton() const { return _note; }
    KitAbstractButton *deleteButton() const { return _delete; }
    // The quote box, null without a quote.
    QWidget *quoteBox() const { return _quote; }

private:
    KitAbstractButton *_style;
    KitAbstractButton *_note;
    KitAbstractButton *_delete;
    QWidget *_quote = nullptr;
};

} // namespace pagora
