#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

namespace pagora {

// The key-value preferences store. Values keep their kind: a key written as an int reads back as an
// int and as nothing through the other getters.
class Preferences {
public:
    virtual ~Preferences() = default;

    std::optional<QString> getString(const QString &key) const;
    std::optional<int64_t> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    void setString(const QString &key, const QString &value) { write(key, value); }
    void setInt(const QString &key, int64_t value) { write(key, QVariant::fromValue<qlonglong>(value)); }
    void setDouble(const QString &key, double value) { write(key, value); }
    void setBool(const QString &key, bool value) { write(key, value); }
    void setStringList(const QString &key, const QStringList &value) { write(key, value); }

    virtual bool containsKey(const QString &key) const = 0;
    virtual void remove(const QString &key) = 0;

protected:
    virtual QVariant read(const QString &key) const = 0;
    virtual void write(const QString &key, const QVariant &value) = 0;
};

// Preferences in an INI file in the application's config directory.
class SettingsPreferences final : public Preferences {
public:
    // The file "<config>/pagora/preferences.ini" (XDG_CONFIG_HOME honoured) unless a path is given.
    explicit SettingsPreferences(const QString &filePath = {});
    ~SettingsPreferences() override;

    bool containsKey(const QString &key) const override;
    void remove(const QString &key) override;

protected:
    QVariant read(const QString &key) const override;
    void write(const QString &key, const QVariant &value) override;

private:
    std::unique_ptr<QSettings> _settings;
};

// Preferences in memory, for tests.
class MemoryPreferences final : public Preferences {
public:
    bool containsKey(const QString &key) const override { return _values.contains(key); }
    void remove(const QString &key) override { _values.remove(key); }

protected:
    QVariant read(const QString &key) const override { return _values.value(key); }
    void write(const QString &key, const QVariant &value) override { _values.insert(key, value); }

private:
    QHash<QString, QVariant> _values;
};

} // namespace pagora
