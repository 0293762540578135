#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pagora {

// Hands a file to the user's ways of sharing it. The desktop has no system share sheet: the
// application offers its own dialog (save a copy, copy to the clipboard, open the folder); tests
// record what was shared.
class ShareService {
public:
    virtual ~ShareService() = default;
    // Completes when the user is done with the share, whatever they chose (also when they closed it
    // without sharing).
    virtual QCoro::Task<> shareFile(QString path, QString caption) = 0;
};

} // namespace pagora
