#pragma once

#include "screens/readers/v3/reader_chrome.h"

namespace pagora {

class IconButton;

// The bar of the active search hit, under the top capsule: 「query」, "i / n", and previous, next and
// close.
class ReaderSearchCapsule : public ReaderFloatingCapsule {
    Q_OBJECT
public:
    explicit ReaderSearchCapsule(QWidget *parent = nullptr);

    // `position`: the active hit's number from 1.
    void setContent(const QString &query, int position, int count);
    QString queryText() const;
    QString countText() const;
    IconButton *previousButton() const { return _previous; }
    IconButton *nextButton() const { return _next; }
    IconButton *closeButton() const { return _close; }
    void retranslate();

    QSize sizeHint() const override;

signals:
    void previousRequested();
    void nextRequested();
    void closeRequested();

private:
    QWidget *_query;
    QWidget *_count;
    IconButton *_previous;
    IconButton *_next;
    IconButton *_close;
};

} // namespace pagora
