/*
 * Builds the sheet of filter chips for the catalogue and hands the chosen query back to a waiting
 * coroutine. show() constructs the sheet from a query and the facet counts and waits for the
 * bottom sheet's answer. Chip clicks go through choose(), which replaces the working draft, and
 * renderSelection() then sets the chips from that draft. Confirming copies the draft into shared
 * storage before it finishes the sheet, and show() reads the result from there.
 */
#include "screens/library/remote_epub/remote_epub_filter_sheet.h"

#include "l10n/app_localizations.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pagora {

namespace {

// Holds the most recently constructed sheet. QPointer turns null when that widget is destroyed, so
// current() never returns a dangling pointer.
QPointer<RemoteEpubFilterSheet> &shown() {
    static QPointer<RemoteEpubFilterSheet> sheet;
    return sheet;
}

// Clears one facet of a query, as its clear flag does.
RemoteEpubCatalogQuery::Changes clearing(std::optional<QString> RemoteEpubCatalogQuery::*field) {
    RemoteEpubCatalogQuery::Changes changes;
    if (field == &RemoteEpubCatalogQuery::category) {
        changes.clearCategory = true;
    } else if (field == &RemoteEpubCatalogQuery::audienceStage) {
        changes.clearAudienceStage = true;
    } else if (field == &RemoteEpubCatalogQuery::gradeBand) {
        changes.clearGradeBand = true;
    } else if (field == &RemoteEpubCatalogQuery::readingLevel) {
        changes.clearReadingLevel = true;
    } else if (field == &RemoteEpubCatalogQuery::language) {
        changes.clearLanguage = true;
    } else {
        // Whatever is not matched above is taken as the tag, the sixth field of the constructor's
        // table. A further facet needs its own branch here and in setting(), and its flag in the
        // handler of the clear button.
        changes.clearTag = true;
    }
    return changes;
}

// The counterpart of clearing(): fills one facet with `name` and leaves the other members of the
// change set at their defaults. choose() picks between the two.
RemoteEpubCatalogQuery::Changes setting(std::optional<QString> RemoteEpubCatalogQuery::*field,
                                        const QString &name) {
    RemoteEpubCatalogQuery::Changes changes;
    if (field == &RemoteEpubCatalogQuery::category) {
        changes.category = name;
    } else if (field == &RemoteEpubCatalogQuery::audienceStage) {
        changes.audienceStage = name;
    } else if (field == &RemoteEpubCatalogQuery::gradeBand) {
        changes.gradeBand = name;
    } else if (field == &RemoteEpubCatalogQuery::readingLevel) {
        changes.readingLevel = name;
    } else if (field == &RemoteEpubCatalogQuery::language) {
        changes.language = name;
    } else {
        changes.tag = name;
    }
    return changes;
}

} // namespace

// Copies the query into the draft, so nothing done in the sheet touches the caller's query.
// Sections and chips are created once here; later choices only change which chips are checked.
RemoteEpubFilterSheet::RemoteEpubFilterSheet(const RemoteEpubCatalogQuery &query,
                                             const std::optional<RemoteEpubCatalogFacets> &facets,
                                             QWidget *parent)
    : QWidget(parent), _draft(query) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    const QString title = l.text(QStringLiteral("筛选"), QStringLiteral("Filters"));
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 0, 16, 0);
    auto *heading = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    heading->setStyleTweak({18, 700, false});
    heading->setText(title);
    header->addWidget(heading, 1);
    _clear = new KitButton(KitButton::Kind::text,
                           l.text(QStringLiteral("清除筛选"), QStringLiteral("Clear filters")), this);
    header->addWidget(_clear);
    layout->addLayout(header);
    connect(_clear, &QAbstractButton::clicked, this, [this] {
        // Resets all six facets, including those that got no section because their list was empty.
        // The draft is replaced first, since renderSelection() reads it.
        RemoteEpubCatalogQuery::Changes clearAll;
        clearAll.clearCategory = clearAll.clearLanguage = clearAll.clearAudienceStage = true;
        clearAll.clearReadingLevel = clearAll.clearGradeBand = clearAll.clearTag = true;
        _draft = _draft.copyWith(clearAll);
        renderSelection();
    });

    // Only the sections scroll. The header with the clear button and the footer with the confirm
    // button lie outside this area and stay in sight however many chips there are.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 4, 24, 8);
    bodyLayout->setSpacing(8);

    using Field = std::optional<QString> RemoteEpubCatalogQuery::*;
    using List = std::vector<RemoteEpubFacetCount> RemoteEpubCatalogFacets::*;
    // Each row pairs a facet's list of counts with the query field it filters, through member
    // pointers, so that one loop can build all the sections. The order of the rows is the order on
    // the sheet.
    const struct {
        const char16_t *zh;
        const char16_t *en;
        List list;
        Field field;
    } table[] = {
        {u"分类", u"Category", &RemoteEpubCatalogFacets::categories, &RemoteEpubCatalogQuery::category},
        {u"适用阶段", u"Audience", &RemoteEpubCatalogFacets::audienceStages,
         &RemoteEpubCatalogQuery::audienceStage},
        {u"年级段", u"Grade band", &RemoteEpubCatalogFacets::gradeBands, &RemoteEpubCatalogQuery::gradeBand},
        {u"阅读等级", u"Reading level", &RemoteEpubCatalogFacets::readingLevels,
         &RemoteEpubCatalogQuery::readingLevel},
        {u"语言", u"Language", &RemoteEpubCatalogFacets::languages, &RemoteEpubCatalogQuery::language},
        {u"标签", u"Tag", &RemoteEpubCatalogFacets::tags, &RemoteEpubCatalogQuery::tag},
    };
    for (const auto &row : table) {
        // A facet without values gets no heading. When no facets were given at all, the sheet
        // consists of just its header and footer.
        if (!facets || ((*facets).*row.list).empty()) {
            continue;
        }
        Section section{l.text(QString::fromUtf16(row.zh), QString::fromUtf16(row.en)), row.field, {}, {}};
        auto *sectionHeading = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, body);
        sectionHeading->setStyleTweak({14, 700, false});
        sectionHeading->setText(section.heading);
        bodyLayout->addSpacing(8);
        bodyLayout->addWidget(sectionHeading);
        auto *chips = new QWidget(body);
        auto *flow = new FlowLayout(chips, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        const std::vector<RemoteEpubFacetCount> &counts = (*facets).*row.list;
        // The position this section will have once it is pushed below. Skipped facets take no
        // number: if categories are empty and audience stages are not, the audience section gets
        // index 0. Click handlers keep the index rather than a reference, because the vector may
        // move its elements as it grows.
        const size_t index = _sections.size();
        // Takes the first kMaxChips entries in the order given: of 40 tags, the first 32 get a
        // chip.
        for (size_t i = 0; i < counts.size() && i < size_t(kMaxChips); ++i) {
            auto *chip =
                new Chip(counts[i].name + QLatin1Char(' ') + QString::number(counts[i].count), chips);
            flow->addWidget(chip);
            section.chips.append(chip);
            // The chip's label also carries the count, as in "Fiction 12", so the bare name is
            // kept at the same position for comparison with the draft.
            section.names.append(counts[i].name);
            const QString name = counts[i].name;
            connect(chip, &QAbstractButton::clicked, this, [this, index, name] { choose(index, name); });
        }
        bodyLayout->addWidget(chips);
        _sections.push_back(std::move(section));
    }
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    _confirm = new KitButton(KitButton::Kind::filled,
                             l.text(texts::confirm), this);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 0, 24, 0);
    footer->addWidget(_confirm, 1);
    layout->addLayout(footer);
    // The draft is stored before the sheet finishes, because show() reads it once the answer
    // arrives. The valid QVariant is what tells a confirmation from a dismissal.
    connect(_confirm, &QAbstractButton::clicked, this, [this] {
        *_confirmed = _draft;
        if (BottomSheet *sheet = BottomSheet::of(this)) {
            sheet->finish(QVariant::fromValue(true));
        }
    });
    // Checks the chips of the filters already in the query, which needs all the sections to be in
    // place.
    renderSelection();
    shown() = this;
}

// Works as a toggle within one facet. With the category at "Fiction", a click on "Fiction" clears
// it, while a click on "History" replaces it, so a facet never holds two values.
void RemoteEpubFilterSheet::choose(size_t section, const QString &name) {
    const Section &chosen = _sections[section];
    const std::optional<QString> &value = _draft.*chosen.field;
    _draft = _draft.copyWith(value && *value == name ? clearing(chosen.field) : setting(chosen.field, name));
    renderSelection();
}

// Derives every chip's state from the draft, which alone holds the selection. This also unchecks
// the previous chip of a facet when another is chosen.
void RemoteEpubFilterSheet::renderSelection() {
    for (const Section &section : _sections) {
        const std::optional<QString> &value = _draft.*section.field;
        for (qsizetype i = 0; i < section.chips.size(); ++i) {
            section.chips[i]->setChecked(value && *value == section.names[i]);
        }
    }
}

// Headings are compared in the language the sheet was built in. An unknown heading, or that of a
// skipped facet, gives an empty list.
QList<Chip *> RemoteEpubFilterSheet::chipsOf(const QString &heading) const {
    for (const Section &section : _sections) {
        if (section.heading == heading) {
            return section.chips;
        }
    }
    return {};
}

QStringList RemoteEpubFilterSheet::sectionHeadings() const {
    QStringList headings;
    for (const Section &section : _sections) {
        headings.append(section.heading);
    }
    return headings;
}

// The constructor reads `query` and `facets` before the first suspension, so these references are
// not used after the coroutine resumes.
QCoro::Task<std::optional<RemoteEpubCatalogQuery>>
RemoteEpubFilterSheet::show(QWidget *anchor, const RemoteEpubCatalogQuery &query,
                            const std::optional<RemoteEpubCatalogFacets> &facets) {
    auto *content = new RemoteEpubFilterSheet(query, facets, anchor);
    // This copy of the shared pointer lives in the coroutine, so the result can be read without
    // touching `content` after the wait.
    const std::shared_ptr<std::optional<RemoteEpubCatalogQuery>> confirmed = content->_confirmed;
    const QVariant answer =
        co_await BottomSheet::show(anchor, content, SheetHeight{0.78, 0.40, 0.94});
    // An invalid answer means that the sheet closed without a confirmation; the draft is dropped
    // and the caller gets nothing.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    std::optional<RemoteEpubCatalogQuery> chosen = *confirmed;
    co_return chosen;
}

RemoteEpubFilterSheet *RemoteEpubFilterSheet::current() {
    return shown();
}

} // namespace pagora
