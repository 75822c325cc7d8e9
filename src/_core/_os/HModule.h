#pragma once

#include <string>

// Modules that the build embeds into the program (an `.incbin` between two symbols) and that the
// host opens only when it needs them, so that their libraries cost nothing to a run that does not.
namespace hmodule {

// Writes the module's bytes [begin, end) into an anonymous file in memory ("taviro-<name>"), opens
// it and answers the address of `entrySymbol`. The program stays one file and leaves none behind;
// the module stays loaded for the rest of the run. Null when any step fails, logged as
// "h<name>::load::<reason>"; a missing module (null bounds) as "h<name>::load::NO MODULE".
void* load(const std::string& name, const unsigned char* begin, const unsigned char* end,
           const char* entrySymbol);

} // namespace hmodule
