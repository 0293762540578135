#pragma once

#include "models/tag.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace pagora {

class Chip;
class DataRepository;
class KitButton;
class TextField;

// Tags grouped by category for display: "colors" first when present, the other categories in
// UTF-16 code-unit order; within a category, the store's order.
using TagSections = std::vector<std::pair<QString, std::vector<Tag>>>;
TagSections groupTagsByCategory(const std::vector<Tag> &tags);

// The one tag picker: every tag of the store by category, toggled on and off, new tags added with an
// optional category. Shown as a bottom sheet; Apply answers the selection (in the order chosen), any
// other way of closing answers nothing. It stores nothing itself but the tags it creates.
class TagSelectionSheet : public QWidget {
    Q_OBJECT
public:
    TagSelectionSheet(DataRepository &store, std::vector<Tag> initialSelectedTags, const QString &sheetTitle,
                      QWidget *parent = nullptr);

    static QCoro::Task<std::optional<std::vector<Tag>>> show(QWidget *anchor, DataRepository &store,
                                                             std::vector<Tag> initialSelectedTags,
                                                             const QString &sheetTitle);

    const std::vector<Tag> &selectedTags() const { return _selectedTags; }
    const TagSections &tagsByCategory() const { return _tagsByCategory; }
    bool isLoading() const { return _isLoading; }
    TextField *categoryField() const { return _categoryField; }
    TextField *nameField() const { return _nameField; }
    KitButton *applyButton() const { return _apply; }
    // The chip of a tag, if listed.
    Chip *chipFor(int64_t tagId) const;
    // The section headings, in order.
    QStringList headings() const { return _headings; }

    void toggleTag(const Tag &tag);
    // Creates (or finds) the tag named in the name field and selects it.
    void addCustomTag();
    // Closes the sheet with the selection.
    void apply();

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void loadTags();
    void rebuildSections();
    void refreshChips();
    void retranslate();

    DataRepository &_store;
    std::vector<Tag> _selectedTags;
    TagSections _tagsByCategory;
    bool _isLoading = true;
    QString _sheetTitle;
    class TextLabel *_title;
    KitButton *_apply;
    TextField *_categoryField;
    TextField *_nameField;
    QWidget *_sections;
    QVBoxLayout *_sectionsLayout;
    std::vector<std::pair<int64_t, Chip *>> _chips;
    QStringList _headings;
};

} // namespace pagora
