/*
 * Builds the JSON body of a feedback report and reads the backend's answer to it.
 * FeedbackIssueDraft::toJson writes its own fields and calls FeedbackAttachmentDraft::toJson for
 * each attachment; FeedbackSubmitResult::fromJson goes the other way.
 */
#include "models/feedback_issue.h"

namespace pagora {

FeedbackAttachmentDraft FeedbackAttachmentDraft::log(const QString &fileName, const QString &maskedContent) {
    // The initialisers follow the struct's field order, and three of them are strings, so
    // reordering those fields would mix them up without a compile error. The size counts UTF-8
    // bytes, not characters: "né" has length 2 but gives 3.
    return {QStringLiteral("log"), fileName, maskedContent, int64_t(maskedContent.toUtf8().size())};
}

Json FeedbackAttachmentDraft::toJson() const {
    Json json = Json::object();
    json["type"] = json::str(type);
    json["file_name"] = json::str(fileName);
    json["content"] = json::str(content);
    json["size_bytes"] = sizeBytes;
    return json;
}

Json FeedbackIssueDraft::toJson() const {
    Json json = Json::object();
    json["category"] = json::str(category);
    json["description"] = json::str(description);
    json["contact"] = contact.isEmpty() ? Json(nullptr) : json::str(contact);
    json["page_context"] = json::str(pageContext);
    json["reader_context"] = json::optionalText(readerContext);
    json["book_id"] = json::optionalInt(bookId);
    json["book_title"] = json::optionalText(bookTitle);
    json["book_format"] = json::optionalText(bookFormat);
    json["app_version"] = json::str(appVersion);
    json["build_number"] = json::str(buildNumber);
    json["platform"] = json::str(platform);
    json["device_model"] = json::str(deviceModel);
    json["os_version"] = json::str(osVersion);
    // Written as set, not derived from the attachments, so the two agree only if the caller fills
    // both accordingly.
    json["include_logs"] = includeLogs;
    json["anonymous_id"] = json::str(anonymousId);
    Json list = Json::array();
    for (const FeedbackAttachmentDraft &attachment : attachments) {
        list.push_back(attachment.toJson());
    }
    json["attachments"] = list;
    return json;
}

FeedbackSubmitResult FeedbackSubmitResult::fromJson(const Json &json) {
    json::expectObject(json, "answer");
    FeedbackSubmitResult result;
    result.issueId = json::readTruncatedInt(json, "issue_id");
    result.issueNumber = json::readString(json, "issue_number");
    result.status = json::readOptionalString(json, "status");
    const auto created = json.find("created_at");
    // The kind is checked before the text is read, so a null, a number or an unparsable text
    // leaves createdAt empty instead of failing the whole answer.
    if (created != json.end() && created->is_string() && !created->get<std::string>().empty()) {
        result.createdAt = DateTime::tryParse(json::toQString(*created));
    }
    return result;
}

} // namespace pagora
