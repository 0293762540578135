/*
 * Numbers a chapter's text nodes and translates between running offsets and CFI paths. The indexer
 * walks the body once, filling a table of elements linked to their parents and a list of text
 * entries in document order. Paths are not stored: pathOf climbs the parent links to spell one
 * out, and lookup climbs them to compare. Offsets count UTF-16 units, and resolve and lookup treat
 * neighbouring entries with the same path as one node.
 */
#include "epub_v3/cfi/chapter_text_index.h"

#include "epub_v3/cfi/cfi_errors.h"
#include "epub_v3/parser/chapter_xml_walk.h"
#include "epub_v3/parser/xml_document.h"

#include <QList>
#include <algorithm>

namespace pagora::epub {

namespace {

// A path written the way pathOf writes it: "/" and positive decimal steps without leading zeros,
// each fitting an int. Anything else matches no entry.
bool parseCanonicalPath(const QString &path, std::vector<int> &steps) {
    if (!path.startsWith(u'/')) {
        return false;
    }
    for (const QStringView part : QStringView(path).mid(1).split(u'/')) {
        // Nine digits at most keeps the value within an int (999999999). The empty check also
        // refuses "/" and a trailing slash, so success means at least one step, which lookup
        // relies on when it reads the last one.
        if (part.isEmpty() || part.front() == u'0' || part.size() > 9) {
            return false;
        }
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') {
                return false;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        steps.push_back(value);
    }
    return true;
}

} // namespace

ChapterTextIndex::ChapterTextIndex() : _data(std::make_shared<const Data>()) {}

QString ChapterTextIndex::pathOf(const TextNodeEntry &entry) const {
    // Steps are gathered from the node upwards and written in reverse: a node with step 1 under
    // elements with steps 2 and 4 collects 1, 2, 4 and becomes "/4/2/1". The entry must come from
    // this index, since its parent is a position in this element table.
    std::vector<int> steps{entry.step};
    for (int e = entry.parentElement; e > 0; e = _data->elements[size_t(e)].parent) {
        steps.push_back(_data->elements[size_t(e)].step);
    }
    QString path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        path += u'/' + QString::number(*it);
    }
    return path;
}

bool ChapterTextIndex::samePath(const TextNodeEntry &a, const TextNodeEntry &b) {
    return a.parentElement == b.parentElement && a.step == b.step;
}

TextNodePosition ChapterTextIndex::resolve(int offset) const {
    const std::vector<TextNodeEntry> &list = _data->entries;
    if (list.empty()) {
        throw OutOfRangeError(QStringLiteral("ChapterTextIndex is empty"));
    }
    size_t at = list.size() - 1;
    for (size_t i = 0; i < list.size(); ++i) {
        // Ends are exclusive: with nodes at 0-3 and 3-8, offset 3 belongs to the second.
        if (list[i].end > offset) {
            at = i;
            break;
        }
    }
    // Count from the first node of the run that shares this node's path, so that the path and the
    // offset lead back here.
    size_t first = at;
    while (first > 0 && samePath(list[first - 1], list[at])) {
        --first;
    }
    const TextNodeEntry &entry = list[first];
    // The offset may exceed the named entry's own text. If 0-3 and 3-8 share a path, offset 5
    // gives the first entry with offset 5. A negative offset becomes 0, and one past the end stops
    // at the last node's end. The pointer is valid only while some copy of this index lives.
    return {&entry, std::clamp(offset - entry.start, 0, list[at].end - entry.start)};
}

int ChapterTextIndex::lookup(const QString &path, qint64 innerOffset) const {
    const std::vector<TextNodeEntry> &list = _data->entries;
    std::vector<int> steps;
    if (parseCanonicalPath(path, steps)) {
        const int depth = int(steps.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const TextNodeEntry &entry = list[i];
            // Compare from the node upwards: most entries differ in their depth or their last step.
            auto step = steps.rbegin();
            if (*step != entry.step || _data->elements[size_t(entry.parentElement)].depth + 1 != depth) {
                continue;
            }
            int e = entry.parentElement;
            // The depths are already known to match, so a full match uses up the steps just as the
            // climb reaches body; a differing step breaks out with steps left over.
            for (++step; step != steps.rend() && e > 0; ++step, e = _data->elements[size_t(e)].parent) {
                if (*step != _data->elements[size_t(e)].step) {
                    break;
                }
            }
            if (step == steps.rend() && e == 0) {
                size_t last = i;
                while (last + 1 < list.size() && samePath(list[last + 1], entry)) {
                    ++last;
                }
                // Clamped in 64 bits before narrowing, so a huge inner offset cannot overflow. For
                // a run covering 10-20, an inner offset of 99 gives 20.
                const qint64 length = list[last].end - entry.start;
                return entry.start + int(std::clamp<qint64>(innerOffset, 0, length));
            }
        }
    }
    throw InvalidArgumentError(QStringLiteral("CFI xpath not found: ") + path);
}

ChapterTextIndex ChapterTextIndexer::build(const QByteArray &bytes) const {
    const XmlDocument document = XmlDocument::parseUtf8(bytes);
    requireSingleProlog(document);
    auto data = std::make_shared<ChapterTextIndex::Data>();
    const pugi::xml_node body = firstElementWithLocalName(document.root().parent(), u"body");
    if (!body) {
        return ChapterTextIndex(std::move(data));
    }
    // Depth first in document order with an explicit stack: one frame per open element, holding the
    // next child to visit and how many element children came before it.
    struct Frame {
        pugi::xml_node next;
        int element = 0;
        int elementsBefore = 0;
    };
    std::vector<Frame> stack{{body.first_child(), 0, 0}};
    int count = 0;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const pugi::xml_node node = frame.next;
        if (!node) {
            stack.pop_back();
            continue;
        }
        // Advanced before any child frame is pushed, because the push may reallocate the stack and
        // leave this reference dangling.
        frame.next = node.next_sibling();
        if (node.type() == pugi::node_element) {
            const int step = 2 * frame.elementsBefore + 2;
            ++frame.elementsBefore;
            const int parent = frame.element;
            data->elements.push_back({parent, step, data->elements[size_t(parent)].depth + 1});
            stack.push_back({node.first_child(), int(data->elements.size() - 1), 0});
        } else if (node.type() == pugi::node_pcdata) {
            QString text = nodeValue(node);
            // Skipping empty text keeps the entries' ends strictly increasing.
            if (!text.isEmpty()) {
                const int start = count;
                count += int(text.size());
                // For text, an element, then text, the steps are 1, 2 and 3. A comment between two
                // texts leaves the element count alone, so both get the same step.
                data->entries.push_back(
                    {start, count, std::move(text), frame.element, 2 * frame.elementsBefore + 1});
            }
        }
    }
    return ChapterTextIndex(std::move(data));
}

} // namespace pagora::epub
