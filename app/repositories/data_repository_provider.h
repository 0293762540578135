#pragma once

#include "core/provider.h"
#include "repositories/data_repository.h"
#include "repositories/local_data_repository.h"

#include <memory>

namespace pagora {

// The process's one data store. Its first read opens the library database.
inline const Provider<DataRepository> dataRepositoryProvider{
    [](ProviderContainer &) -> std::shared_ptr<DataRepository> {
        return std::make_shared<LocalDataRepository>();
    }};

} // namespace pagora
