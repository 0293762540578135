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
// value of its own, read into its record and dropped.
//
// Checking, every record is read (a failure is kept for check()) and only what the restore needs
// before it stores anything is kept: the annotations, the books' file names, the user memory and the
// other top-level values (of a container, only its kind). Replaying, only the items of the lists
// asked for are read, each handed to the sink, and everything else is skipped unbuilt.
class BackupDocumentReader::Handler {
public:
    explicit Handler(const DateTime &restoreTime) : _restoreTime(restoreTime) {}

    // A replay of the lists `lists` of the document `checked` read.
    Handler(const Handler &checked, const std::vector<List> &lists, BackupRecordSink &sink)
        : _restoreTime(checked._restoreTime), _sink(&sink) {
        std::copy(std::begin(checked._counted), std::end(checked._counted), std::begin(_counted));
        for (List list : lists) {
            _replayed[list] = true;
        }
    }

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
        if (_depth == 1) {
            _topKey = std::move(k);
            ++_member;
        } else {
            _key = std::move(k);
        }
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const Json::exception &) { return false; }

    // --- results of checking
    const Json &others() const { return _others; }

    void check() {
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
            _memory = MippoUserMemory::fromJson(*memory);
        }
    }

    std::vector<ReadingAnnotation> takeAnnotations() { return std::move(_annotations); }
    std::optional<MippoUserMemory> takeMippoUserMemory() { return std::move(_memory); }
    const QSet<QString> &bookFileNames() const { return _fileNames; }

    // The lists a replay stores, in the order they are stored, grouped into one reading of the text
    // each: a list joins the reading before it when the document holds it after that reading's lists.
    std::vector<std::vector<List>> passes() const {
        std::vector<std::vector<List>> passes;
        int last = -1;
        for (List list : {tags, books, notes, scanWatchFolders, scanImportRecords}) {
            if (!_isArray[list]) {
                continue; // no list, or an empty one
            }
            if (passes.empty() || _counted[list] < last) {
                passes.emplace_back();
            }
            passes.back().push_back(list);
            last = _counted[list];
        }
        return passes;
    }

private:
    bool replaying() const { return _sink != nullptr; }

    // Where a value goes: into the value being built, else it is one whole item or top-level value.
    bool value(Json v) {
        if (_depth == 0) {
            return false; // the document is not an object
        }
        if (_skipping) {
            return true;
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
        if (_skipping) {
            ++_depth;
            return true;
        }
        if (_depth == 1 && _building.empty()) {
            if (container.is_array() && startList()) {
                _depth = 2;
                return true;
            }
            if (replaying() || _topKey != "mippoUserMemory") {
                // Of any other container only its kind matters (a list of another kind is refused).
                if (!replaying()) {
                    deliver(Json(container.type()));
                }
                _skipping = true;
                _depth = 2;
                return true;
            }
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
        if (_skipping) {
            _skipping = _depth > 1;
        } else if (!_building.empty()) {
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

    // The list a top-level key names, if any.
    std::optional<List> listNamed(const std::string &key) const {
        for (int i = 0; i < listCount; ++i) {
            if (key == kListKeys[i]) {
                return List(i);
            }
        }
        return std::nullopt;
    }

    // A top-level key whose value is an array: a list when the key names one. A key given twice
    // counts with its later value, as it would in a parsed object; a replay reads only that value.
    bool startList() {
        const std::optional<List> list = listNamed(_topKey);
        if (!list) {
            return false;
        }
        if (replaying()) {
            if (!_replayed[*list] || _counted[*list] != _member) {
                return false;
            }
        } else {
            reset(*list);
            _isArray[*list] = true;
            _others.erase(_topKey);
        }
        _list = list;
        return true;
    }

    void reset(List list) {
        _counted[list] = _member;
        _isArray[list] = false;
        _failure[list] = nullptr;
        if (list == books) {
            _fileNames.clear();
        } else if (list == readingAnnotations) {
            _annotations.clear();
        }
    }

    void deliver(Json v) {
        if (!_list) {
            if (!replaying()) {
                if (const std::optional<List> list = listNamed(_topKey)) {
                    reset(*list);
                }
                _others[_topKey] = std::move(v);
            }
            return;
        }
        if (replaying()) {
            readItem(*_list, v);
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
        case tags: {
            BackupTag entry = readTag(element(item, "tags"));
            if (replaying()) {
                _sink->tag(entry);
            }
            break;
        }
        case books: {
            BackupBook entry = readBook(element(item, "books"), _restoreTime);
            if (replaying()) {
                _sink->book(entry);
                break;
            }
            _fileNames.insert(entry.book.filePath);
            for (const QString &page : entry.book.filePaths) {
                _fileNames.insert(page);
            }
            if (entry.book.coverPath) {
                _fileNames.insert(*entry.book.coverPath);
            }
            break;
        }
        case notes: {
            BackupNote entry = readNote(element(item, "notes"));
            if (replaying()) {
                _sink->note(entry);
            }
            break;
        }
        case readingAnnotations:
            // Read as the side file reads them: items that are not objects are skipped.
            if (item.is_object()) {
                _annotations.push_back(ReadingAnnotation::fromJson(item, _restoreTime));
            }
            break;
        case scanWatchFolders: {
            ScanWatchFolder folder = ScanWatchFolder::fromJson(element(item, "scanWatchFolders"), _restoreTime);
            if (replaying()) {
                _sink->scanWatchFolder(folder);
            }
            break;
        }
        case scanImportRecords: {
            ScanImportRecord record =
                ScanImportRecord::fromJson(element(item, "scanImportRecords"), _restoreTime);
            if (replaying()) {
                _sink->scanImportRecord(record);
            }
            break;
        }
        case listCount:
            break;
        }
    }

    DateTime _restoreTime;
    // Set while replaying.
    BackupRecordSink *_sink = nullptr;
    bool _replayed[listCount] = {};
    bool _skipping = false;

    // Containers open, the top-level object included.
    int _depth = 0;
    std::string _topKey;
    // The place of the top-level key among the document's keys.
    int _member = -1;
    std::string _key;
    // The list whose items are being read.
    std::optional<List> _list;
    // The value being built and the path to its innermost open container.
    Json _item;
    std::vector<Json *> _building;

    // What checking keeps.
    Json _others = Json::object();
    // The place of the key whose value counts for each list (-1: absent), and whether it is an array.
    int _counted[listCount] = {-1, -1, -1, -1, -1, -1};
    bool _isArray[listCount] = {};
    std::exception_ptr _failure[listCount];
    std::vector<ReadingAnnotation> _annotations;
    QSet<QString> _fileNames;
    std::optional<MippoUserMemory> _memory;
};

namespace {

template <class Handler> bool parse(const BackupDocumentReader::Pieces &next, Handler &handler) {
    BoundedText bounded(next);
    const BackupDocumentReader::Pieces pieces = [&bounded](QByteArray &piece) { return bounded.next(piece); };
    PieceSource source(pieces);
    return Json::sax_parse(PieceIterator(&source), PieceIterator(), &handler);
}

} // namespace

BackupDocumentReader::BackupDocumentReader(const DateTime &restoreTime)
    : _handler(std::make_unique<Handler>(restoreTime)) {}

BackupDocumentReader::~BackupDocumentReader() = default;

bool BackupDocumentReader::read(const Pieces &next) {
    return parse(next, *_handler);
}

bool BackupDocumentReader::isEncrypted() const {
    const auto flag = _handler->others().find("isEncrypted");
    return flag != _handler->others().end() && *flag == true;
}

void BackupDocumentReader::check() {
    _handler->check();
}

std::vector<ReadingAnnotation> BackupDocumentReader::takeAnnotations() {
    return _handler->takeAnnotations();
}

std::optional<MippoUserMemory> BackupDocumentReader::takeMippoUserMemory() {
    return _handler->takeMippoUserMemory();
}

const QSet<QString> &BackupDocumentReader::bookFileNames() const {
    return _handler->bookFileNames();
}

void BackupDocumentReader::replay(const std::function<Pieces()> &open, BackupRecordSink &sink) const {
    for (const std::vector<List> &lists : _handler->passes()) {
        Handler replayer(*_handler, lists, sink);
        if (!parse(open(), replayer)) {
            throw AppException(QStringLiteral("Invalid backup: data.json is not a readable data document"));
        }
    }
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
