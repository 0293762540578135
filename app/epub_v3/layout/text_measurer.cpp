#include "epub_v3/layout/text_measurer.h"

#include "epub_v3/layout/page_typography.h"
#include "epub_v3/parser/text_whitespace.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

namespace pagora::epub {

namespace {

// Widths in Qt's layout units: 1/64 of a layout pixel, as its line breaker adds them up.
using Units = qint64;

Units units(qreal layoutPixels) {
    return Units(std::llround(layoutPixels * 64));
}

// How Qt turns a line width into its fixed-point units: truncated, never above its largest value.
Units lineWidthUnits(double layoutPixels) {
    constexpr double kMax = std::numeric_limits<int>::max() / 256;
    return Units(int(std::min(layoutPixels, kMax) * 64));
}

bool isDevanagari(char16_t c) {
    return c >= 0x0900 && c <= 0x097F;
}

// A letter or digit of its own (not a sign that joins the character before it).
bool startsCluster(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Letter_Other || category == QChar::Number_DecimalDigit;
}

// Scripts whose paragraphs are broken from widths measured once per word.
enum class WordScript { devanagari, latin };

// Neither right to left nor numbers that would get a level of their own: the whole paragraph is one
// left-to-right run.
bool staysLeftToRight(QChar ch) {
    switch (ch.direction()) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirON:
    case QChar::DirNSM:
        return true;
    default:
        return false;
    }
}

// Whitespace, soft hyphens, controls and joiners, and characters outside the BMP.
bool isSpecial(QChar ch) {
    return ch.isSurrogate() || ch.isSpace() || ch.unicode() == 0x00AD ||
           ch.category() == QChar::Other_Format || ch.category() == QChar::Other_Control;
}

// Whether a word holds a character of the script itself, not only characters that take the script of the
// text around them (dandas, digits, brackets, punctuation).
bool holdsScript(QStringView word, WordScript script) {
    if (script == WordScript::devanagari) {
        // The Devanagari block is all of that script but for the two dandas, which other scripts share.
        return std::any_of(word.begin(), word.end(), [](QChar ch) {
            return isDevanagari(ch.unicode()) && ch.unicode() != 0x0964 && ch.unicode() != 0x0965;
        });
    }
    return std::any_of(word.begin(), word.end(), [](QChar ch) {
        return (ch.unicode() < 0x80 && ch.isLetter()) || ch.script() == QChar::Script_Latin;
    });
}

// A word that lays out exactly as it does between spaces of a Devanagari paragraph when measured alone or,
// holding no Devanagari of its own, after a Devanagari letter and a space: it does not start with a sign
// that joins the character before it (the first Devanagari character of a word alone is a letter or digit,
// so that the script of what follows it resolves alike), holds no other script, nothing right to left, no
// whitespace, soft hyphen or control other than ZWJ/ZWNJ, and nothing outside the BMP.
bool isPlainDevanagariWord(QStringView word) {
    if (word.isEmpty() || word.front().isMark() || word.front().unicode() == 0x200C ||
        word.front().unicode() == 0x200D) {
        return false;
    }
    const auto firstOwn = std::find_if(word.begin(), word.end(),
                                       [](QChar ch) { return ch.script() == QChar::Script_Devanagari; });
    if (firstOwn != word.end() && !startsCluster(*firstOwn)) {
        return false;
    }
    for (const QChar ch : word) {
        const char16_t c = ch.unicode();
        if (isDevanagari(c) || c == 0x200C || c == 0x200D) {
            continue;
        }
        if (isSpecial(ch) || !staysLeftToRight(ch)) {
            return false;
        }
        const QChar::Script script = ch.script();
        if (script != QChar::Script_Common && script != QChar::Script_Inherited) {
            return false;
        }
    }
    return true;
}

// Line-breaking classes of the characters whose neighbours alone decide that no line breaks between them.
enum class BreakClass { other, letter, digit, infix, exclamation, quote, opening, closing };

BreakClass breakClass(QChar ch) {
    const char16_t c = ch.unicode();
    switch (c) {
    case u'.':
    case u',':
    case u':':
    case u';':
        return BreakClass::infix;
    case u'!':
    case u'?':
        return BreakClass::exclamation;
    case u'\'':
    case u'"':
    case 0x00AB:
    case 0x00BB:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
        return BreakClass::quote;
    case u'(':
    case u'[':
        return BreakClass::opening;
    case u')':
    case u']':
        return BreakClass::closing;
    default:
        break;
    }
    if (c >= u'0' && c <= u'9') {
        return BreakClass::digit;
    }
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
        return BreakClass::letter;
    }
    // Upper and lower case letters of the Latin blocks (Basic Latin to Latin Extended-B, Latin Extended
    // Additional) are all alphabetic for line breaking.
    const QChar::Category category = ch.category();
    if ((c < 0x0250 || (c >= 0x1E00 && c < 0x1F00)) &&
        (category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase)) {
        return BreakClass::letter;
    }
    return BreakClass::other;
}

// Whether two characters next to each other inside a word hold together whatever stands around the word.
// Qt's line breaking opens a break between two characters from their two classes alone, or from them and
// a space before the second, which a word has not (its later rules, for numbers, only take breaks away);
// between these classes it opens none, except after an exclamation or question mark before a letter or
// digit, after an infix stop before a digit, and before an opening bracket.
bool holdsTogether(BreakClass before, BreakClass after) {
    if (before == BreakClass::other || after == BreakClass::other || after == BreakClass::opening) {
        return false;
    }
    if (before == BreakClass::infix) {
        return after != BreakClass::digit;
    }
    if (before == BreakClass::exclamation) {
        return after != BreakClass::letter && after != BreakClass::digit;
    }
    return true;
}

enum class LatinWord { notPlain, unbroken, mayBreak };

// A word that lays out alone exactly as it does between spaces of a paragraph of such words: Latin
// letters, digits, punctuation and symbols, left to right, no combining marks, whitespace other than the
// no-break space, soft hyphen or control, nothing that takes the CJK face and nothing outside the BMP. Qt
// sets Latin and script-neutral text in one font and leaves it unshaped, so every character has the
// advance of its own glyph, wherever it stands. No line breaks inside it when every two neighbouring
// characters hold together; where some do not (hyphens, dashes, slashes, no-break spaces), the line-break
// analysis of the word between letters and spaces finds the breaks inside it.
LatinWord latinWord(QStringView word) {
    if (word.isEmpty()) {
        return LatinWord::notPlain;
    }
    LatinWord kind = LatinWord::unbroken;
    BreakClass previous = BreakClass::other;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar ch = word[i];
        const BreakClass current = breakClass(ch);
        if (i > 0 && !holdsTogether(previous, current)) {
            // Breaks inside a word that starts with a letter are the word's own; before a number or a stop
            // the rules for numbers look back past the space.
            if (breakClass(word.front()) != BreakClass::letter) {
                return LatinWord::notPlain;
            }
            kind = LatinWord::mayBreak;
        }
        previous = current;
        const char16_t c = ch.unicode();
        if (c > 0x20 && c < 0x7F) {
            continue; // printable ASCII: Latin or neutral, left to right
        }
        // A no-break space is one more glyph of the word: Qt's line breaker counts it as no space.
        if ((isSpecial(ch) && c != 0x00A0) || ch.isMark() || !staysLeftToRight(ch) || PageTypography::isCjk(c)) {
            return LatinWord::notPlain;
        }
        const QChar::Script script = ch.script();
        if (script != QChar::Script_Latin && script != QChar::Script_Common) {
            return LatinWord::notPlain;
        }
    }
    return kind;
}

// A word's advance and the part of its last glyph that reaches past it, as the line breaker sees them.
struct WordWidth {
    Units advance = 0;
    Units overhang = 0;
    // Whether the word alone is as tall as a letter of its script: no glyph of it comes from a font that
    // would make the lines of its paragraph taller.
    bool standardHeight = false;
};

// Where a word goes that fits the rest of a line by its advance but not with its overhang. Qt's line
// breaker looks at a word's overhang only when the line plus the largest overhang the font reports would
// not fit: when that covers the word's own overhang, the word always goes to the next line; when it does
// not, whether it stays depends on the room left.
enum class OverhangFit { unknown, nextLine, dependsOnRoom };

// What words of one script and type size measure, per thread (layout runs on workers too) and bounded.
class WordWidths {
public:
    WordWidths(WordScript script, double fontSize) : _script(script), _fontSize(fontSize) {
        const QString letter = WordWidths::letter(script);
        const TypesetText probe = PageTypography::typeset(letter + u' ' + letter, fontSize, 1, kProbeWidth);
        const TypesetText one = PageTypography::typeset(letter, fontSize, 1, kProbeWidth);
        _letter = units(one.layout().lineAt(0).horizontalAdvance());
        _space = units(probe.layout().lineAt(0).horizontalAdvance()) - 2 * _letter;
        _ascent = one.layout().lineAt(0).ascent();
        _descent = one.layout().lineAt(0).descent();
        const TypesetText feeds =
            PageTypography::typeset(letter + QStringLiteral("\n\n") + letter, fontSize, 1, kProbeWidth);
        _emptyAscent = feeds.layout().lineAt(1).ascent();
        _emptyDescent = feeds.layout().lineAt(1).descent();
    }

    WordWidth of(QStringView word) {
        if (_script == WordScript::latin) {
            if (const std::optional<WordWidth> width = byCharacters(word)) {
                return *width;
            }
        }
        return entry(word).width;
    }

    // Asked of Qt itself: the word twice, at the widest line that the second copy overhangs. If Qt moves it
    // to the next line there, the font's largest overhang covers the word's.
    OverhangFit overhangFit(QStringView word) {
        Entry &entry = this->entry(word);
        if (entry.fit == OverhangFit::unknown) {
            const Units widest = 2 * entry.width.advance + _space + entry.width.overhang - 1;
            const int scale = PageTypography::layoutScale(_fontSize);
            // Half a unit over, so that Qt's truncation to its units lands on `widest` exactly.
            const TypesetText twice = PageTypography::typeset(
                word.toString() + u' ' + word.toString(), _fontSize, 1, (double(widest) + 0.5) / 64 / scale);
            entry.fit = twice.lineCount() == 2 && twice.lineMetrics(0).end == word.size() + 1
                            ? OverhangFit::nextLine
                            : OverhangFit::dependsOnRoom;
        }
        return entry.fit;
    }

    Units space() const { return _space; }
    qreal ascent() const { return _ascent; }
    qreal descent() const { return _descent; }
    // Of a line that holds nothing but a line feed, after a line of the script.
    qreal emptyAscent() const { return _emptyAscent; }
    qreal emptyDescent() const { return _emptyDescent; }

    static WordWidths &of(WordScript script, double fontSize) {
        thread_local std::map<std::pair<WordScript, double>, std::unique_ptr<WordWidths>> sizes;
        const std::pair key{script, fontSize};
        if (sizes.size() >= kMaxSizes && !sizes.contains(key)) {
            sizes.clear();
        }
        std::unique_ptr<WordWidths> &widths = sizes[key];
        if (!widths) {
            widths = std::make_unique<WordWidths>(script, fontSize);
        }
        return *widths;
    }

private:
    static constexpr double kProbeWidth = 100000;
    static QString letter(WordScript script) {
        return script == WordScript::devanagari ? QStringLiteral("\u0915") : QStringLiteral("n");
    }
    // About 100 bytes a word: a few MB at most per size and thread.
    static constexpr size_t kMaxWords = 40000;
    static constexpr size_t kMaxSizes = 8;
    // Looked up by views into the paragraph, without a copy of each word.
    // FNV-1a over the code units: words are short, and Qt's seeded string hash costs several times as much.
    struct Hash {
        using is_transparent = void;
        size_t operator()(QStringView word) const {
            quint64 hash = 14695981039346656037ull;
            for (const QChar c : word) {
                hash = (hash ^ c.unicode()) * 1099511628211ull;
            }
            return size_t(hash);
        }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a == b; }
    };
    // Latin text is unshaped: each character is one glyph, of its own advance wherever it stands. A word's
    // advance is then its characters' advances, its overhang its last glyph's, and it is as tall as its
    // tallest character: each measured alone once.
    std::optional<WordWidth> byCharacters(QStringView word) {
        WordWidth width{0, 0, true};
        for (const QChar ch : word) {
            const char16_t c = ch.unicode();
            if (c >= kCharacters) {
                return std::nullopt;
            }
            std::unique_ptr<CharacterBlock> &block = _characters[c / kBlock];
            if (!block) {
                block = std::make_unique<CharacterBlock>();
            }
            Character &character = (*block)[c % kBlock];
            if (!character.known) {
                const TypesetText alone = PageTypography::typeset(QString(ch), _fontSize, 1, kProbeWidth);
                const QTextLine line = alone.layout().lineAt(0);
                character.advance = units(line.horizontalAdvance());
                character.overhang = units(line.naturalTextWidth()) - character.advance;
                character.standardHeight = line.ascent() == _ascent && line.descent() == _descent;
                character.known = true;
            }
            width.advance += character.advance;
            width.overhang = character.overhang;
            width.standardHeight = width.standardHeight && character.standardHeight;
        }
        return width;
    }

    WordScript _script;
    double _fontSize;
    // Characters below the CJK blocks, by code, in blocks of 256 made when a text first uses one: a book
    // uses a few of them.
    static constexpr char16_t kCharacters = 0x3000;
    static constexpr char16_t kBlock = 256;
    struct Character {
        Units advance = 0;
        Units overhang = 0;
        bool standardHeight = false;
        bool known = false;
    };
    using CharacterBlock = std::array<Character, kBlock>;
    std::array<std::unique_ptr<CharacterBlock>, kCharacters / kBlock> _characters;
    Units _letter = 0;
    Units _space = 0;
    qreal _ascent = 0;
    qreal _descent = 0;
    qreal _emptyAscent = 0;
    qreal _emptyDescent = 0;
    struct Entry {
        WordWidth width;
        OverhangFit fit = OverhangFit::unknown;
    };
    Entry &entry(QStringView word) {
        const auto found = _words.find(word);
        if (found != _words.end()) {
            return found->second;
        }
        if (_words.size() >= kMaxWords) {
            _words.clear();
        }
        const QString key = word.toString();
        // Alone, a word of script-neutral characters would take no script; after a letter of the paragraph's
        // script it takes that one, as in the paragraph.
        const bool neutral = _script == WordScript::devanagari && !holdsScript(word, _script);
        const Units lead = neutral ? _letter + _space : 0;
        const TypesetText alone =
            PageTypography::typeset(neutral ? letter(_script) + u' ' + key : key, _fontSize, 1, kProbeWidth);
        const QTextLine line = alone.layout().lineAt(0);
        const Units total = units(line.horizontalAdvance());
        const bool standardHeight = line.ascent() == _ascent && line.descent() == _descent;
        return _words
            .emplace(key, Entry{{total - lead, units(line.naturalTextWidth()) - total, standardHeight}})
            .first->second;
    }
    std::unordered_map<QString, Entry, Hash, Equal> _words;
};

// A line as words are set on it: the text it holds (its end taking in the spaces after it, and the line feed
// that ends it), the advance of its words and the spaces between them, the overhang of its last word and the
// spaces after that word, the script of its words, and whether it is the last line before a line feed.
struct WordLine {
    int start = 0;
    int end = 0;
    Units used = 0;
    Units overhang = 0;
    Units spaces = 0;
    WordScript script = WordScript::latin;
    bool endsHardLine = false;
    bool empty = false;
};

// The lines of one text broken word by word.
struct WordLines {
    std::vector<WordLine> lines;
};

// The metrics of lines broken word by word, from the top; empty where the last line's width is not known.
std::optional<TextMetrics> metricsOf(const WordLines &broken, double fontSize, double lineHeight, double maxWidth,
                                     double firstLineIndent) {
    const int scale = PageTypography::layoutScale(fontSize);
    const double box = PageTypography::lineBoxHeight(fontSize, lineHeight) * scale;
    const double width = std::max(maxWidth, 0.0) * scale;
    const double indent = std::clamp(firstLineIndent * scale, 0.0, width);
    // Qt keeps a line's position in its fixed-point units, truncated.
    const auto fixed = [](double v) { return double(int(v * 64)) / 64; };
    TextMetrics metrics;
    metrics.lines.reserve(broken.lines.size());
    double top = 0;
    for (const WordLine &line : broken.lines) {
        const WordWidths &widths = WordWidths::of(line.script, fontSize);
        const qreal ascent = line.empty ? widths.emptyAscent() : widths.ascent();
        const qreal glyphHeight = ascent + (line.empty ? widths.emptyDescent() : widths.descent());
        const double x = metrics.lines.empty() ? indent : 0;
        Units lineWidth = line.used;
        if (line.endsHardLine) {
            // A line before a line feed reaches to its last glyph; spaces after it do not count.
            if (line.spaces != 0 && line.overhang != 0) {
                return std::nullopt;
            }
            lineWidth = line.spaces == 0 ? line.used + line.overhang : line.used;
        } else if (&line == &broken.lines.back()) {
            // The text's last line reaches to its last glyph; spaces at the text's end count in it when
            // they fit the line. Whether the last word's overhang counts beside such spaces depends on the
            // bearings the font reports: only a word without one is measured here.
            if (line.spaces == 0) {
                lineWidth = line.used + line.overhang;
            } else if (line.overhang != 0) {
                return std::nullopt;
            } else if (line.used + line.spaces <= lineWidthUnits(width - x)) {
                lineWidth = line.used + line.spaces;
            }
        }
        const double y = fixed(top + (box - glyphHeight) / 2);
        TextLineMetrics m;
        m.ascent = ascent / scale;
        m.baseline = (y + ascent) / scale;
        m.left = fixed(x) / scale;
        m.width = double(lineWidth) / 64 / scale;
        m.height = PageTypography::lineBoxHeight(fontSize, lineHeight);
        m.start = line.start;
        m.end = line.end;
        metrics.lines.push_back(m);
        top += box;
    }
    metrics.height = PageTypography::lineBoxHeight(fontSize, lineHeight) * double(metrics.lines.size());
    return metrics;
}

// Latin texts lately broken word by word, per thread. A table cell taller
// than a page is measured again cut after one of its lines: the part before the cut holds the lines
// before it, the rest the lines after it, broken alike (the words alone decide).
class RecentWordLines {
public:
    struct Entry {
        QString text;
        double fontSize = 0;
        double lineHeight = 0;
        double maxWidth = 0;
        double firstLineIndent = 0;
        WordLines broken;
    };

    static RecentWordLines &here() {
        thread_local RecentWordLines recent;
        return recent;
    }

    // The lines of `text` if it is a text met lately cut after one of its lines.
    std::optional<WordLines> cut(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                 double firstLineIndent) const {
        for (const Entry &entry : _entries) {
            if (entry.text.size() <= text.size() || entry.fontSize != fontSize || entry.lineHeight != lineHeight ||
                entry.maxWidth != maxWidth) {
                continue;
            }
            const std::vector<WordLine> &lines = entry.broken.lines;
            const auto lineAt = [&](qsizetype at) {
                const auto found = std::lower_bound(lines.begin() + 1, lines.end(), at,
                                                    [](const WordLine &line, qsizetype v) { return line.start < v; });
                return found != lines.end() && found->start == at ? found : lines.end();
            };
            // The part before a cut: the same first line indent, the lines before it.
            if (entry.firstLineIndent == firstLineIndent && entry.text.startsWith(text)) {
                if (const auto after = lineAt(text.size()); after != lines.end()) {
                    return WordLines{std::vector<WordLine>(lines.begin(), after)};
                }
            }
            // The rest after a cut: it starts a line at the left edge, as in the whole text.
            const qsizetype cut = entry.text.size() - text.size();
            if (firstLineIndent == 0 && entry.text.endsWith(text)) {
                if (const auto from = lineAt(cut); from != lines.end()) {
                    WordLines rest{std::vector<WordLine>(from, lines.end())};
                    for (WordLine &line : rest.lines) {
                        line.start -= int(cut);
                        line.end -= int(cut);
                    }
                    return rest;
                }
            }
        }
        return std::nullopt;
    }

    void add(Entry entry) {
        if (_entries.size() == kKept) {
            _entries.pop_back();
        }
        _entries.insert(_entries.begin(), std::move(entry));
    }

private:
    static constexpr size_t kKept = 8;
    std::vector<Entry> _entries;
};

// Breaks one line of a text up to a line feed (or the text's end), from `start` to `end`, into `broken`;
// false where its words cannot stand for it (see measureByWords). `indent` is the room taken from its first
// line, in layout units.
bool breakHardLine(const QString &text, int start, int end, double fontSize, double width, double indent,
                   WordLines &broken) {
    // Script-neutral characters (line feeds included) take the script of the text before them (at the
    // text's start, of what follows them).
    const auto before = std::find_if(broken.lines.rbegin(), broken.lines.rend(),
                                     [](const WordLine &line) { return !line.empty; });
    if (start == end) {
        if (before == broken.lines.rend()) {
            return false;
        }
        WordLine empty;
        empty.start = start;
        empty.end = end;
        empty.script = before->script;
        empty.empty = true;
        broken.lines.push_back(empty);
        return true;
    }
    const QStringView hardLine = QStringView(text).mid(start, end - start);
    const auto scriptFrom = [](QStringView part, WordScript otherwise) {
        for (const QChar ch : part) {
            if (ch.script() == QChar::Script_Devanagari) {
                return WordScript::devanagari;
            }
            if (ch.script() == QChar::Script_Latin) {
                return WordScript::latin;
            }
        }
        return otherwise;
    };
    const WordScript script = holdsScript(hardLine, WordScript::devanagari) ? WordScript::devanagari
                              : holdsScript(hardLine, WordScript::latin)    ? WordScript::latin
                              : before != broken.lines.rend()
                                  ? before->script
                                  : scriptFrom(QStringView(text).sliced(end), WordScript::latin);
    // Only a line of the script before it may start with script-neutral characters.
    const bool sameScriptBefore = before == broken.lines.rend() || before->script == script;
    struct Word {
        int start = 0;
        int end = 0;
        // Spaces after it, up to the next word.
        int spacesEnd = 0;
    };
    std::vector<Word> words;
    for (int i = start; i < end;) {
        int wordEnd = i;
        while (wordEnd < end && text.at(wordEnd) != u' ') {
            ++wordEnd;
        }
        int spacesEnd = wordEnd;
        while (spacesEnd < end && text.at(spacesEnd) == u' ') {
            ++spacesEnd;
        }
        const QStringView word = QStringView(text).mid(i, wordEnd - i);
        const LatinWord latin = script == WordScript::latin ? latinWord(word) : LatinWord::notPlain;
        if (script == WordScript::devanagari ? !isPlainDevanagariWord(word) : latin == LatinWord::notPlain) {
            return false;
        }
        if (i == start && !sameScriptBefore && !holdsScript(word, script)) {
            return false;
        }
        if (latin == LatinWord::mayBreak) {
            // Its parts between the breaks inside it are set as words with nothing between them; the breaks
            // are those of the word between spaces and letters, as it stands among words.
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line,
                                       QStringLiteral("n ") + word.toString() + QStringLiteral(" n"));
            int from = i;
            breaks.setPosition(2);
            for (qsizetype at = breaks.toNextBoundary() - 2; at > 0 && at < word.size();
                 at = breaks.toNextBoundary() - 2) {
                words.push_back({from, i + int(at), i + int(at)});
                from = i + int(at);
            }
            words.push_back({from, wordEnd, spacesEnd});
        } else {
            words.push_back({i, wordEnd, spacesEnd});
        }
        i = spacesEnd;
    }
    // Where Qt would break inside a Devanagari word (after a danda before a number, say), its parts are set
    // as words with nothing between them; each must stand alone as such a word.
    if (script == WordScript::devanagari) {
        const QString line = text.sliced(start, end - start);
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
        std::vector<Word> parts;
        size_t w = 0;
        for (qsizetype at = breaks.toNextBoundary(); at > 0 && at < line.size();
             at = breaks.toNextBoundary()) {
            const int cut = start + int(at);
            if (text.at(cut - 1) == u' ') {
                continue;
            }
            while (words[w].end < cut) {
                parts.push_back(words[w++]);
            }
            const QStringView part = QStringView(text).mid(words[w].start, cut - words[w].start);
            const QStringView rest = QStringView(text).mid(cut, words[w].end - cut);
            if (!isPlainDevanagariWord(part) || !isPlainDevanagariWord(rest)) {
                return false;
            }
            parts.push_back({words[w].start, cut, cut});
            words[w].start = cut;
        }
        parts.insert(parts.end(), words.begin() + qsizetype(w), words.end());
        words = std::move(parts);
    }

    WordWidths &widths = WordWidths::of(script, fontSize);
    size_t next = 0;
    while (next < words.size()) {
        const double x = broken.lines.empty() ? indent : 0;
        const Units room = lineWidthUnits(width - x);
        WordLine line;
        line.script = script;
        size_t first = next;
        for (; next < words.size(); ++next) {
            const QStringView wordText =
                QStringView(text).mid(words[next].start, words[next].end - words[next].start);
            const WordWidth word = widths.of(wordText);
            if (!word.standardHeight) {
                return false;
            }
            const Units plain = line.used + line.spaces + word.advance;
            const Units reaching = plain + word.overhang;
            if (next == first) {
                if (reaching > room) {
                    return false; // Qt would cut the word anywhere
                }
            } else if (plain > room) {
                break;
            } else if (reaching > room) {
                if (widths.overhangFit(wordText) != OverhangFit::nextLine) {
                    return false;
                }
                break;
            }
            line.used = plain;
            line.overhang = word.overhang;
            line.spaces = widths.space() * (words[next].spacesEnd - words[next].end);
            if (line.spaces > room) {
                return false;
            }
        }
        line.start = first == 0 ? start : words[first].start;
        line.end = next == words.size() ? end : words[next].start;
        broken.lines.push_back(line);
    }
    return true;
}

// Lines of a paragraph of plain Devanagari or plain Latin words between single or repeated spaces, and of
// lines of such words ended by line feeds (verse), broken as Qt's layout breaks them, from widths measured
// once per word: laying such text out is most of a book's layout time, and its words repeat. Empty where
// the text is not such a paragraph or a line would come out differently (a word wider than its line, one
// whose overhang decides by the room left, or one taller than its script's letters), so that the caller
// lays it out in full.
std::optional<TextMetrics> measureByWords(const QString &text, double fontSize, double lineHeight,
                                          double maxWidth, double firstLineIndent) {
    // Qt shapes and breaks a longer text in pieces of at most this many characters, cutting words.
    constexpr int kMaxShapedPiece = 4096;
    const int n = int(text.size());
    // A text ending in a line feed has an empty last line of the whole layout's making.
    if (n == 0 || n > kMaxShapedPiece || text.back() == u'\n') {
        return std::nullopt;
    }
    if (std::optional<WordLines> known =
            RecentWordLines::here().cut(text, fontSize, lineHeight, maxWidth, firstLineIndent)) {
        std::optional<TextMetrics> metrics =
            metricsOf(*known, fontSize, lineHeight, maxWidth, firstLineIndent);
        if (metrics) {
            RecentWordLines::here().add(
                {text, fontSize, lineHeight, maxWidth, firstLineIndent, std::move(*known)});
        }
        return metrics;
    }
    const int scale = PageTypography::layoutScale(fontSize);
    const double width = std::max(maxWidth, 0.0) * scale;
    const double indent = std::clamp(firstLineIndent * scale, 0.0, width);
    WordLines broken;
    bool hardBreaks = false;
    for (int start = 0;;) {
        const qsizetype feed = text.indexOf(u'\n', start);
        const int end = feed < 0 ? n : int(feed);
        if (!breakHardLine(text, start, end, fontSize, width, indent, broken)) {
            return std::nullopt;
        }
        if (feed < 0) {
            break;
        }
        broken.lines.back().end = end + 1;
        broken.lines.back().endsHardLine = true;
        hardBreaks = true;
        start = end + 1;
    }
    std::optional<TextMetrics> metrics = metricsOf(broken, fontSize, lineHeight, maxWidth, firstLineIndent);
    // Lines of Latin words without line feeds are kept for the parts of a text cut after one of them.
    if (metrics && !hardBreaks && broken.lines.front().script == WordScript::latin) {
        RecentWordLines::here().add(
            {text, fontSize, lineHeight, maxWidth, firstLineIndent, std::move(broken)});
    }
    return metrics;
}

} // namespace

TextMetrics QtTextMeasurer::measure(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                    double firstLineIndent) const {
    if (std::optional<TextMetrics> byWords = measureByWords(text, fontSize, lineHeight, maxWidth, firstLineIndent)) {
        return std::move(*byWords);
    }
    return measureWhole(text, fontSize, lineHeight, maxWidth, firstLineIndent);
}

TextMetrics QtTextMeasurer::measureWhole(const QString &text, double fontSize, double lineHeight, double maxWidth,
                                         double firstLineIndent) {
    const TypesetText typeset =
        PageTypography::typeset(text, fontSize, lineHeight, maxWidth, firstLineIndent);
    TextMetrics metrics;
    const int count = typeset.lineCount();
    metrics.lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        metrics.lines.push_back(typeset.lineMetrics(i));
    }
    metrics.height = typeset.height();
    return metrics;
}

TextMetrics FakeTextMeasurer::measure(const QString &text, double fontSize, double lineHeight,
                                      double maxWidth, double firstLineIndent) const {
    const double advance = fontSize / 2;
    const double box = fontSize * lineHeight;
    const double ascent = fontSize * 0.8;
    // How many code units fit on a line; at least one, so that every line makes progress.
    const auto fitting = [&](double width) { return std::max(1, int(std::floor(width / advance + 1e-9))); };
    const int firstLine = fitting(maxWidth - std::clamp(firstLineIndent, 0.0, maxWidth));
    const int otherLines = fitting(maxWidth);
    TextMetrics metrics;
    const auto addLine = [&](int start, int end, int visibleEnd) {
        TextLineMetrics m;
        m.ascent = ascent;
        m.baseline = double(metrics.lines.size()) * box + (box - fontSize) / 2 + ascent;
        m.left = metrics.lines.empty() ? std::clamp(firstLineIndent, 0.0, maxWidth) : 0;
        m.width = (visibleEnd - start) * advance;
        m.height = box;
        m.start = start;
        m.end = end;
        metrics.lines.push_back(m);
    };
    const int n = int(text.size());
    int lineStart = 0;
    while (true) {
        // One hard line: up to and including the next line feed.
        int hardEnd = int(text.indexOf(u'\n', lineStart));
        const bool broken = hardEnd >= 0;
        if (!broken) {
            hardEnd = n;
        }
        int start = lineStart;
        do {
            int breakAt = -1; // where the next line starts after the last fitting word and its spaces
            int visibleEnd = start;
            int i = start;
            while (i < hardEnd) {
                if (isPatternWhitespace(text.at(i).unicode())) {
                    ++i;
                    continue;
                }
                if (i + 1 - start > (metrics.lines.empty() ? firstLine : otherLines)) {
                    break;
                }
                visibleEnd = i + 1;
                ++i;
                if (i < hardEnd && isPatternWhitespace(text.at(i).unicode())) {
                    int j = i;
                    while (j < hardEnd && isPatternWhitespace(text.at(j).unicode())) {
                        ++j;
                    }
                    breakAt = j;
                }
            }
            if (i >= hardEnd) {
                addLine(start, broken ? hardEnd + 1 : hardEnd, visibleEnd);
                start = hardEnd;
            } else if (breakAt > start) {
                // Wrap after the last word that fits; the spaces after it hang on this line.
                int end = breakAt;
                int visible = end;
                while (visible > start && isPatternWhitespace(text.at(visible - 1).unicode())) {
                    --visible;
                }
                addLine(start, end, visible);
                start = end;
            } else {
                // A word wider than the line: cut it.
                const int end = std::max(i, start + 1);
                addLine(start, end, end);
                start = end;
            }
        } while (start < hardEnd);
        if (!broken) {
            break;
        }
        lineStart = hardEnd + 1;
        if (lineStart == n) {
            addLine(n, n, n); // a text ending in a line feed has an empty last line
            break;
        }
    }
    metrics.height = box * double(metrics.lines.size());
    return metrics;
}

} // namespace pagora::epub
