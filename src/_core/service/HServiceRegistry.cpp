/*
 * Collects the descriptors that static `HServiceRegistration` objects add to a list. On the first
 * call to `registered`, the list is sorted by name once, and the program aborts if two descriptors
 * share a name. `find` does a binary search on that sorted list. Every registration must happen
 * before the first call to `registered`: a descriptor added later would break the order that
 * `find` depends on.
 */
#include "_core/service/HServiceRegistry.h"

#include "_core/service/HRequestTable.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace {

// A function's static, so that it exists before the first registrar runs, whatever the order in
// which files initialise theirs.
std::vector<const HServiceDescriptor*>& descriptors() {
    static std::vector<const HServiceDescriptor*> list;
    return list;
}

} // namespace

HServiceRegistration::HServiceRegistration(const HServiceDescriptor& descriptor) {
    // Only the address is kept, so the descriptor must outlive every lookup.
    descriptors().push_back(&descriptor);
}

std::span<const HServiceDescriptor* const> hservice::registered() {
    static std::once_flag sorted;
    // `call_once` sorts and checks exactly once, even when several threads make the first call
    // together.
    std::call_once(sorted, [] {
        auto& list = descriptors();
        std::sort(list.begin(), list.end(),
                  [](const auto* left, const auto* right) { return left->name < right->name; });
        // After sorting, equal names sit next to each other, so `adjacent_find` finds any
        // duplicate.
        const auto twice =
            std::adjacent_find(list.begin(), list.end(), [](const auto* left, const auto* right) {
                return left->name == right->name;
            });
        if (twice != list.end()) {
            std::cerr << "Two services are registered as \"" << (*twice)->name
                      << "\": each service's name must be its own.\n";
            std::abort();
        }
    });
    return descriptors();
}

const HServiceDescriptor* hservice::find(std::string_view name) {
    const auto list = registered();
    // Returns the first descriptor whose name is not less than the key. For the key "b" among "a"
    // and "c" this is "c", and the equality check below then gives null.
    const auto found =
        std::lower_bound(list.begin(), list.end(), name,
                         [](const HServiceDescriptor* descriptor, std::string_view key) {
                             return descriptor->name < key;
                         });
    return found != list.end() && (*found)->name == name ? *found : nullptr;
}
