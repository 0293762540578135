#pragma once

#include "core/date_time.h"
#include "models/mippo_user_memory.h"
#include "assistant/mippo_persona.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

namespace pagora {

class ListEntry;
class KitButton;
class ProviderContainer;
class TextLabel;

// What the assistant knows and plays: its logo and name, the current persona, the memory's summary,
// and three entries (persona, model settings, memory details). An entry closes the sheet with its
// name ("persona", "model", "memory"); the caller goes on from there. The header follows the persona.
class MippoInfoSheet : public QWidget {
    Q_OBJECT
public:
    MippoInfoSheet(const MippoUserMemory &memory, MippoPersonaNotifier &personas, QWidget *parent = nullptr);

    // The persona's name in the header.
    QString personaName() const;
    // The summary, or the "no memory" text.
    QString memoryText() const;
    QList<ListEntry *> entries() const { return _entries; }

private:
    void _showPersona();

    MippoPersonaNotifier &_personas;
    TextLabel *_persona;
    TextLabel *_memory;
    QList<ListEntry *> _entries;
};

// The persona chooser: one entry per persona of the catalogue, the current one checked; a tap closes
// the sheet with that persona's id.
class MippoPersonaSheet : public QWidget {
    Q_OBJECT
public:
    MippoPersonaSheet(const QString &currentId, QWidget *parent = nullptr);

    QList<ListEntry *> entries() const { return _entries; }
    // The icon shown for a persona.
    static QString _personaIcon(const QString &id);

private:
    QList<ListEntry *> _entries;
};

// The memory in full: summary, recent topics (six at most), common difficulties (three at most) and
// when it was last updated, or the empty text when there is no summary; and the clear button, which
// asks first and closes the sheet with "clear" when confirmed.
class MemoryDetailSheet : public QWidget {
    Q_OBJECT
public:
    explicit MemoryDetailSheet(const MippoUserMemory &memory, QWidget *parent = nullptr);

    // "2025-03-07 09:05", in local time.
    static QString _formatDate(const DateTime &time);

    KitButton *clearButton() const { return _clear; }
    // The texts shown below the header, in order (topics as chips, difficulties as lines).
    QStringList topicChips() const { return _topics; }
    QStringList difficultyLines() const { return _difficulties; }
    // The empty text when shown, else an empty text.
    QString emptyText() const { return _empty; }
    QString updatedLine() const { return _updated; }

    QCoro::Task<> _confirmClear();

private:
    KitButton *_clear;
    QStringList _topics;
    QStringList _difficulties;
    QString _empty;
    QString _updated;
};

// The three sheets as the chat screen opens them. Each task ends when its sheet has closed and what
// follows its answer has run; nothing opens while the conversation has no value.
namespace MippoInfoSheets {

QCoro::Task<> _showInfoSheet(QWidget *screen, ProviderContainer &container);
QCoro::Task<> _showPersonaSheet(QWidget *screen, ProviderContainer &container);
QCoro::Task<> _showMemoryDetailSheet(QWidget *screen, ProviderContainer &container);

} // namespace MippoInfoSheets

} // namespace pagora
