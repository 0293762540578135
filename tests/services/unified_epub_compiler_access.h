/*
 * Opens the compiler's private static routines to the tests through one struct of static
 * forwarders. Each forwarder passes its arguments straight on and returns the result unchanged, so
 * a test exercises the real routine and no logic may be added here. Because the routines are
 * private, the compiler has to name this struct as a friend, and renaming it or moving it to
 * another namespace breaks that access.
 */
#pragma once

#include "services/unified_epub_compiler.h"

namespace pagora {

// The compiler's private package and text routines, reached by the tests.
struct UnifiedEpubCompilerTestAccess {
    using Compiler = UnifiedEpubCompiler;
    using Chapter = Compiler::Chapter;
    using Assets = Compiler::Assets;

    // The empty defaults belong to this wrapper: a call with three arguments passes an empty body
    // class, no assets and no extra CSS.
    static QByteArray buildReflowableEpub(const std::vector<Chapter> &chapters, const QString &title,
                                          const QString &author, const QString &bodyClass = {},
                                          const Assets &assets = {}, const QString &extraCss = {}) {
        return Compiler::_buildReflowableEpub(chapters, title, author, bodyClass, assets, extraCss);
    }
    static QString chapterXhtml(const Chapter &chapter, const QString &bodyClass) {
        return Compiler::_chapterXhtml(chapter, bodyClass);
    }
    static QString chapterManifestLine(qsizetype position, const QString &href) {
        return Compiler::_chapterManifestLine(position, href);
    }
    static QString chapterSpineLine(qsizetype position) { return Compiler::_chapterSpineLine(position); }
    static QString chapterFileName(qsizetype number) { return Compiler::_chapterFileName(number); }
    static QString stylesCss(const QString &extraCss) { return Compiler::_stylesCss(extraCss); }
    static QString mimeTypeForExtension(const QString &extension) {
        return Compiler::_mimeTypeForExtension(extension);
    }
    static QString formatEpubModified(const DateTime &time) { return Compiler::_formatEpubModified(time); }
    static QStringList textToParagraphs(const QString &text) { return Compiler::_textToParagraphs(text); }
    static QString paragraphsToHtml(const QStringList &paragraphs) {
        return Compiler::_paragraphsToHtml(paragraphs);
    }
    // Takes raw bytes, while textToParagraphs and splitTxtIntoChapters expect text that is already
    // decoded.
    static QString decodeText(const QByteArray &bytes) { return Compiler::_decodeText(bytes); }
    static std::vector<Chapter> splitTxtIntoChapters(const QString &text) {
        return Compiler::_splitTxtIntoChapters(text);
    }
};

} // namespace pagora
