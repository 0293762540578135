// Feeds arbitrary bytes to the package parser as an EPUB archive held in memory. Failures must be
// exceptions; crashes, leaks and sanitizer reports are findings.
//
// Two input forms:
// - bytes starting with "PK": the archive itself (mutations reach the ZIP directory and headers);
// - anything else: a list of members, each introduced by a line "@@ <name>" and followed by its
//   content. The target packs them into a fresh archive, so that mutations of the XML are not
//   stopped by the archive's checksums.
#include "epub_v3/parser/epub_archive.h"
#include "epub_v3/parser/epub_parser.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <zip.h>

namespace {

struct Member {
    QByteArray name;
    QByteArray content;
};

QList<Member> membersOf(const QByteArray &input) {
    QList<Member> members;
    const QByteArray marker("@@ ");
    qsizetype at = input.startsWith(marker) ? 0 : input.indexOf("\n" + marker);
    while (at >= 0) {
        const qsizetype nameStart = at + (input[at] == '\n' ? 1 : 0) + marker.size();
        const qsizetype nameEnd = input.indexOf('\n', nameStart);
        if (nameEnd < 0) {
            break;
        }
        const qsizetype next = input.indexOf("\n" + marker, nameEnd);
        const qsizetype contentEnd = next < 0 ? input.size() : next;
        members.append(
            {input.mid(nameStart, nameEnd - nameStart), input.mid(nameEnd + 1, contentEnd - nameEnd - 1)});
        at = next;
    }
    return members;
}

// A stored ZIP archive holding the members; empty when libzip refuses one.
QByteArray packArchive(const QList<Member> &members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) {
        return {};
    }
    zip_source_keep(buffer);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    for (const Member &member : members) {
        zip_source_t *content =
            zip_source_buffer(archive, member.content.constData(), zip_uint64_t(member.content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, member.name.constData(), content, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(content);
            continue;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return {};
    }
    QByteArray bytes;
    if (zip_source_open(buffer) == 0) {
        char chunk[16384];
        zip_int64_t read;
        while ((read = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, qsizetype(read));
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!input.startsWith("PK")) {
        input = packArchive(membersOf(input));
    }
    try {
        const auto archive = pagora::epub::EpubArchive::fromBytes(input);
        const pagora::epub::ParsedEpub book = pagora::epub::EpubParser().parseArchive(
            *archive, QStringLiteral("/fuzz/book.epub"), QStringLiteral("t"));
        // Every accepted chapter carries its position.
        for (size_t i = 0; i < book.spine.size(); ++i) {
            if (book.spine[i].index != int(i)) {
                __builtin_trap();
            }
        }
    } catch (const std::exception &) {
        // A rejected archive or document: the expected way to fail.
    }
    return 0;
}
