#pragma once

#include <span>
#include <string_view>

struct HServiceDescriptor;

// Registers a service where it is written: its .cpp ends its tables with
//     const HServiceRegistration registration{descriptor};
// at namespace scope. The descriptor must have static storage.
class HServiceRegistration {
public:
    explicit HServiceRegistration(const HServiceDescriptor& descriptor);
};

namespace hservice {

// Every registered service, by name. Only after main has started: registration happens while
// statics are initialised. Two services of one name end the program with a message.
std::span<const HServiceDescriptor* const> registered();
// The registered service of that name, or null.
const HServiceDescriptor* find(std::string_view name);

} // namespace hservice
