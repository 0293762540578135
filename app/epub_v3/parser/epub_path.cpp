/*
 * Does the text arithmetic on archive paths: normalising, joining, taking a directory and writing
 * one path relative to another. Joining and relative paths go through normalizeArchivePath, so
 * their results can be compared as plain strings. Percent decoding stands apart: no path function
 * here calls it, and the caller decides when to decode. Nothing here touches the file system or
 * keeps state.
 */
#include "epub_v3/parser/epub_path.h"

#include <QList>
#include <QStringDecoder>
#include <QStringView>

namespace pagora::epub {

namespace {

// The segments are views into the caller's text, which must outlive the list; ".." is kept for the
// caller to resolve.
QList<QStringView> segmentsOf(QStringView path) {
    QList<QStringView> result;
    for (QStringView segment : path.split(u'/')) {
        if (!segment.isEmpty() && segment != u".") {
            result.append(segment);
        }
    }
    return result;
}

// Whether every segment of the path (after a leading "/") is a name: none empty, "." or "..". Such a
// path is its own normal form, as nearly every member name of an archive is.
bool hasOnlyNamedSegments(QStringView path) {
    qsizetype start = path.startsWith(u'/') ? 1 : 0;
    for (qsizetype i = start; i <= path.size(); ++i) {
        // Runs one step past the end so that the last segment is checked too; a trailing "/" shows
        // up as an empty one.
        if (i == path.size() || path[i] == u'/') {
            const QStringView segment = path.sliced(start, i - start);
            if (segment.isEmpty() || segment == u"." || segment == u"..") {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

} // namespace

QString normalizeArchivePath(const QString &path) {
    if (hasOnlyNamedSegments(path)) {
        return path;
    }
    const bool absolute = path.startsWith(u'/');
    QList<QStringView> result;
    int leadingParents = 0; // ".." segments at the front that nothing could cancel
    for (QStringView segment : segmentsOf(path)) {
        if (segment == u"..") {
            // Segments counted in leadingParents cannot be removed: "a/../../b" drops "a", keeps
            // the second ".." and gives "../b", while "/a/../../b" gives "/b".
            if (result.size() > leadingParents) {
                result.removeLast();
            } else if (!absolute) {
                result.append(segment);
                ++leadingParents;
            }
        } else {
            result.append(segment);
        }
    }
    QString joined;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (i > 0) {
            joined += u'/';
        }
        joined += result[i];
    }
    if (absolute) {
        return u'/' + joined;
    }
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString joinArchivePath(const QString &a, const QString &b) {
    if (b.startsWith(u'/') || a.isEmpty()) {
        return normalizeArchivePath(b);
    }
    if (b.isEmpty()) {
        return normalizeArchivePath(a);
    }
    // "OEBPS" and "../img/a.png" give "img/a.png".
    return normalizeArchivePath(a + u'/' + b);
}

QString archiveDirectory(const QString &path) {
    QStringView view(path);
    // Stops at one character so that "/" is left whole and gives "/" below.
    while (view.size() > 1 && view.endsWith(u'/')) {
        view.chop(1);
    }
    const qsizetype slash = view.lastIndexOf(u'/');
    if (slash < 0) {
        return QStringLiteral(".");
    }
    if (slash == 0) {
        return QStringLiteral("/");
    }
    return view.left(slash).toString();
}

QString relativeArchivePath(const QString &target, const QString &directory) {
    const QString normalizedTarget = normalizeArchivePath(target);
    const QString normalizedDirectory = normalizeArchivePath(directory);
    // Nearly always the target lies below the directory: in normal forms, what follows the directory and
    // its "/" is the answer (its segments are the ones the directory's do not share).
    const qsizetype below = normalizedDirectory.size();
    // The length test keeps the index in range and the answer non-empty; the "/" test keeps
    // directory "OEBPS" from matching "OEBPS2/a.xhtml".
    if (normalizedTarget.size() > below + 1 && normalizedTarget[below] == u'/' &&
        normalizedTarget.startsWith(normalizedDirectory)) {
        return normalizedTarget.sliced(below + 1);
    }
    const QList<QStringView> targetSegments = segmentsOf(normalizedTarget);
    const QList<QStringView> directorySegments = segmentsOf(normalizedDirectory);
    qsizetype shared = 0;
    while (shared < targetSegments.size() && shared < directorySegments.size() &&
           targetSegments[shared] == directorySegments[shared]) {
        ++shared;
    }
    QStringList parts;
    // For target "OEBPS/text/a.xhtml" and directory "OEBPS/nav" one segment is shared, one ".." is
    // added, and the result is "../text/a.xhtml".
    for (qsizetype i = shared; i < directorySegments.size(); ++i) {
        parts << QStringLiteral("..");
    }
    for (qsizetype i = shared; i < targetSegments.size(); ++i) {
        parts << targetSegments[i].toString();
    }
    return parts.isEmpty() ? QStringLiteral(".") : parts.join(u'/');
}

std::optional<QString> percentDecode(const QString &text) {
    if (!text.contains(u'%')) {
        return text;
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'%') {
            // Characters outside escapes stand for themselves.
            qsizetype end = i + 1;
            while (end < text.size() && text[end] != u'%') {
                ++end;
            }
            bytes += QStringView(text).mid(i, end - i).toUtf8();
            // The loop's own increment then lands on the "%" or the end.
            i = end - 1;
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Escapes give bytes, not characters: "%C3%A9" adds 195 and 169, which only the decoding
        // below joins into one character.
        bytes += char(high * 16 + low);
        i += 2;
    }
    // The escapes must spell UTF-8 text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The conversion runs when the result becomes a QString, so the type must be spelled out and
    // hasError read afterwards. An invalid or cut-off sequence, such as "%C3" alone, gives
    // nothing.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace pagora::epub
