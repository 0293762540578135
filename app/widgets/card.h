#pragma once

#include <QWidget>

namespace pagora {

// A card: the theme's card colour in a rounded rectangle (radius 16) with a 1-wide border in the
// card-border colour drawn inside its edge. Give it a layout for its content.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace pagora
