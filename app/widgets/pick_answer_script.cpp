/*
 * Loads the answers once, at the first request, and keeps its place in them for the life of the
 * process, so the order in which picks are asked for decides which answer each one gets.
 */
#include "widgets/pick_answer_script.h"

#include <QFile>
#include <QFileInfo>

namespace pagora {

namespace {

struct Script {
    bool active = false;
    QStringList lines;
    qsizetype next = 0;
};

Script &script() {
    static Script instance = [] {
        Script s;
        const QString path = qEnvironmentVariable("PAGORA_PICK_FILES");
        if (path.isEmpty()) {
            return s;
        }
        // Set before the file is opened: an unreadable file gives empty picks, not real dialogs.
        s.active = true;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            s.lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        }
        return s;
    }();
    return instance;
}

} // namespace

std::optional<QStringList> nextScriptedPick() {
    Script &s = script();
    if (!s.active) {
        return std::nullopt;
    }
    QStringList paths;
    if (s.next < s.lines.size()) {
        for (const QString &part : s.lines.at(s.next++).split(QLatin1Char('\t'), Qt::SkipEmptyParts)) {
            paths << QFileInfo(part.trimmed()).absoluteFilePath();
        }
    }
    return paths;
}

} // namespace pagora
