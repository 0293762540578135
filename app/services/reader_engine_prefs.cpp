/*
 * Reads and writes two on/off switches in a preferences store that the caller passes in. Nothing
 * is cached here, so each read asks the store again.
 */
#include "services/reader_engine_prefs.h"

#include "core/preferences.h"
#include "utils/logger.h"

namespace pagora {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

bool ReaderEnginePrefs::getDebugLayout(const Preferences &preferences) {
    // The store answers with an optional; a switch never set and one stored as false look the same
    // to callers.
    return preferences.getBool(QString::fromLatin1(kDebugLayoutKey)).value_or(false);
}

bool ReaderEnginePrefs::getDebugSelection(const Preferences &preferences) {
    return preferences.getBool(QString::fromLatin1(kDebugSelectionKey)).value_or(false);
}

void ReaderEnginePrefs::setDebugLayout(Preferences &preferences, bool value) {
    preferences.setBool(QString::fromLatin1(kDebugLayoutKey), value);
    Logger::log(QStringLiteral("[EpubV3][Debug] Layout overlay: ") + boolText(value));
}

void ReaderEnginePrefs::setDebugSelection(Preferences &preferences, bool value) {
    preferences.setBool(QString::fromLatin1(kDebugSelectionKey), value);
    Logger::log(QStringLiteral("[EpubV3][Debug] Selection overlay: ") + boolText(value));
}

} // namespace pagora
