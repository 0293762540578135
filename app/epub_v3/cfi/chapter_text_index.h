#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace pagora::epub {

// One raw text node below a chapter's body, placed in the running count of all such nodes.
struct TextNodeEntry {
    // The node's interval in the running count; end - start is the length of text, never 0.
    int start = 0;
    int end = 0;
    // The node's text as the XML parser gives it (references decoded, whitespace untouched).
    QString text;
    // Where the node sits: its parent element (an index into the index's element table, 0 for
    // body) and its own step below that parent. ChapterTextIndex::pathOf spells the path out.
    int parentElement = 0;
    int step = 0;
};

// The position of an offset of the running count inside one text node.
struct TextNodePosition {
    const TextNodeEntry *entry = nullptr;
    int offset = 0;
};

// The table of a chapter's text nodes that CFIs are written against. Steps number a parent's
// children: the k-th element child is 2k + 2, a text node after k element children is 2k + 1;
// comments, CDATA and processing instructions take no step. Paths start below body ("/4/2/1").
// Immutable; copies share the same table.
class ChapterTextIndex {
public:
    ChapterTextIndex();

    const std::vector<TextNodeEntry> &entries() const { return _data->entries; }
    bool isEmpty() const { return _data->entries.empty(); }
    // The end of the last entry; 0 when empty.
    int totalLength() const { return isEmpty() ? 0 : _data->entries.back().end; }

    // The entry's steps from below body down to the node, such as "/4/2/1".
    QString pathOf(const TextNodeEntry &entry) const;

    // Where an offset of the running count lies: the node holding it (the first entry whose end is
    // beyond it; past the end, the last entry) and the offset inside it. Text nodes split only by
    // comments, CDATA or processing instructions share one path; the answer names the first of them
    // and counts across them, so that lookup leads back to the same offset. Throws OutOfRangeError
    // "ChapterTextIndex is empty".
    TextNodePosition resolve(int offset) const;

    // The running-count offset of an offset inside the first entry whose path is exactly `path`,
    // counted across the entries that share that path and clamped to them. Throws
    // InvalidArgumentError "CFI xpath not found: " + path.
    int lookup(const QString &path, qint64 innerOffset) const;

private:
    friend class ChapterTextIndexer;

    // An element below body: its parent element, its step below it and how many steps its path
    // has. Element 0 is body.
    struct ElementStep {
        int parent = -1;
        int step = 0;
        int depth = 0;
    };
    struct Data {
        std::vector<ElementStep> elements{ElementStep{}};
        std::vector<TextNodeEntry> entries;
    };
    explicit ChapterTextIndex(std::shared_ptr<const Data> data) : _data(std::move(data)) {}
    static bool samePath(const TextNodeEntry &a, const TextNodeEntry &b);

    std::shared_ptr<const Data> _data;
};

// Builds the text index of a chapter from its XHTML bytes. Stateless.
class ChapterTextIndexer {
public:
    // Malformed UTF-8 becomes U+FFFD. Throws XmlParseError for text that is not well-formed XML. A
    // document without a body element gives an empty index. Any depth of nesting is walked without
    // recursion.
    ChapterTextIndex build(const QByteArray &bytes) const;
};

} // namespace pagora::epub
