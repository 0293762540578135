#pragma once

#include "theme/app_theme.h"

#include <QWidget>
#include <optional>

namespace pagora {

// Changes to a role's type style: another size or weight, or the serif families.
struct TextStyleTweak {
    std::optional<int> size;
    std::optional<int> weight;
    bool serif = false;
};

// Plain text painted in one type style and colour role of the theme in force; wraps when asked.
class TextLabel : public QWidget {
    Q_OBJECT
public:
    TextLabel(TextRole role, ColorRole color, QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    void setWordWrap(bool wrap);
    void setAlignment(Qt::Alignment alignment);
    void setStyleTweak(const TextStyleTweak &tweak);

    TextStyle style() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TextRole _role;
    ColorRole _color;
    QString _text;
    bool _wrap = false;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
    TextStyleTweak _tweak;
};

} // namespace pagora
