#include "support/await.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/image_dialog_picker.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pagora;

// The only test in this program that reads the pick script: the script is read once per process.
TEST(PickScriptTest, EachDialogTakesTheNextLineAndAnEmptyOrMissingLineCancels) {
    QDir dir(QDir::tempPath());
    const QString scriptPath = dir.filePath(QStringLiteral("pick_script.txt"));
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("/books/a.epub\t/books/b 2.txt\n\n/photos/c.png\t/photos/d.png\n");
    script.close();
    qputenv("PAGORA_PICK_FILES", scriptPath.toUtf8());

    FileDialogPicker files;
    ImageDialogPicker images;
    const QList<PickedFile> two = test::await(files.pickFiles(FileKind{}));
    EXPECT_EQ(two, (QList<PickedFile>{{QStringLiteral("/books/a.epub"), QStringLiteral("a.epub")},
                                      {QStringLiteral("/books/b 2.txt"), QStringLiteral("b 2.txt")}}));
    EXPECT_EQ(test::await(images.pickImage(ImageSource::camera)), std::nullopt); // the empty line
    // One image asked: the line's first path.
    EXPECT_EQ(test::await(images.pickImage(ImageSource::gallery)),
              (PickedFile{QStringLiteral("/photos/c.png"), QStringLiteral("c.png")}));
    EXPECT_TRUE(test::await(images.pickMultiImage()).isEmpty()); // no line left
    qunsetenv("PAGORA_PICK_FILES");
}
