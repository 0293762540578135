#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class QAbstractButton;

namespace pagora {

// The shelf's import sheet, "放进书架": one row per way of adding books. Choosing a row closes the
// sheet and answers its entry; closing it any other way answers nothing. Up and Down move between
// the rows.
class ImportSheet : public QWidget {
    Q_OBJECT
public:
    enum class Entry { documents, photos, catalogue, autoScan };

    explicit ImportSheet(QWidget *parent = nullptr);

    static QCoro::Task<std::optional<Entry>> show(QWidget *anchor);
    // The sheet shown now, if any (tests and screenshots answer it).
    static ImportSheet *current();

    QString heading() const { return _heading; }
    QList<QAbstractButton *> rows() const { return _rows; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString _heading;
    QList<QAbstractButton *> _rows;
};

} // namespace pagora
