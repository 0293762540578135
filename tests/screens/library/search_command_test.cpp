#include "core/provider.h"
#include "providers/search_command_provider.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

using namespace pagora;

namespace {

// Runs what was scheduled for after the current event.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(SearchCommands, EachCommandAppliedOnceAndTheLastOfABurstOnly) {
    ProviderContainer container;
    SearchCommandNotifier &library = container.read(librarySearchCommandProvider);
    EXPECT_EQ(library.state(), (SearchCommand{QString(), 0}));
    QStringList applied;
    SearchCommandWatcher watcher(library, [&](const QString &q) { applied << q; });
    settle();
    EXPECT_TRUE(applied.isEmpty()); // the initial command is never applied

    library.issue(QStringLiteral("dune"));
    library.issue(QStringLiteral("dune"));
    EXPECT_TRUE(applied.isEmpty()); // not before the current event is over
    settle();
    EXPECT_EQ(applied, QStringList({"dune"}));
    library.issue(QStringLiteral("dune")); // the same query again is a new command
    settle();
    library.issue(QStringLiteral("a"));
    library.issue(QStringLiteral(" b "));
    library.issue(QString());
    settle();
    EXPECT_EQ(applied, QStringList({"dune", "dune", ""}));
    EXPECT_EQ(library.state().sequence, 6);
    EXPECT_EQ(watcher.lastSequence(), 6);
}

TEST(SearchCommands, ChannelsAreIndependentAndALateScreenTakesTheLastCommand) {
    ProviderContainer container;
    SearchCommandNotifier &library = container.read(librarySearchCommandProvider);
    SearchCommandNotifier &notes = container.read(notesSearchCommandProvider);
    library.issue(QStringLiteral(" keep spaces "));
    QStringList shelf;
    auto watcher = std::make_unique<SearchCommandWatcher>(library, [&](const QString &q) { shelf << q; });
    notes.issue(QStringLiteral("notes only"));
    settle();
    EXPECT_EQ(shelf, QStringList({" keep spaces "}));
    EXPECT_EQ(notes.state().sequence, 1);

    // A screen gone before the step runs drops the command.
    library.issue(QStringLiteral("late"));
    watcher.reset();
    settle();
    EXPECT_EQ(shelf, QStringList({" keep spaces "}));
}
