#include "core/text.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(TextTest, LowerCasingKeepsEveryOffsetAndCopiesOnlyWhatChanges) {
    struct Case {
        const char *name;
        QString text;
        QString lower;
    } cases[] = {
        {"ASCII", QStringLiteral("The WHALE, 42!"), QStringLiteral("the whale, 42!")},
        // "İ" lowers to two units in full case mapping: it stays, so offsets do not move.
        {"simple mapping: one unit for one", QString::fromUtf8("İSTANBUL ΣΟΦΊΑ Ёж"), QString::fromUtf8("İstanbul σοφία ёж")},
        {"a pair of surrogates lowers as one character", QString::fromUtf8("a\U00010400b"), QString::fromUtf8("a\U00010428b")},
        {"a lone surrogate stays", QString(QChar(0xD801)) + QStringLiteral("A"), QString(QChar(0xD801)) + QStringLiteral("a")},
        {"nothing to lower", QString::fromUtf8("पुस्तकालय 书 whale"), QString::fromUtf8("पुस्तकालय 书 whale")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString lower = toLowerSameLength(c.text);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(lower.size(), c.text.size());
        // A whole book is lowered on every search: a text that does not change is not copied.
        EXPECT_EQ(lower.constData() == c.text.constData(), c.text == c.lower);
    }
}

} // namespace
} // namespace pagora
