#pragma once

#include "epub_v3/layout/layout_page.h"
#include "models/book.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <vector>

class QWidget;

namespace pagora {

class ProviderContainer;

// What the image sheet's "问小渡这张图片" does: sends the assistant a question carrying the image as a
// data URI, its description and place, and for a page of an image book the text OCR found on it;
// then opens the chat over the reader and completes when the chat is closed. The reply is not
// awaited; a failure of the question (also after the chat opened) shows in a snack bar over the
// screen on top. Without a registered assistant it does nothing.
QCoro::Task<> askMippoAboutImage(QWidget *reader, ProviderContainer &container, Book book,
                                 std::shared_ptr<const std::vector<epub::LayoutPage>> pages, QByteArray bytes,
                                 bool isSvg, QString src, QString alt);

} // namespace pagora
