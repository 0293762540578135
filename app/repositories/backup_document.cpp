#include "repositories/backup_document.h"

#include "models/record_json.h"
#include "repositories/backup_archive.h"

#include <exception>
#include <iterator>

namespace pagora {
namespace {

const Json &requireArray(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        throw JsonTypeError(
            QStringLiteral("type '%1' is not a subtype of type 'List' for key '%2'")
                .arg(QLatin1String(it == object.end() || it->is_null() ? "Null" : it->type_name()),
                     QLatin1String(key)));
    }
    return *it;
}

const Json &element(const Json &item, const char *list) {
    return json::expectObject(item, list);
}

std::vector<int64_t> idsOf(const std::vector<Tag> &tags) {
    std::vector<int64_t> ids;
    for (const Tag &tag : tags) {
        ids.push_back(tag.id);
    }
    return ids;
}

BackupTag readTag(const Json &o) {
    BackupTag entry;
    entry.tag = Tag::fromJson(o);
    entry.backupId = entry.tag.id;
    entry.tag.id = autoAssignId;
    return entry;
}

// Stored paths become base names (the files come back into the library folder); the book was last
// read when it was restored.
BackupBook readBook(const Json &o, const DateTime &restoreTime) {
    BackupBook entry;
    entry.backupId = json::readOptionalInt(o, "id");
    entry.book = Book::fromJson(o);
    Book &book = entry.book;
    book.id = autoAssignId;
    book.filePath = lastPathComponent(book.filePath);
    for (QString &path : book.filePaths) {
        path = lastPathComponent(path);
    }
    if (book.coverPath) {
        book.coverPath = lastPathComponent(*book.coverPath);
    }
    book.lastReadAt = restoreTime;
    entry.tagIds = idsOf(book.tags);
    book.tags.clear();
    return entry;
}

BackupNote readNote(const Json &o) {
    BackupNote entry;
    entry.note = Note::fromJson(o);
    entry.tagIds = idsOf(entry.note.tags);
    entry.note.tags.clear();
    return entry;
}

} // namespace

void BackupDocument::write(const BackupSnapshot &s, const std::function<void(const QByteArray &)> &sink) {
    // The head without its closing brace, then each list a record at a time.
    Json head = Json::object();
    head["version"] = 3;
    head["exportedAt"] = record_json::date(s.exportedAt);
    head["isEncrypted"] = s.isEncrypted;
    QByteArray text = json::dump(head);
    text.chop(1);
    sink(text);
    auto list = [&](const char *key, const auto &records, auto toJson) {
        sink(',' + json::dump(Json(key)) + ":[");
        bool first = true;
        for (const auto &record : records) {
            sink(first ? json::dump(toJson(record)) : ',' + json::dump(toJson(record)));
            first = false;
        }
        sink("]");
    };
    auto toJson = [](const auto &record) { return record.toJson(); };
    list("tags", s.tags, toJson);
    list("books", s.books, toJson);
    list("notes", s.notes, toJson);
    list("readingAnnotations", s.annotations, toJson);
    list("scanWatchFolders", s.scanWatchFolders, toJson);
    list("scanImportRecords", s.scanImportRecords, toJson);
    sink(",\"mippoUserMemory\":" + json::dump(s.mippoUserMemory ? s.mippoUserMemory->toJson() : Json()) +
         '}');
}

// --- reading

namespace {

// The lists of the document, read record by record, in the order their failures are reported.
enum List { tags, books, notes, readingAnnotations, scanWatchFolders, scanImportRecords, listCount };
const char *const kListKeys[listCount] = {
    "tags", "books", "notes", "readingAnnotations", "scanWatchFolders", "scanImportRecords"};
// Without these the document is refused; the others count as empty.
bool isRequired(List list) {
    return list == tags || list == books || list == notes;
}

// An input iterator over pieces of text pulled on demand, for the JSON parser.
class PieceSource {
public:
    explicit PieceSource(const BackupDocumentReader::Pieces &next) : _next(next) {}

    bool atEnd() {
        while (_at == _piece.size()) {
            if (_ended || !_next(_piece)) {
                _ended = true;
                _piece.clear();
                _at = 0;
                return true;
            }
            _at = 0;
        }
        return false;
    }
    const char &current() const { return _piece.constData()[_at]; }
    void advance() { ++_at; }

private:
    const BackupDocumentReader::Pieces &_next;
    QByteArray _piece;
    qsizetype _at = 0;
    bool _ended = false;
};

class PieceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    PieceIterator() = default;
    explicit PieceIterator(PieceSource *source) : _source(source) {}

    reference operator*() const { return _source->current(); }
    PieceIterator &operator++() {
        _source->advance();
        return *this;
    }
    PieceIterator operator++(int) {
        PieceIterator before = *this;
        _source->advance();
        return before;
    }
    bool operator==(const PieceIterator &other) const { return atEnd() == other.atEnd(); }

private:
    bool atEnd() const { return !_source || _source->atEnd(); }

    PieceSource *_source = nullptr;
};

// The text as the parser takes it: every run of white space outside strings cut to its first
// character, and the text ended early where containers nest deeper than any data document does, so
// that it no longer parses. The parser keeps all the text between two tokens, and the reader builds
// each nested value: neither may grow with what a document holds, however large.
class BoundedText {
public:
    static constexpr int kMaxDepth = 64;

    explicit BoundedText(const BackupDocumentReader::Pieces &next) : _next(next) {}

    bool next(QByteArray &piece) {
        piece.clear();
        while (piece.isEmpty() && !_stopped && _next(_raw)) {
            piece.reserve(_raw.size());
            for (const char c : std::as_const(_raw)) {
                if (!take(c, piece)) {
                    _stopped = true;
                    break;
                }
            }
        }
        return !piece.isEmpty();
    }

private:
    // False where the text must end.
    bool take(char c, QByteArray &out) {
        if (_inString) {
            if (_escaped) {
                _escaped = false;
            } else if (c == '\\') {
                _escaped = true;
            } else if (c == '"') {
                _inString = false;
            }
            out.append(c);
            return true;
        }
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool repeated = space && _afterSpace;
        _afterSpace = space;
        if (repeated) {
            return true;
        }
        if (c == '"') {
            _inString = true;
        } else if (c == '{' || c == '[') {
            if (++_depth > kMaxDepth) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --_depth;
        }
        out.append(c);
        return true;
    }

    const BackupDocumentReader::Pieces &_next;
    QByteArray _raw;
    bool _inString = false;
    bool _escaped = false;
    bool _afterSpace = false;
    int _depth = 0;
    bool _stopped = false;
};

} // namespace

// The parser's events. The top-level object's lists are taken apart: each item is built as a JSON
// value of its own, read into its record and dropped. Every other top-level value is kept whole.
class BackupDocumentReader::Handler {
public:
    explicit Handler(const DateTime &restoreTime) : _restoreTime(restoreTime) {}

    // --- the parser's interface
    bool null() { return value(Json()); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return value(Json(v)); }
    bool string(Json::string_t &v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t &) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(Json::string_t &k) {
        (_depth == 1 ? _topKey : _key) = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const Json::exception &) { return false; }

    // --- results
    const Json &others() const { return _others; }

    BackupContents contents() {
        for (int i = 0; i < listCount; ++i) {
            const List list = List(i);
            const char *key = kListKeys[list];
            if (!_isArray[list]) {
                // Absent, or a value of another kind: refused as a whole list would be.
                if (isRequired(list)) {
                    requireArray(_others, key);
                } else {
                    json::readArray(_others, key);
                }
            }
            if (_failure[list]) {
                std::rethrow_exception(_failure[list]);
            }
        }
        if (const auto memory = _others.find("mippoUserMemory");
            memory != _others.end() && memory->is_object()) {
            _contents.mippoUserMemory = MippoUserMemory::fromJson(*memory);
        }
        return std::move(_contents);
    }

private:
    // Where a value goes: into the value being built, else it is one whole item or top-level value.
    bool value(Json v) {
        if (_depth == 0) {
            return false; // the document is not an object
        }
        if (!_building.empty()) {
            place(std::move(v));
            return true;
        }
        deliver(std::move(v));
        return true;
    }

    bool open(Json container) {
        if (_depth == 0) {
            if (!container.is_object()) {
                return false;
            }
            _depth = 1;
            return true;
        }
        if (_depth == 1 && _building.empty() && container.is_array() && startList()) {
            _depth = 2;
            return true;
        }
        if (_building.empty()) {
            _item = std::move(container);
            _building.push_back(&_item);
        } else {
            _building.push_back(&place(std::move(container)));
        }
        ++_depth;
        return true;
    }

    bool close() {
        --_depth;
        if (!_building.empty()) {
            _building.pop_back();
            if (_building.empty()) {
                deliver(std::move(_item));
                _item = Json();
            }
        } else if (_depth == 1) {
            _list.reset();
        }
        return true;
    }

    Json &place(Json v) {
        Json &container = *_building.back();
        if (container.is_array()) {
            container.push_back(std::move(v));
            return container.back();
        }
        Json &slot = container[_key];
        slot = std::move(v);
        return slot;
    }

    // A top-level key whose value is an array: a list when the key names one. A key given twice
    // counts with its later value, as it would in a parsed object.
    bool startList() {
        for (int i = 0; i < listCount; ++i) {
            if (_topKey == kListKeys[i]) {
                _list = List(i);
                reset(*_list);
                _isArray[*_list] = true;
                _others.erase(_topKey);
                return true;
            }
        }
        return false;
    }

    void reset(List list) {
        _isArray[list] = false;
        _failure[list] = nullptr;
        switch (list) {
        case tags:
            _contents.tags.clear();
            break;
        case books:
            _contents.books.clear();
            break;
        case notes:
            _contents.notes.clear();
            break;
        case readingAnnotations:
            _contents.annotations.clear();
            break;
        case scanWatchFolders:
            _contents.scanWatchFolders.clear();
            break;
        case scanImportRecords:
            _contents.scanImportRecords.clear();
            break;
        case listCount:
            break;
        }
    }

    void deliver(Json v) {
        if (!_list) {
            for (int i = 0; i < listCount; ++i) {
                if (_topKey == kListKeys[i]) {
                    reset(List(i));
                }
            }
            _others[_topKey] = std::move(v);
            return;
        }
        // After a record that cannot be read, the rest of its list is not read.
        if (_failure[*_list]) {
            return;
        }
        try {
            readItem(*_list, v);
        } catch (...) {
            _failure[*_list] = std::current_exception();
        }
    }

    void readItem(List list, const Json &item) {
        switch (list) {
        case tags:
            _contents.tags.push_back(readTag(element(item, "tags")));
            break;
        case books:
            _contents.books.push_back(readBook(element(item, "books"), _restoreTime));
            break;
        case notes:
            _contents.notes.push_back(readNote(element(item, "notes")));
            break;
        case readingAnnotations:
            // Read as the side file reads them: items that are not objects are skipped.
            if (item.is_object()) {
                _contents.annotations.push_back(ReadingAnnotation::fromJson(item, _restoreTime));
            }
            break;
        case scanWatchFolders:
            _contents.scanWatchFolders.push_back(
                ScanWatchFolder::fromJson(element(item, "scanWatchFolders"), _restoreTime));
            break;
        case scanImportRecords:
            _contents.scanImportRecords.push_back(
                ScanImportRecord::fromJson(element(item, "scanImportRecords"), _restoreTime));
            break;
        case listCount:
            break;
        }
    }

    DateTime _restoreTime;
    // Containers open, the top-level object included.
    int _depth = 0;
    std::string _topKey;
    std::string _key;
    // The list whose items are being read.
    std::optional<List> _list;
    // The value being built and the path to its innermost open container.
    Json _item;
    std::vector<Json *> _building;

    Json _others = Json::object();
    BackupContents _contents;
    bool _isArray[listCount] = {};
    std::exception_ptr _failure[listCount];
};

BackupDocumentReader::BackupDocumentReader(const DateTime &restoreTime)
    : _handler(std::make_unique<Handler>(restoreTime)) {}

BackupDocumentReader::~BackupDocumentReader() = default;

bool BackupDocumentReader::read(const Pieces &next) {
    BoundedText bounded(next);
    const Pieces pieces = [&bounded](QByteArray &piece) { return bounded.next(piece); };
    PieceSource source(pieces);
    return Json::sax_parse(PieceIterator(&source), PieceIterator(), _handler.get());
}

bool BackupDocumentReader::isEncrypted() const {
    const auto flag = _handler->others().find("isEncrypted");
    return flag != _handler->others().end() && *flag == true;
}

BackupContents BackupDocumentReader::contents() {
    return _handler->contents();
}

// --- Utf8Stream

void Utf8Stream::malformed(QByteArray &out) {
    if (_mode == Mode::strict) {
        throw AppException(QStringLiteral("FormatException: %1 is not valid UTF-8").arg(_what));
    }
    out.append("\xEF\xBF\xBD");
    _sequence.clear();
    _needed = 0;
}

void Utf8Stream::update(const char *data, qsizetype size, QByteArray &out) {
    out.reserve(out.size() + size);
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (_needed > 0) {
            if (b >= _low && b <= _high) {
                _sequence.append(char(b));
                _low = 0x80;
                _high = 0xBF;
                if (--_needed == 0) {
                    out.append(_sequence);
                    _sequence.clear();
                }
                continue;
            }
            // The sequence so far is one malformed part; the byte starts afresh.
            malformed(out);
        }
        if (b < 0x80) {
            out.append(char(b));
            continue;
        }
        _low = 0x80;
        _high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            _needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            _needed = 2;
            if (b == 0xE0) {
                _low = 0xA0; // no overlong forms
            } else if (b == 0xED) {
                _high = 0x9F; // no surrogates
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            _needed = 3;
            if (b == 0xF0) {
                _low = 0x90;
            } else if (b == 0xF4) {
                _high = 0x8F; // nothing above U+10FFFF
            }
        } else {
            malformed(out);
            continue;
        }
        _sequence.append(char(b));
    }
}

void Utf8Stream::finish(QByteArray &out) {
    if (_needed > 0) {
        malformed(out);
    }
}

} // namespace pagora
