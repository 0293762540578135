#pragma once

#include "models/assistant_message.h"

#include <QWidget>

namespace pagora {

class KitButton;

// The sheet in which the user approves or refuses one of the model's action tool calls: a title,
// the call described in Chinese with its function name under it, and the buttons "取消" and
// "确认执行", which close the sheet it is shown in with false and true. Chinese in both languages.
class ToolActionConfirmSheet : public QWidget {
    Q_OBJECT
public:
    explicit ToolActionConfirmSheet(const LlmToolCall &call, QWidget *parent = nullptr);

    // The call in words. Always succeeds: an argument of an unexpected kind is written as its JSON
    // text, a missing one as nothing.
    static QString humanReadableDescription(const LlmToolCall &call);

    KitButton *cancelButton() const { return _cancel; }
    KitButton *confirmButton() const { return _confirm; }

private:
    KitButton *_cancel;
    KitButton *_confirm;
};

} // namespace pagora
