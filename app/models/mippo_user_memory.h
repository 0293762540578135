#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace pagora {

// The assistant's memory of the user's reading and learning habits.
struct MippoUserMemory {
    int64_t version = 1;
    QString learningFocusSummary;
    QStringList subjectPreferences;
    QStringList difficultyPatterns;
    QStringList explanationPreferences;
    std::vector<int64_t> activeBookIds;
    QStringList activeBookTitles;
    QStringList recentTopicKeywords;
    QStringList recentQuestionSamples;
    QStringList recentNoteSamples;
    QStringList recentBookSamples;
    // 0 to 1.
    double confidence = 0.0;
    DateTime updatedAt = DateTime::now();

    // The stored form (lower camel case keys; the time in its own zone).
    Json toJson() const;
    // The form sent to the backend (snake case keys, the time in UTC, no samples).
    Json toApiJson() const;
    // Reads either form; a lower camel case key that is present and not null wins over its snake
    // case twin. Throws JsonTypeError for a value of the wrong kind.
    static MippoUserMemory fromJson(const Json &object);

    bool operator==(const MippoUserMemory &) const = default;
};

} // namespace pagora
