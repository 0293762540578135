/*
 * Checks the JSON helpers: what dump writes and parse reads back, and how the typed readers treat
 * absent, null and wrongly typed values.
 */
#include "core/json.h"

#include <gtest/gtest.h>

using namespace pagora;

TEST(JsonTest, KeepsKeyOrderAndNumberKinds) {
    Json object;
    object["zeta"] = 1;
    // A real number keeps its .0 in the text, so it is still a real after parsing.
    object["alpha"] = 1.0;
    object["mid"] = json::str(QStringLiteral("书帆"));
    EXPECT_EQ(json::dump(object), QByteArray(R"({"zeta":1,"alpha":1.0,"mid":"书帆"})"));
    // Comparing the text also covers key order and number kinds.
    EXPECT_EQ(json::dump(json::parse(json::dump(object))), json::dump(object));
}

TEST(JsonTest, StrictReadersTakeDefaultsAndRefuseWrongKinds) {
    const Json object = json::parse(QByteArrayLiteral(R"({"s":"x","i":3,"r":2.5,"b":true,"n":null,"l":["a"]})"));
    EXPECT_EQ(json::readString(object, "s"), "x");
    EXPECT_EQ(json::readString(object, "missing", "d"), "d");
    // An explicit null counts as absent and gives the default.
    EXPECT_EQ(json::readString(object, "n", "d"), "d");
    EXPECT_EQ(json::readInt(object, "i"), 3);
    // Whole numbers widen to double, but 2.5 is refused as an int below and not cut to 2.
    EXPECT_DOUBLE_EQ(json::readDouble(object, "i"), 3.0);
    EXPECT_DOUBLE_EQ(json::readDouble(object, "r"), 2.5);
    EXPECT_TRUE(json::readBool(object, "b"));
    EXPECT_EQ(json::readStringList(object, "l"), QStringList{"a"});
    EXPECT_FALSE(json::readOptionalInt(object, "missing").has_value());

    EXPECT_THROW(json::readString(object, "i"), JsonTypeError);
    EXPECT_THROW(json::readInt(object, "r"), JsonTypeError);
    EXPECT_THROW(json::readBool(object, "s"), JsonTypeError);
    EXPECT_THROW(json::readObject(object, "l"), JsonTypeError);
    // The root must be an object too.
    EXPECT_THROW(json::readString(Json::array(), "s"), JsonTypeError);
    EXPECT_THROW(json::parse(QByteArrayLiteral("{\"a\":")), AppException);
}
