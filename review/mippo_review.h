#pragma once

class QWidget;

namespace pagora {

class ProviderContainer;

// For review screenshots (scripts/screenshot.sh). PAGORA_REVIEW_MODELS opens the model settings page:
// "empty" as stored, "profiles" with two sample profiles, "editor-new" and "editor-edit" with the
// editor open, "test" with a connection test of the first profile against PAGORA_REVIEW_MODEL_URL.
// PAGORA_REVIEW_MIPPO opens an assistant sheet over a sample memory: "info", "info-empty",
// "persona", "memory", "memory-empty".
void showReviewMippo(QWidget *root, ProviderContainer &container);

} // namespace pagora
