#pragma once

#include "core/app_exception.h"
#include "epub_v3/parser/chapter_model.h"

#include <QByteArray>

namespace pagora::epub {

// A chapter the parser refuses although it is well-formed XML (blocks nested too deeply).
class ChapterParseError : public AppException {
public:
    using AppException::AppException;
};

// Turns one chapter document (XHTML bytes) into its block model. Stateless; one instance serves all.
class ChapterXhtmlParser {
public:
    // Quotes, lists and containers nested deeper than this fail the chapter rather than the stack.
    static constexpr int kMaxBlockDepth = 256;

    // `href` is stored unchanged in the result. Throws XmlParseError for text that is not well-formed
    // XML, ChapterParseError for blocks nested beyond kMaxBlockDepth. Malformed UTF-8 becomes U+FFFD.
    NormalizedChapter parse(const QString &href, QByteArray bytes) const;
};

} // namespace pagora::epub
