#pragma once

#include "core/date_time.h"
#include "core/json.h"

#include <QString>
#include <optional>
#include <vector>

namespace pagora {

// One attached text of a report: always a masked log.
struct FeedbackAttachmentDraft {
    QString type = QStringLiteral("log");
    QString fileName;
    QString content;
    // The content's length in UTF-8 bytes.
    int64_t sizeBytes = 0;

    static FeedbackAttachmentDraft log(const QString &fileName, const QString &maskedContent);
    Json toJson() const;
    bool operator==(const FeedbackAttachmentDraft &) const = default;
};

// One report as sent; its JSON always has all sixteen keys, in this order.
struct FeedbackIssueDraft {
    QString category;
    QString description;
    // Sent as null when empty.
    QString contact;
    QString pageContext;
    std::optional<QString> readerContext;
    std::optional<int64_t> bookId;
    std::optional<QString> bookTitle;
    std::optional<QString> bookFormat;
    QString appVersion;
    QString buildNumber;
    QString platform;
    QString deviceModel;
    QString osVersion;
    bool includeLogs = false;
    QString anonymousId;
    std::vector<FeedbackAttachmentDraft> attachments;

    Json toJson() const;
};

// What every report says about the app and the machine.
struct FeedbackEnvironmentSnapshot {
    QString appVersion;
    QString buildNumber;
    QString platform;
    QString deviceModel;
    QString osVersion;
    QString anonymousId;

    bool operator==(const FeedbackEnvironmentSnapshot &) const = default;
};

// The masked logs a report can carry, as the screen shows them.
struct FeedbackLogPreview {
    // This launch's lines first, then the newest log file.
    std::vector<FeedbackAttachmentDraft> attachments;
    // Their sizes in UTF-8 bytes.
    int64_t totalBytes = 0;
};

// The backend's answer to a report.
struct FeedbackSubmitResult {
    std::optional<int64_t> issueId;
    QString issueNumber;
    std::optional<QString> status;
    std::optional<DateTime> createdAt;

    // Strict about kinds, except "created_at", which is none unless it parses.
    static FeedbackSubmitResult fromJson(const Json &json);
};

} // namespace pagora
