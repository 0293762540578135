#pragma once

class QWidget;

namespace pagora {

class ProviderContainer;

// With PAGORA_REVIEW_CHAT set, once the conversation has loaded: "markdown" adds a question and a
// Markdown reply with suggested actions, "sheet" also asks about a tool call, "error" asks a question
// that nothing configured can answer, "model" asks it of a model service at PAGORA_REVIEW_MODEL_URL
// configured first ("empty" leaves the opening message).
void showReviewChat(QWidget *root, ProviderContainer &container);

} // namespace pagora
