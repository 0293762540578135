#pragma once

#include "core/notifier.h"
#include "core/provider.h"

namespace pagora {

// Whether the shelf's document import runs (its progress overlay shows). The shelf's import flow
// reports it; a restore started from another screen waits until it is false.
class ShelfImportActivity : public Notifier<bool> {
public:
    ShelfImportActivity() : Notifier<bool>(false) {}
};

inline const Provider<ShelfImportActivity> shelfImportActivityProvider{
    [](ProviderContainer &) { return std::make_shared<ShelfImportActivity>(); }};

} // namespace pagora
