#pragma once

#include "models/tag_chips.h"
#include "widgets/chip_row.h"

namespace pagora {

// The tag filter row of a list screen: "No Tag" and the tag chips as the screen's state gives them,
// with the expand toggle beyond kChipRowCollapseLimit chips. A click is reported, never applied: the
// screen's state decides what is selected. The chip that has the keyboard focus keeps it when the
// chips are replaced.
class TagChipRow : public ChipRow {
    Q_OBJECT
public:
    // `tinted`: a selected tag chip takes its tag's colour.
    explicit TagChipRow(bool tinted, QWidget *parent = nullptr);

    // Shows the chips, unless they are the ones shown.
    void setTagChips(const QList<TagChip> &chips);
    // Labels the toggle and the chips again in the language in force.
    void retranslate();

signals:
    void tagClicked(const Tag &tag);
    void noTagClicked();

private:
    void rebuild();

    bool _tinted;
    QList<TagChip> _shown;
    bool _built = false;
};

} // namespace pagora
