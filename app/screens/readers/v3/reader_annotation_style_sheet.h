#pragma once

#include "screens/readers/v3/controller/reader_annotation_style_draft.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QWidget>
#include <optional>

namespace pagora {

class Chip;
class KitButton;

// The sheet in which a mark's look is chosen: a solid or dashed underline or a highlighter fill, in one
// of eight colours. Its texts are Chinese in both languages. Confirming closes it with the chosen
// ReaderAnnotationStyleDraft; dismissing gives nothing. A colour or a line style of another version
// (none of those offered) stays as it was unless the user picks another.
class ReaderAnnotationStyleSheet : public QWidget {
    Q_OBJECT
public:
    // The colours offered, in order (ARGB).
    static const QList<quint32> &colors();

    ReaderAnnotationStyleSheet(std::optional<ReaderAnnotationStyleDraft> initialDraft, QString submitLabel,
                               QWidget *parent = nullptr);

    // Shows the sheet over `anchor` and answers the chosen style, or nothing when it was dismissed.
    static QCoro::Task<std::optional<ReaderAnnotationStyleDraft>>
    show(QWidget *anchor, std::optional<ReaderAnnotationStyleDraft> initialDraft, QString submitLabel);

    // The choice so far: "solid", "dashed", "highlight" (or a stored line style kept as it was).
    const QString &style() const { return _style; }
    quint32 colorValue() const { return _colorValue; }
    // The style confirming would answer.
    ReaderAnnotationStyleDraft draft() const;
    // The chip of a style key; the colour button of a colour (tests press them).
    Chip *styleChip(const QString &key) const;
    QWidget *colorButton(quint32 color) const;
    KitButton *submitButton() const { return _submitButton; }

    void setStyle(const QString &key);
    void setColorValue(quint32 color);

private:
    void _confirm();
    void _refresh();

    QString _style = QStringLiteral("solid");
    quint32 _colorValue = 0xFFFFEB3B;
    QList<Chip *> _chips;
    QList<QWidget *> _colorButtons;
    KitButton *_submitButton;
};

} // namespace pagora

Q_DECLARE_METATYPE(pagora::ReaderAnnotationStyleDraft)
