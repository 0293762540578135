#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

class QImageReader;

namespace pagora {

// Left to find a picture's format, Qt's image reader loads every image plugin there is (and the
// libraries behind them: TIFF, WebP, MNG, colour management) and asks each in turn, even when told the
// format. These name the format from the picture's first bytes so that its own decoder alone is loaded.

// "png", "jpeg", "gif" or "webp" from a picture's first bytes; empty for any other.
QByteArray imageFormatOf(QByteArrayView head);

// Sets `reader` to the format its device's first bytes name, without asking the other decoders; a
// picture of another format (or a device that cannot be read) is left to the reader to find as before.
void readAsOwnFormat(QImageReader &reader);

// The picture encoded in `bytes`, read as above; a null image when it cannot be read.
QImage imageFromBytes(const QByteArray &bytes);

} // namespace pagora
