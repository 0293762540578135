#pragma once

#include <QWidget>

namespace pagora {

// The application's logo in a rounded square (the empty shelf, the empty notes list), or filling a
// circle (the assistant's avatar).
class AppLogo : public QWidget {
public:
    enum class Shape { roundedSquare, circle };

    explicit AppLogo(int size = 96, QWidget *parent = nullptr, Shape shape = Shape::roundedSquare);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Shape _shape;
};

} // namespace pagora
