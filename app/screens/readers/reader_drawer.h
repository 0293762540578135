#pragma once

#include "widgets/overlay.h"

#include <QColor>
#include <QStringList>
#include <optional>

namespace pagora {

class ListEntry;

// A reader's drawer sliding in from the left over a scrim: a heading and a scrolled list of entries,
// one of them marked as selected, or a grey placeholder line while there is nothing to list. A chosen
// entry answers its index; the scrim, Escape or the back gesture answer nothing.
class ReaderDrawer : public Overlay {
    Q_OBJECT
public:
    struct Look {
        // None: the theme's surface and text colours.
        std::optional<QColor> background;
        std::optional<QColor> foreground;
    };

    static QCoro::Task<int> show(QWidget *anchor, const QString &heading, const QStringList &entries,
                                 int selectedIndex, const QString &placeholder, Look look = {});

    QList<ListEntry *> entries() const { return _entries; }

protected:
    void layoutPanel(qreal v) override;

private:
    ReaderDrawer(QWidget *anchor, const QString &heading, const QStringList &entries, int selectedIndex,
                 const QString &placeholder, Look look);

    QList<ListEntry *> _entries;
};

} // namespace pagora
