/*
 * Acts on the PDF or image reader that is on top of the navigator at the moment of the call.
 * Conversion scenes are handled first and return; the others need one of the two readers and start
 * after a short delay. The "sheet" scene builds on the crop dialog, so its second timer must fire
 * after the first has begun the capture.
 */
#include "reader_review.h"

#include "core/task.h"
#include "screens/readers/controller/image_reader_controller.h"
#include "screens/readers/controller/pdf_reader_controller.h"
#include "screens/readers/image_reader_screen.h"
#include "screens/readers/pdf_reader_screen.h"
#include "screens/readers/reader_router.h"
#include "widgets/crop_dialog.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"

#include <QPointer>
#include <QTimer>

namespace pagora {

void showReaderReviewState(QWidget *root, ProviderContainer &container, const QString &what) {
    if (what.isEmpty()) {
        return;
    }
    QPointer<QWidget> anchor(root);
    QWidget *top = Navigator::of(root).top();
    auto *pdf = qobject_cast<PdfReaderScreen *>(top);
    auto *images = qobject_cast<ImageReaderScreen *>(top);
    if (what == QStringLiteral("modes") || what == QStringLiteral("converting")) {
        // Only a PDF can be converted; with another page on top nothing is asked.
        if (pdf) {
            detach(
                ReaderRouter::convertPdfBookToEpub(root, container, pdf->controller()->book()).then([](bool) {
                }));
        }
        if (what == QStringLiteral("converting")) {
            QTimer::singleShot(400, root, [anchor] {
                for (ListEntry *entry : anchor->findChildren<ListEntry *>()) {
                    if (entry->isVisible()) {
                        entry->click();
                        // Stops after the first visible entry, so a single mode is chosen and no
                        // entry is touched after the click.
                        return;
                    }
                }
            });
        }
        return;
    }
    if (!pdf && !images) {
        return;
    }
    // Both typed pointers refer to this same widget, and exactly one of them is set, so one guard
    // covers them.
    QPointer<QWidget> screen(top);
    QTimer::singleShot(300, root, [screen, pdf, images, what] {
        if (!screen) {
            return;
        }
        if (what == QStringLiteral("drawer")) {
            detach(pdf ? pdf->openDrawer() : images->openDrawer());
        } else if (what == QStringLiteral("crop") || what == QStringLiteral("sheet")) {
            pdf ? pdf->capture() : images->capture();
        }
    });
    if (what == QStringLiteral("sheet")) {
        // Comes 400 ms after the capture at 300 ms. The preset is set before confirming so that
        // the cut is 4:3; if no crop dialog is on top, nothing happens.
        QTimer::singleShot(700, root, [anchor] {
            if (auto *crop = qobject_cast<CropDialog *>(Navigator::of(anchor).top())) {
                crop->setPreset(CropDialog::Preset::fourThree);
                crop->confirm();
            }
        });
    }
}

} // namespace pagora
