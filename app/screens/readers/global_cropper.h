#pragma once

#include "widgets/reader_screenshot_wrapper.h"

#include <QByteArray>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace pagora {

class CropperScreens;
class ProviderContainer;

struct GlobalCropperOptions {
    // The wait between showing the busy layer and taking the picture (the page settles).
    int settleMs = 150; // GlobalCropper::kSettleMs
    // Null: the app's crop dialog and note capture sheet (which saves into `container`'s store).
    CropperScreens *screens = nullptr;
    ProviderContainer *container = nullptr;
};

// The screens the capture flow hands over to: the crop screen and the note capture sheet.
class CropperScreens {
public:
    virtual ~CropperScreens() = default;
    // Lets the user cut a region out of the image file; answers the cut PNG's path, or nothing when
    // the user cancelled.
    virtual QCoro::Task<std::optional<QString>> cropImage(QWidget *context, QString sourcePath) = 0;
    // Opens the note capture sheet for the book with the image's bytes; not awaited.
    virtual void openNoteCapture(QWidget *context, Book book, QByteArray imageBytes) = 0;
};

// Turns what a reader shows into an image note: the page widget is rendered at twice its size over
// the window colour into a PNG in the private capture folder, the user cuts a region out of it in the
// crop screen, and the result sheet offers to save the region as an image note of the book. A busy
// layer covers the reader from the start until the crop screen opens. Every failure ends in the
// message "截取失败: " + its text; a reader closed meanwhile ends the flow without a word.
class GlobalCropper : public QObject, public RegionCropper {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 150;
    static constexpr qreal kPixelRatio = 2.0;

    using Options = GlobalCropperOptions;

    explicit GlobalCropper(Options options, QObject *parent = nullptr);
    ~GlobalCropper() override;

    QCoro::Task<> cropAndSave(QWidget *context, QPointer<QWidget> boundary, Book book) override;

    // The widget drawn at kPixelRatio over `background` (its transparent parts take that colour), as
    // PNG bytes. Throws when the widget is gone or the image cannot be encoded.
    static QByteArray renderBoundary(QWidget *boundary, const QColor &background);

private:
    Options _options;
    std::unique_ptr<CropperScreens> _appScreens;
};

} // namespace pagora
