// The slot of a service that tests replace: the service installed (not
// owned), else a default made on first use.
#pragma once

#include <utility>

namespace ost {

template <class Service, class Default>
class ReplaceableService {
public:
    Service& get() { return current_ ? *current_ : static_cast<Service&>(default_service()); }

    // Installs a service and returns the one it replaces; null restores the
    // default.
    Service* replace(Service* service) { return std::exchange(current_, service); }

private:
    static Default& default_service() {
        static Default service;
        return service;
    }

    Service* current_ = nullptr;
};

}  // namespace ost
