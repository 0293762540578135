// The fuzz target links the parser without the app's core library: its log lines go nowhere.
#include "utils/logger.h"

namespace pagora {

std::deque<QString> Logger::_sessionLogs;
QString Logger::_logFile;

void Logger::log(const QString &) {}

} // namespace pagora
