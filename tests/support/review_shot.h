#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace pagora::test {

// Writes the widget's picture to $PAGORA_REVIEW_SHOTS/<name>.png when that variable is set, so the
// states a test stages can be looked at; does nothing otherwise.
inline void reviewShot(QWidget *widget, const QString &name) {
    const QString dir = qEnvironmentVariable("PAGORA_REVIEW_SHOTS");
    if (dir.isEmpty() || !widget) {
        return;
    }
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace pagora::test
