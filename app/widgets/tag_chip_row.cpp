/*
 * Turns a list of tag data into chip widgets and their clicks into tagClicked() or noTagClicked().
 * Chips are not updated in place: changed data or a new language makes a full new set, and
 * rebuild() carries the keyboard focus over.
 */
#include "widgets/tag_chip_row.h"

#include "l10n/app_localizations.h"
#include "models/tag_display.h"
#include "widgets/chip.h"

namespace pagora {

TagChipRow::TagChipRow(bool tinted, QWidget *parent) : ChipRow(parent), _tinted(tinted) {
    setToggleThreshold(kChipRowCollapseLimit);
}

void TagChipRow::setTagChips(const QList<TagChip> &chips) {
    // An empty first list equals the initial _shown, so _built is needed to let that first call
    // through.
    if (_built && chips == _shown) {
        return;
    }
    _shown = chips;
    rebuild();
}

void TagChipRow::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    setToggleLabels(l.text(QStringLiteral("展开标签"), QStringLiteral("Show all tags")),
                    l.text(QStringLiteral("收起标签"), QStringLiteral("Show fewer tags")));
    if (_built) {
        // The data is the same but its names depend on the language, so this goes past the
        // comparison in setTagChips().
        rebuild();
    }
}

void TagChipRow::rebuild() {
    _built = true;
    const AppLocalizations &l = AppLocalizations::of(this);
    QList<Chip *> widgets;
    for (const TagChip &chip : std::as_const(_shown)) {
        auto *widget = new Chip(chip.tag ? tagDisplayName(*chip.tag, l.isZh())
                                         : l.text(QStringLiteral("无标签"), QStringLiteral("No Tag")));
        if (!chip.tag) {
            widget->setIconName(QStringLiteral("label_off"));
        } else if (_tinted) {
            widget->setLook(Chip::Look::filter, QColor::fromRgba(quint32(chip.tag->colorCode)));
        }
        widget->setBadge(chip.count);
        widget->setChecked(chip.selected);
        if (chip.tag) {
            // The handler holds its own copy of the tag, since _shown may be replaced during the
            // chip's life.
            const Tag tag = *chip.tag;
            connect(widget, &QAbstractButton::clicked, this, [this, tag] { emit tagClicked(tag); });
        } else {
            connect(widget, &QAbstractButton::clicked, this, &TagChipRow::noTagClicked);
        }
        widgets.append(widget);
    }
    // The focus is looked up before setChips() replaces the old chips and restored by position,
    // not by tag: with the third chip focused, the new third chip gets it, or none if fewer
    // remain.
    int focused = -1;
    for (int i = 0; i < chips().size(); ++i) {
        if (chips()[i]->hasFocus()) {
            focused = i;
        }
    }
    setChips(widgets);
    if (focused >= 0 && focused < widgets.size()) {
        widgets[focused]->setFocus(Qt::TabFocusReason);
    }
}

} // namespace pagora
