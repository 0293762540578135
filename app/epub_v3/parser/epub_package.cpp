#include "epub_v3/parser/epub_package.h"

namespace pagora::epub {

void EpubManifest::insert(EpubAssetRef item) {
    const auto found = _positions.constFind(item.id);
    if (found != _positions.constEnd()) {
        _items[size_t(*found)] = std::move(item);
        return;
    }
    _positions.insert(item.id, qsizetype(_items.size()));
    _items.push_back(std::move(item));
}

const EpubAssetRef *EpubManifest::find(const QString &id) const {
    const auto found = _positions.constFind(id);
    return found == _positions.constEnd() ? nullptr : &_items[size_t(*found)];
}

} // namespace pagora::epub
