#pragma once

#include <QByteArray>
#include <QtEndian>

namespace pagora::test {

// Rewrites the size a ZIP archive records for a member's inflated data, in its local header and in
// the central directory, leaving the data as it is: a member that lies about its size.
inline void patchRecordedSize(QByteArray &zip, const QByteArray &name, quint32 size) {
    struct Header {
        QByteArray signature;
        int nameLengthAt, nameAt, sizeAt;
    };
    for (const Header &h :
         {Header{QByteArray("PK\x03\x04", 4), 26, 30, 22}, Header{QByteArray("PK\x01\x02", 4), 28, 46, 24}}) {
        for (qsizetype at = zip.indexOf(h.signature); at >= 0; at = zip.indexOf(h.signature, at + 1)) {
            const auto length = qFromLittleEndian<quint16>(zip.constData() + at + h.nameLengthAt);
            if (zip.mid(at + h.nameAt, length) == name) {
                qToLittleEndian<quint32>(size, zip.data() + at + h.sizeAt);
            }
        }
    }
}

} // namespace pagora::test
