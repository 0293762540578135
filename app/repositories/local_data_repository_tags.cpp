/*
 * Seeds the built-in colour tags and finds or creates tags by name. Seeding first deletes tags of
 * retired categories, then adds colours only while the database has no tag in the colour category.
 * Both seeding and creation look a name up first and leave an existing tag as it is.
 */
#include "repositories/local_data_repository.h"

#include <QDebug>
#include <unordered_set>

namespace pagora {
namespace {

struct ColorTag {
    const char *name;
    // Needs 64 bits: 0xFF4CAF50 is 4283215696, above the 32-bit signed limit of 2147483647.
    int64_t color;
};

// The built-in colour tags, in seeding order.
constexpr ColorTag kColorTags[] = {
    {"green", 0xFF4CAF50}, {"red", 0xFFF44336},    {"orange", 0xFFFF9800}, {"yellow", 0xFFFFEB3B},
    {"blue", 0xFF2196F3},  {"purple", 0xFF9C27B0}, {"cyan", 0xFF00BCD4},
};

} // namespace

void LocalDataRepository::initBuiltInTags() {
    LibraryDatabase &db = _database();

    // Categories of built-in tags that earlier versions seeded and this one retired.
    const std::vector<Tag> legacy = db.tagsByCategories(
        {QStringLiteral("学科/领域"), QStringLiteral("题型/内容"), QStringLiteral("掌握程度")});
    if (!legacy.empty()) {
        std::vector<int64_t> ids;
        for (const Tag &tag : legacy) {
            ids.push_back(tag.id);
        }
        // Deleted in a transaction of its own before the name checks below, so a name held only by
        // a retired tag is free again for seeding.
        db.writeTransaction([&] { db.deleteTags(ids); });
        qDebug().noquote() << QStringLiteral("[Tags] Migrated %1 legacy built-in tags.").arg(legacy.size());
    }

    // One colour tag is enough to stop here, so colours the user has deleted do not return: with
    // six of the seven left, nothing is added.
    if (db.countTagsByCategory(QStringLiteral("colors")) >= 1) {
        return;
    }
    // A colour name the user already gave to a tag of their own stays theirs; the rest are seeded.
    std::vector<Tag> seeds;
    const DateTime now = DateTime::now();
    for (const ColorTag &color : kColorTags) {
        const QString name = QString::fromLatin1(color.name);
        if (db.firstTagByName(name)) {
            continue;
        }
        Tag tag;
        tag.name = name;
        tag.category = QStringLiteral("colors");
        tag.colorCode = color.color;
        tag.createdAt = now;
        seeds.push_back(tag);
    }
    // Every colour name is taken. The category is still empty, so the next call checks the names
    // again.
    if (seeds.empty()) {
        return;
    }
    // All seeds share one transaction, because a single stored colour tag would make the next call
    // skip the rest.
    db.writeTransaction([&] {
        for (Tag &tag : seeds) {
            db.putTag(tag);
        }
    });
    qDebug().noquote() << QStringLiteral("[Tags] Seeded %1 color tags.").arg(seeds.size());
}

std::vector<Tag> LocalDataRepository::getAllTags() {
    return _database().allTags();
}

// The category matters only for a new tag; a tag found by name is returned with the category it
// already has. Only a missing category gets the default, while an empty string is kept.
Tag LocalDataRepository::getOrCreateTag(const QString &name, const std::optional<QString> &category) {
    LibraryDatabase &db = _database();
    if (std::optional<Tag> found = db.firstTagByName(name)) {
        return *found;
    }
    Tag tag;
    tag.name = name;
    tag.category = category.value_or(QStringLiteral("自定义"));
    tag.colorCode = 0xFFE0E0E0;
    tag.createdAt = DateTime::now();
    db.writeTransaction([&] { db.putTag(tag); });
    return tag;
}

} // namespace pagora
