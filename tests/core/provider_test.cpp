/*
 * Checks that a container creates provided objects on first read, keeps them and destroys them in
 * reverse, and that a notifier stays silent for an equal state. Named objects log their
 * destruction in a shared list, which the test clears before use.
 */
#include "core/notifier.h"
#include "core/provider.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

using namespace pagora;

namespace {

std::vector<QString> destroyed;

struct Named {
    explicit Named(QString n) : name(std::move(n)) {}
    ~Named() { destroyed.push_back(name); }
    QString name;
};

const Provider<Named> firstProvider{[](ProviderContainer &) { return std::make_shared<Named>("first"); }};
// Reading firstProvider inside the factory finishes "first" before "second", which fixes the order
// of destruction.
const Provider<Named> secondProvider{[](ProviderContainer &c) {
    return std::make_shared<Named>("second after " + c.read(firstProvider).name);
}};
const Provider<Named> loopProvider{[](ProviderContainer &c) -> std::shared_ptr<Named> {
    c.read(loopProvider);
    return nullptr;
}};

struct Counter {
    int value = 0;
    bool operator==(const Counter &) const = default;
};

} // namespace

TEST(ProviderTest, CreatesOnceOverridesAndDestroysInReverseOrder) {
    destroyed.clear();
    {
        ProviderContainer container;
        Named &second = container.read(secondProvider);
        EXPECT_EQ(second.name, "second after first");
        // Compares addresses, since a newly made object would carry the same name.
        EXPECT_EQ(&container.read(secondProvider), &second);
        EXPECT_THROW(container.read(loopProvider), std::logic_error);
    }
    EXPECT_EQ(destroyed, (std::vector<QString>{"second after first", "first"}));

    ProviderContainer overridden;
    // Set before the first read, so the unchanged factory of secondProvider picks up the fake.
    overridden.override(firstProvider, std::make_shared<Named>("fake"));
    EXPECT_EQ(overridden.read(secondProvider).name, "second after fake");
}

TEST(NotifierTest, SignalsOnlyWhenTheStateChanges) {
    Notifier<Counter> notifier;
    QSignalSpy spy(&notifier, &NotifierSignals::changed);
    // Equal to the default state, so no signal.
    notifier.setState(Counter{0});
    EXPECT_EQ(spy.count(), 0);
    notifier.setState(Counter{2});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(notifier.state().value, 2);
}
