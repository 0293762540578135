#pragma once

#include "core/app_exception.h"
#include "core/json.h"
#include "models/assistant_message.h"

#include <QString>
#include <memory>

namespace pagora {

class BookTextSource;
class DataRepository;

// What a tool call answers: the JSON text sent back to the model.
struct ToolResult {
    QString content;
};

// An action tool reached the executor; the tool loop handles those itself.
class MippoToolExecutorException : public AppException {
public:
    using AppException::AppException;
};

// Runs the query tools of the tool registry against the library. Failures never escape a query: they
// become {"error": "查询失败: " + the error's text}, so the model can react. Reads only.
class MippoToolExecutor {
public:
    MippoToolExecutor(DataRepository &repository, BookTextSource &bookTexts);

    // Unknown name: {"error": "工具不存在: " + name}. Throws MippoToolExecutorException for an action
    // tool.
    ToolResult execute(const LlmToolCall &call);

private:
    Json _dispatch(const QString &name, const Json &arguments);
    Json _getLibraryBooks();
    Json _getNotesForBook(const Json &arguments);
    Json _getRecentNotes(const Json &arguments);
    Json _getReadingProgress(const Json &arguments);
    Json _getUserMemory();
    Json _searchBookContent(const Json &arguments);

    DataRepository &_repository;
    BookTextSource &_bookTexts;
};

} // namespace pagora
