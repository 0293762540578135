#pragma once

#include <QStringList>

namespace pagora::epub {

// The tokens of a space-separated attribute value ("properties", "epub:type"): split on runs of
// pattern whitespace, empty tokens dropped.
QStringList whitespaceTokens(const QString &text);

} // namespace pagora::epub
