#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace pagora {

class ProviderContainer;

// Names one holder of the container and how to make it. Declared as a global constant:
//   inline const Provider<LocalDataRepository> dataRepositoryProvider{[](ProviderContainer &) {...}};
template <class T> class Provider {
public:
    using Factory = std::function<std::shared_ptr<T>(ProviderContainer &)>;

    explicit Provider(Factory factory) : _factory(std::move(factory)) {}
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;

    const Factory &factory() const { return _factory; }

private:
    Factory _factory;
};

// Creates each holder on first read, keeps it for the container's life and destroys the holders in
// the reverse order of their creation.
class ProviderContainer {
public:
    ProviderContainer() = default;
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    ~ProviderContainer() {
        while (!_holders.empty()) {
            _holders.pop_back();
        }
    }

    template <class T> T &read(const Provider<T> &provider) {
        const void *key = &provider;
        if (auto it = _index.find(key); it != _index.end()) {
            return *static_cast<T *>(_holders[it->second].value.get());
        }
        if (_creating.count(key)) {
            throw std::logic_error("provider depends on itself");
        }
        _creating[key] = true;
        std::shared_ptr<T> value;
        try {
            auto override = _overrides.find(key);
            value = override != _overrides.end()
                        ? std::static_pointer_cast<T>(override->second(*this))
                        : provider.factory()(*this);
        } catch (...) {
            _creating.erase(key);
            throw;
        }
        _creating.erase(key);
        _index[key] = _holders.size();
        _holders.push_back({key, value});
        return *value;
    }

    // Whether the holder exists already (reading creates it).
    template <class T> bool exists(const Provider<T> &provider) const { return _index.count(&provider) > 0; }

    // Replaces what a provider gives in this container; call before the first read.
    template <class T> void override(const Provider<T> &provider, std::shared_ptr<T> value) {
        _overrides[&provider] = [value](ProviderContainer &) { return std::shared_ptr<void>(value); };
    }

    template <class T> void override(const Provider<T> &provider, typename Provider<T>::Factory factory) {
        _overrides[&provider] = [factory](ProviderContainer &c) { return std::shared_ptr<void>(factory(c)); };
    }

private:
    struct Holder {
        const void *key;
        std::shared_ptr<void> value;
    };
    std::vector<Holder> _holders;
    std::unordered_map<const void *, size_t> _index;
    std::unordered_map<const void *, bool> _creating;
    std::unordered_map<const void *, std::function<std::shared_ptr<void>(ProviderContainer &)>> _overrides;
};

} // namespace pagora
