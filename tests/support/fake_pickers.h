#pragma once

#include "services/file_picker.h"
#include "services/image_picker.h"

#include <QFileInfo>
#include <QStringList>

namespace pagora::test {

// Answers for picker dialogs, in order: each dialog takes the next list of paths; an empty list, or
// none left, is a cancelled dialog. `asked` records what each dialog was ("files", "directory",
// "camera", "gallery" for one image, "multi" for several).
class ScriptedPicks {
public:
    QList<QStringList> answers;
    QStringList asked;

    QList<PickedFile> next(const QString &what) {
        asked << what;
        QList<PickedFile> files;
        if (!answers.isEmpty()) {
            for (const QString &path : answers.takeFirst()) {
                files.append(PickedFile{path, QFileInfo(path).fileName()});
            }
        }
        return files;
    }
};

class FakeFilePicker : public FilePicker, public ScriptedPicks {
public:
    // The extensions the last file pick offered first.
    QStringList offered;

    QCoro::Task<QList<PickedFile>> pickFiles(FileKind kind) override {
        offered = kind.extensions;
        co_return next(QStringLiteral("files"));
    }
    QCoro::Task<std::optional<QString>> pickDirectory() override {
        const QList<PickedFile> picked = next(QStringLiteral("directory"));
        co_return picked.isEmpty() ? std::nullopt : std::optional<QString>(picked.first().path);
    }
};

class FakeImagePicker : public ImagePicker, public ScriptedPicks {
public:
    bool camera = true;

    bool hasCamera() override { return camera; }
    QCoro::Task<std::optional<PickedFile>> pickImage(ImageSource source) override {
        const QList<PickedFile> files =
            next(source == ImageSource::camera ? QStringLiteral("camera") : QStringLiteral("gallery"));
        if (files.isEmpty()) {
            co_return std::nullopt;
        }
        co_return files.constFirst();
    }
    QCoro::Task<QList<PickedFile>> pickMultiImage() override { co_return next(QStringLiteral("multi")); }
};

} // namespace pagora::test
