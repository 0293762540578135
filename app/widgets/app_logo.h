#pragma once

#include <QWidget>

namespace pagora {

// The application's logo in a rounded square (the empty shelf, the empty notes list).
class AppLogo : public QWidget {
public:
    explicit AppLogo(int size = 96, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace pagora
