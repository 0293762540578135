/*
 * Runs the tag picker shown in a bottom sheet. loadTags() reads the store and groups its tags, and
 * rebuildSections() turns the groups into headings and chips. A click on a chip goes through
 * toggleTag(), which edits _selectedTags, and refreshChips() then sets the chips from that list.
 * The selection lives apart from the chips, so they can be thrown away and built again, after a
 * new tag or a change of language, without losing it. apply() hands the list to the enclosing
 * BottomSheet, whose answer show() is waiting for.
 */
#include "widgets/tag_selection_sheet.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "core/text.h"
#include "l10n/app_localizations.h"
#include "models/tag_display.h"
#include "repositories/data_repository.h"
#include "theme/app_scope.h"
#include "widgets/chip.h"
#include "widgets/divider.h"
#include "widgets/flow_layout.h"
#include "widgets/icon_button.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace pagora {
namespace {

// A section heading: blue-grey, bold 14.
class SectionHeading : public QWidget {
public:
    SectionHeading(const QString &text, QWidget *parent) : QWidget(parent), _text(text) {
        setFixedHeight(24);
        setAccessibleName(text);
    }

protected:
    // The style is worked out from the theme at each paint, so a repaint is enough to follow a
    // change of theme.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        TextStyle style = AppScope::themeOf(this).style(TextRole::titleSmall);
        style.size = 14;
        style.weight = 700;
        style.color = AppScope::themeOf(this).dark ? QColor(0xB0BEC5) : QColor(0x607D8B);
        painter.setFont(style.font());
        painter.setPen(style.color);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, _text);
    }

private:
    QString _text;
};

// Tags match by id alone: a selected copy whose name or colour differs from the store's still
// counts as the same tag.
bool holds(const std::vector<Tag> &tags, int64_t id) {
    return std::any_of(tags.begin(), tags.end(), [id](const Tag &t) { return t.id == id; });
}

void report(const std::exception &e) {
    reportUnhandledError(QStringLiteral("zone_error"), errorText(e));
}

} // namespace

// Collects the distinct categories, sorts them, opens one section for each and then deals the tags
// out in input order, which keeps the store's order within a section. Tags a (style), b (colors),
// c (style) give colors: b, then style: a, c.
TagSections groupTagsByCategory(const std::vector<Tag> &tags) {
    std::vector<QString> categories;
    for (const Tag &tag : tags) {
        if (std::find(categories.begin(), categories.end(), tag.category) == categories.end()) {
            categories.push_back(tag.category);
        }
    }
    const QString colors = QStringLiteral("colors");
    std::sort(categories.begin(), categories.end(), [&](const QString &a, const QString &b) {
        // True when exactly one of the two is "colors", and that one goes first. Two equal names
        // fall through to the comparison below and give false both ways, as std::sort requires.
        if ((a == colors) != (b == colors)) {
            return a == colors;
        }
        // Compares code units, not by locale, so the order is the same in either language: "Zoo"
        // comes before "apple".
        return QStringView(a).compare(QStringView(b), Qt::CaseSensitive) < 0;
    });
    TagSections sections;
    for (const QString &category : categories) {
        sections.emplace_back(category, std::vector<Tag>{});
    }
    for (const Tag &tag : tags) {
        for (auto &section : sections) {
            if (section.first == tag.category) {
                section.second.push_back(tag);
                break;
            }
        }
    }
    return sections;
}

TagSelectionSheet::TagSelectionSheet(DataRepository &store, std::vector<Tag> initialSelectedTags,
                                     const QString &sheetTitle, QWidget *parent)
    : QWidget(parent), _store(store), _selectedTags(std::move(initialSelectedTags)), _sheetTitle(sheetTitle) {
    _title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    _apply = new KitButton(KitButton::Kind::text, QString(), this);
    _categoryField = new TextField(TextField::Look::outlined, this);
    _nameField = new TextField(TextField::Look::outlined, this);
    IconButton *add = _nameField->setTrailingButton(QStringLiteral("add"), QString());
    auto *scroll = new QScrollArea(this);
    _sections = new QWidget();
    _sectionsLayout = new QVBoxLayout(_sections);
    _sectionsLayout->setContentsMargins(0, 8, 0, 8);
    _sectionsLayout->setSpacing(8);
    // This stretch stays the last item of the layout. It pushes the sections to the top, and
    // rebuildSections() relies on it being there.
    _sectionsLayout->addStretch(1);
    // The scroll area takes ownership of _sections here, which was made without a parent. Its
    // layout has to be set before this call.
    scroll->setWidget(_sections);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns background filling on for the widget it is given.
    _sections->setAutoFillBackground(false);

    auto *header = new QHBoxLayout();
    header->addWidget(_title, 1);
    header->addWidget(_apply);
    auto *fields = new QHBoxLayout();
    fields->setSpacing(8);
    fields->addWidget(_categoryField, 2);
    fields->addWidget(_nameField, 3);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 8);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addLayout(fields);
    layout->addWidget(scroll, 1);

    connect(_apply, &KitButton::clicked, this, &TagSelectionSheet::apply);
    connect(add, &QAbstractButton::clicked, this, &TagSelectionSheet::addCustomTag);
    connect(_nameField, &TextField::submitted, this, &TagSelectionSheet::addCustomTag);
    // Fills in the texts left empty above; the chips get theirs from loadTags().
    retranslate();
    loadTags();
}

// The store is held by reference and must outlive the sheet. The title is read only before the
// first suspension, so the caller's string need not last until the answer.
QCoro::Task<std::optional<std::vector<Tag>>> TagSelectionSheet::show(QWidget *anchor, DataRepository &store,
                                                                     std::vector<Tag> initialSelectedTags,
                                                                     const QString &sheetTitle) {
    // Made inside the anchor's scope so that it takes the language in force; the sheet adopts it.
    auto *sheet = new TagSelectionSheet(store, std::move(initialSelectedTags), sheetTitle, anchor);
    const QVariant answer = co_await BottomSheet::show(anchor, sheet);
    // An invalid answer means the sheet was closed without Apply. An applied empty selection is
    // still a valid answer and comes back as an empty vector, so callers can tell "no tags" from
    // "no change".
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.value<std::vector<Tag>>();
}

QSize TagSelectionSheet::sizeHint() const {
    // 80 % of the window's height, the sheet's handle included.
    const QWidget *host = BottomSheet::of(this) ? BottomSheet::of(this)->parentWidget() : nullptr;
    // In a host 1000 high this gives 800 less the handle area and 16. A host 300 high would give
    // less than 240, so the minimum below applies; without a host the height is 480.
    const int height = host ? int(host->height() * 0.8) - BottomSheet::kHandleArea - 16 : 480;
    return QSize(BottomSheet::kMaxWidth, std::max(240, height));
}

// Gives null for a tag that has no chip. The pointer holds only until the next rebuildSections(),
// which replaces the chips.
Chip *TagSelectionSheet::chipFor(int64_t tagId) const {
    for (const auto &[id, chip] : _chips) {
        if (id == tagId) {
            return chip;
        }
    }
    return nullptr;
}

// A failed read is reported and leaves the sections shown as they were; _isLoading is cleared only
// by a read that succeeds.
void TagSelectionSheet::loadTags() {
    try {
        _tagsByCategory = groupTagsByCategory(_store.getAllTags());
    } catch (const std::exception &e) {
        report(e);
        return;
    }
    _isLoading = false;
    rebuildSections();
}

void TagSelectionSheet::rebuildSections() {
    // Stops at one item so that the trailing stretch survives.
    while (_sectionsLayout->count() > 1) {
        // takeAt() hands over the layout item but not the widget in it, so the two are deleted
        // separately. Deleting a section takes its heading and chips along as its children.
        QLayoutItem *item = _sectionsLayout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    // These are bare pointers into the sections just scheduled for deletion, so they must go
    // before anything looks a chip up.
    _chips.clear();
    _headings.clear();
    const bool zh = AppLocalizations::of(this).isZh();
    int at = 0;
    for (const auto &[category, tags] : _tagsByCategory) {
        if (tags.empty()) {
            continue;
        }
        auto *section = new QWidget(_sections);
        auto *sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(8);
        _headings << categoryDisplayName(category, zh);
        sectionLayout->addWidget(new SectionHeading(_headings.last(), section));
        auto *chips = new QWidget(section);
        auto *flow = new FlowLayout(chips, 8, 8);
        for (const Tag &tag : tags) {
            auto *chip = new Chip(tagDisplayName(tag, zh), chips);
            // The cast keeps the low 32 bits, read as alpha, red, green and blue: 0xFFFF0000 is
            // opaque red.
            chip->setLook(Chip::Look::tinted, QColor::fromRgba(quint32(tag.colorCode)));
            // Captures the tag by value, because loadTags() replaces the list that the loop
            // variable refers to.
            connect(chip, &QAbstractButton::clicked, this, [this, tag] { toggleTag(tag); });
            flow->addWidget(chip);
            _chips.emplace_back(tag.id, chip);
        }
        sectionLayout->addWidget(chips);
        sectionLayout->addWidget(new Divider(section, Qt::Horizontal, QMargins(0, 8, 0, 8)));
        // Counts only the sections really added, so each lands after the one before it and ahead
        // of the stretch.
        _sectionsLayout->insertWidget(at++, section);
    }
    // Brings the selection, which outlived the old chips, onto the new ones.
    refreshChips();
}

void TagSelectionSheet::refreshChips() {
    for (const auto &[id, chip] : _chips) {
        chip->setChecked(holds(_selectedTags, id));
    }
}

// A tag that is switched on again goes to the end: choosing A, then B, then A off and on leaves B,
// A.
void TagSelectionSheet::toggleTag(const Tag &tag) {
    if (holds(_selectedTags, tag.id)) {
        std::erase_if(_selectedTags, [&](const Tag &t) { return t.id == tag.id; });
    } else {
        _selectedTags.push_back(tag);
    }
    refreshChips();
}

void TagSelectionSheet::addCustomTag() {
    const QString name = trimUnicode(_nameField->text());
    const QString category = trimUnicode(_categoryField->text());
    // A name of nothing but white space adds no tag and leaves both fields as they are.
    if (name.isEmpty()) {
        return;
    }
    Tag tag;
    try {
        // The fallback category is stored as this one literal in either language; headings pass
        // through categoryDisplayName() before they are shown.
        tag = _store.getOrCreateTag(name, category.isEmpty() ? QStringLiteral("自定义") : category);
    } catch (const std::exception &e) {
        report(e);
        return;
    }
    // Cleared only after success, so a name that failed can be tried again. The category stays for
    // the next tag.
    _nameField->setText(QString());
    // The store may give back an existing tag that is already selected, and it must not appear
    // twice in the answer.
    if (!holds(_selectedTags, tag.id)) {
        _selectedTags.push_back(tag);
    }
    // Reads the store again so that the new tag gets a chip, which rebuildSections() then shows as
    // selected.
    loadTags();
}

void TagSelectionSheet::apply() {
    if (BottomSheet *sheet = BottomSheet::of(this)) {
        // The variant must hold exactly the vector type that show() takes out. Outside a
        // BottomSheet nothing happens.
        sheet->finish(QVariant::fromValue(_selectedTags));
    }
}

void TagSelectionSheet::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    // The title is the caller's own text and stays in the language it was given in.
    _title->setText(_sheetTitle);
    _apply->setText(l.text(QStringLiteral("应用"), QStringLiteral("Apply")));
    _categoryField->setPlaceholderText(
        l.text(QStringLiteral("分组(选填)"), QStringLiteral("Category (optional)")));
    _nameField->setPlaceholderText(l.text(QStringLiteral("输入新标签..."), QStringLiteral("New tag...")));
    // The add button is not kept as a member, so it is looked up as the name field's child.
    if (IconButton *add = _nameField->findChild<IconButton *>()) {
        add->setLabel(l.text(QStringLiteral("添加标签"), QStringLiteral("Add tag")));
    }
}

void TagSelectionSheet::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Headings and chips carry translated names, so they are built anew from the groups
        // already loaded, without reading the store.
        rebuildSections();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
