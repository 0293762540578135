/*
 * Keeps the kind of each preference through an INI file. The typed getters ask the subclass's
 * read() for a QVariant and answer only when its type is the wanted one. SettingsPreferences runs
 * encode() before it stores and decode() after it loads, so the tags in both must match, also for
 * files written earlier.
 */
#include "core/preferences.h"

#include "core/paths.h"

#include <QSettings>
#include <QStandardPaths>

namespace pagora {
namespace {

// The INI format loses kinds (everything reads back as text), so each value is stored with a tag.
QVariant encode(const QVariant &value) {
    // The tag comes first, then the value: true becomes "b", "1" and 42 becomes "i", "42". Kinds
    // not listed are stored as text and read back as strings.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QStringList{QStringLiteral("b"), value.toBool() ? QStringLiteral("1") : QStringLiteral("0")};
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QStringList{QStringLiteral("i"), QString::number(value.toLongLong())};
    case QMetaType::Double:
        // 17 significant digits are enough to bring a double back exactly.
        return QStringList{QStringLiteral("d"), QString::number(value.toDouble(), 'g', 17)};
    case QMetaType::QStringList:
        return QStringList{QStringLiteral("l")} + value.toStringList();
    default:
        return QStringList{QStringLiteral("s"), value.toString()};
    }
}

QVariant decode(const QVariant &stored) {
    // A list of one item comes back from the file as a plain string; toStringList turns it into a
    // list again. A missing key gives an empty list, and the invalid value returned for it matches
    // no getter.
    const QStringList parts = stored.toStringList();
    if (parts.isEmpty()) {
        return {};
    }
    const QString tag = parts.first();
    const QString text = parts.value(1);
    if (tag == QLatin1String("b")) {
        return text == QLatin1String("1");
    }
    if (tag == QLatin1String("i")) {
        return QVariant::fromValue<qlonglong>(text.toLongLong());
    }
    if (tag == QLatin1String("d")) {
        return text.toDouble();
    }
    if (tag == QLatin1String("l")) {
        // An empty list was stored as the tag alone, so it reads back as an empty list and not as
        // absent.
        return parts.mid(1);
    }
    return text;
}

} // namespace

std::optional<QString> Preferences::getString(const QString &key) const {
    const QVariant v = read(key);
    // Compares the type instead of converting, or a stored 42 would read as "42".
    if (v.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<int64_t> Preferences::getInt(const QString &key) const {
    const QVariant v = read(key);
    // decode() yields LongLong; Int is accepted for subclasses whose read() returns it.
    if (v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int) {
        return std::nullopt;
    }
    return v.toLongLong();
}

std::optional<double> Preferences::getDouble(const QString &key) const {
    const QVariant v = read(key);
    if (v.typeId() != QMetaType::Double) {
        return std::nullopt;
    }
    return v.toDouble();
}

std::optional<bool> Preferences::getBool(const QString &key) const {
    const QVariant v = read(key);
    if (v.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const {
    const QVariant v = read(key);
    if (v.typeId() != QMetaType::QStringList) {
        return std::nullopt;
    }
    return v.toStringList();
}

SettingsPreferences::SettingsPreferences(const QString &filePath) {
    QString path = filePath;
    if (path.isEmpty()) {
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/pagora/preferences.ini");
    }
    // The file holds the user's own details: only its owner may read it.
    ensurePrivateFile(path);
    // Opened only after the file exists with its restricted mode.
    _settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the full
// type to delete it.
SettingsPreferences::~SettingsPreferences() = default;

bool SettingsPreferences::containsKey(const QString &key) const { return _settings->contains(key); }

void SettingsPreferences::remove(const QString &key) {
    _settings->remove(key);
    _settings->sync();
}

QVariant SettingsPreferences::read(const QString &key) const { return decode(_settings->value(key)); }

void SettingsPreferences::write(const QString &key, const QVariant &value) {
    _settings->setValue(key, encode(value));
    // Writes the change out now instead of leaving it to a later automatic sync.
    _settings->sync();
}

} // namespace pagora
