#pragma once

// What the toolkit's half of the host shares between its files.

class HGuiStartup;

namespace hgtk {

// Handles pending events while the main loop does not run.
void pumpEvents();
// The splash, the report and the smoke test.
HGuiStartup& startup();

} // namespace hgtk
