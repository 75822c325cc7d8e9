#pragma once

#include "services/Print/_core/HPrintSystem.h"

class HRequest;

// What the print services share: the printing system and the refusals of its failures.
namespace hprint {

// The printing system; null after refusing 500 "PRINT_UNAVAILABLE" when it cannot be loaded.
HPrintSystem* systemFor(HRequest& request);
// False when the printing system did what it was asked. Else true after refusing: 404
// "UNKNOWN_PRINTER" naming "printerName", 404 "UNKNOWN_PAPER" naming "paperName" (or "options"
// for a custom size), 400 "INVALID_IMAGE" naming "data", or 500 "PRINT_ERROR" with the reason.
bool refusedFor(HRequest& request, const HPrintStatus& status);

} // namespace hprint
