#pragma once

// The splash window, for the toolkit's half of the host.

#include <cstddef>

namespace hgtk {

// A borderless window with the image, drawn at once; null when the image cannot be read.
void* showSplash(const unsigned char* image, std::size_t size);
void closeSplash(void* splash);
// Handles pending events while the main loop does not run.
void pumpEvents();

} // namespace hgtk
