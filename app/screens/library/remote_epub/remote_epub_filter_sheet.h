#pragma once

#include "models/remote_epub_catalog.h"
#include "models/remote_epub_catalog_query.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

namespace pagora {

class Chip;
class KitButton;
class TextLabel;

// The catalogue's filters: at most one value for each of six facets, offered with the number of
// books that carry it. Choices change a working copy of the query; "Confirm" hands it back and
// dismissing the sheet changes nothing. The sheet opens at 78 % of the window's height and its handle
// drags it between 40 % and 94 %.
class RemoteEpubFilterSheet : public QWidget {
    Q_OBJECT
public:
    // Chips shown per facet at most.
    static constexpr int kMaxChips = 32;

    RemoteEpubFilterSheet(const RemoteEpubCatalogQuery &query,
                          const std::optional<RemoteEpubCatalogFacets> &facets, QWidget *parent = nullptr);

    // The query chosen, or nothing when the sheet was dismissed.
    static QCoro::Task<std::optional<RemoteEpubCatalogQuery>>
    show(QWidget *anchor, const RemoteEpubCatalogQuery &query,
         const std::optional<RemoteEpubCatalogFacets> &facets);
    // The sheet shown now, if any (tests and screenshots answer it).
    static RemoteEpubFilterSheet *current();

    const RemoteEpubCatalogQuery &draft() const { return _draft; }
    // The chips of the shown sections, by section heading.
    QList<Chip *> chipsOf(const QString &heading) const;
    QStringList sectionHeadings() const;
    KitButton *clearButton() const { return _clear; }
    KitButton *confirmButton() const { return _confirm; }

private:
    struct Section {
        QString heading;
        std::optional<QString> RemoteEpubCatalogQuery::*field;
        QList<Chip *> chips;
        QList<QString> names;
    };
    void choose(size_t section, const QString &name);
    void renderSelection();

    RemoteEpubCatalogQuery _draft;
    // Where "Confirm" leaves the working query for show(), which may resume after the sheet is gone.
    std::shared_ptr<std::optional<RemoteEpubCatalogQuery>> _confirmed =
        std::make_shared<std::optional<RemoteEpubCatalogQuery>>();
    std::vector<Section> _sections;
    KitButton *_clear = nullptr;
    KitButton *_confirm = nullptr;
};

} // namespace pagora
