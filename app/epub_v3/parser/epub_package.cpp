#include "epub_v3/parser/epub_package.h"

#include "epub_v3/parser/epub_path.h"

namespace pagora::epub {

namespace {

// Keeps the first position seen for a key: the index answers the first item in manifest order.
void indexFirst(QHash<QString, qsizetype> &index, const QString &key, qsizetype position) {
    if (!index.contains(key)) {
        index.insert(key, position);
    }
}

void indexInto(QHash<QString, qsizetype> &whole, QHash<QString, qsizetype> &tails, const QString &path,
               qsizetype position) {
    indexFirst(whole, path, position);
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
        indexFirst(tails, path.mid(slash + 1), position);
    }
}

} // namespace

void EpubManifest::insert(EpubAssetRef item) {
    const auto found = _positions.constFind(item.id);
    if (found != _positions.constEnd()) {
        _items[size_t(*found)] = std::move(item);
        // A replaced path may have been the first of its kind: index every path again, in order.
        _byPath = {};
        _byDecodedPath = {};
        _anyEscapedPath = false;
        for (qsizetype position = 0; position < qsizetype(_items.size()); ++position) {
            _indexPath(position);
        }
        return;
    }
    _positions.insert(item.id, qsizetype(_items.size()));
    _items.push_back(std::move(item));
    _indexPath(qsizetype(_items.size()) - 1);
}

void EpubManifest::_indexPath(qsizetype position) {
    const QString &path = _items[size_t(position)].fullPath;
    indexInto(_byPath.whole, _byPath.tails, path, position);
    if (!_anyEscapedPath) {
        if (!path.contains(u'%')) {
            // Decoded, the paths so far are as written: the index by written path serves for both.
            return;
        }
        _anyEscapedPath = true;
        for (qsizetype earlier = 0; earlier < position; ++earlier) {
            const QString &written = _items[size_t(earlier)].fullPath;
            indexInto(_byDecodedPath.whole, _byDecodedPath.tails, written, earlier);
        }
    }
    indexInto(_byDecodedPath.whole, _byDecodedPath.tails, percentDecode(path).value_or(path), position);
}

const EpubAssetRef *EpubManifest::find(const QString &id) const {
    const auto found = _positions.constFind(id);
    return found == _positions.constEnd() ? nullptr : &_items[size_t(*found)];
}

const EpubAssetRef *EpubManifest::findByPath(const QString &path, bool decoded) const {
    const PathIndex &index = decoded && _anyEscapedPath ? _byDecodedPath : _byPath;
    auto found = index.whole.constFind(path);
    if (found == index.whole.constEnd()) {
        found = index.tails.constFind(path);
        if (found == index.tails.constEnd()) {
            return nullptr;
        }
    }
    return &_items[size_t(*found)];
}

} // namespace pagora::epub
