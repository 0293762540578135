/*
 * Follows the single user memory through its JSON file: save, read back, clear, and reads of blank
 * or damaged content. The tests act through the repository but plant and inspect the file
 * directly, and having no memory is reported as an empty optional, not as an error.
 */
#include "core/app_exception.h"
#include "core/json.h"
#include "core/paths.h"
#include "store_fixture.h"

#include <QFile>
#include <QFileInfo>

using namespace pagora;

namespace {

class UserMemoryTest : public test::StoreTest {
protected:
    static QString memoryFile() { return documentsDirectory() + "/mippo_user_memory.json"; }
    static void write(const QByteArray &bytes) {
        QFile file(memoryFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read() {
        QFile file(memoryFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(UserMemoryTest, SavesTheStoredFormAndReadsItBack) {
    EXPECT_FALSE(store->getMippoUserMemory().has_value());
    store->clearMippoUserMemory(); // nothing to clear is no error
    EXPECT_FALSE(QFileInfo::exists(memoryFile()));

    // Only four fields are set, so the expected text also fixes the version number and the empty
    // lists written for the rest.
    MippoUserMemory memory;
    memory.learningFocusSummary = "在读《史记》";
    memory.activeBookIds = {4};
    memory.confidence = 0.5;
    memory.updatedAt = DateTime::local(2024, 5, 1, 10, 0);
    store->saveMippoUserMemory(memory);
    EXPECT_EQ(
        read().toStdString(),
        R"({"version":1,"learningFocusSummary":"在读《史记》","subjectPreferences":[],"difficultyPatterns":[],)"
        R"("explanationPreferences":[],"activeBookIds":[4],"activeBookTitles":[],"recentTopicKeywords":[],)"
        R"("recentQuestionSamples":[],"recentNoteSamples":[],"recentBookSamples":[],"confidence":0.5,)"
        R"("updatedAt":"2024-05-01T10:00:00.000"})");
    EXPECT_EQ(store->getMippoUserMemory(), memory);

    store->clearMippoUserMemory();
    EXPECT_FALSE(QFileInfo::exists(memoryFile()));
    EXPECT_FALSE(store->getMippoUserMemory().has_value());
}

// Blank text and valid JSON that is not an object mean no memory. Cut-off JSON, or an object with
// a wrongly typed field, throws instead.
TEST_F(UserMemoryTest, BlankOrNonObjectFilesHoldNoMemoryAndBadOnesFail) {
    for (const char *content : {"", "  \n", "[]", "\"x\"", "null"}) {
        write(content);
        EXPECT_FALSE(store->getMippoUserMemory().has_value()) << content;
    }
    for (const char *content : {"{", R"({"activeBookIds":["2"]})", R"({"confidence":"high"})"}) {
        write(content);
        EXPECT_ANY_THROW(store->getMippoUserMemory()) << content;
    }
    // The next save replaces a damaged file.
    write("{");
    // Saving must not depend on reading the old content, unlike the annotation file. Even an
    // all-default memory counts as present afterwards.
    store->saveMippoUserMemory(MippoUserMemory{});
    EXPECT_TRUE(store->getMippoUserMemory().has_value());
}
