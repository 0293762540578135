#pragma once

#include <QObject>

// Knows whether the reader has an active text selection and clears it from outside (after a selection
// action). Selection areas connect to clearSelectionRequested and clear their selection when it is
// emitted; one controller serves a screen. UI thread only.
namespace pagora::epub {

class SelectionHostController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool hasActiveSelection() const { return _hasActiveSelection; }
    // Emits hasActiveSelectionChanged only when the value changes.
    void setHasActiveSelection(bool value);

    // With an active selection and at least one area connected to clearSelectionRequested: emits it
    // (areas are asked in the order they connected), drops the flag and answers true. Otherwise answers
    // false and changes nothing.
    bool clearSelectionIfActive();

signals:
    void hasActiveSelectionChanged(bool hasActiveSelection);
    // Every connected area clears its selection.
    void clearSelectionRequested();

private:
    bool _hasActiveSelection = false;
};

} // namespace pagora::epub
