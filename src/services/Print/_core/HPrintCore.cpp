/*
 * Loads the printing system once per process and turns its failures into request refusals.
 * `system` resolves the entry point on the first call. It prefers a linked-in `taviroPrint` and
 * otherwise loads the module image embedded in the program. `systemFor` refuses with 500 when that
 * leaves null. `refusedFor` maps each `HPrintStatus` outcome to an HTTP status, an error code and
 * the parameter at fault. A service gets the system through `systemFor`, calls it, and passes each
 * returned status to `refusedFor`, stopping as soon as that returns true.
 */
#include "services/Print/_core/HPrintCore.h"

#include "_core/_os/HModule.h"
#include "_core/service/HRequest.h"

#include <mutex>

// The module's half, linked in, or the module that the build embeds into the program.
extern "C" {
// Weak declarations resolve to null when nothing defines them, so `system` can test whether the
// entry point was linked in.
__attribute__((weak)) HPrintSystem* taviroPrint();
__attribute__((weak)) extern const unsigned char taviroPrintModule[];
__attribute__((weak)) extern const unsigned char taviroPrintModuleEnd[];
}

namespace hprint {

HPrintSystem* system() {
    static std::once_flag loaded;
    static HPrintSystem* instance = nullptr;
    // call_once runs the lookup only on the first call, even across threads; a failed load is not
    // retried, so later calls return null too.
    std::call_once(loaded, [] {
        if (taviroPrint != nullptr) {
            instance = taviroPrint();
            return;
        }
        void* entry =
            hmodule::load("print", taviroPrintModule, taviroPrintModuleEnd, "taviroPrint");
        // The returned address is cast to the entry point's signature and called once.
        if (entry != nullptr)
            instance = reinterpret_cast<HPrintSystem* (*)()>(entry)();
    });
    return instance;
}

HPrintSystem* systemFor(HRequest& request) {
    HPrintSystem* found = system();
    if (found == nullptr)
        request.refuse({.status = 500,
                        .code = "PRINT_UNAVAILABLE",
                        .reason = "the print module cannot be loaded"});
    return found;
}

bool refusedFor(HRequest& request, const HPrintStatus& status) {
    switch (status.outcome) {
    case HPrintOutcome::Done:
        return false;
    case HPrintOutcome::NoPrinter:
        request.refuse({.status = 404,
                        .code = "UNKNOWN_PRINTER",
                        .param = "printerName",
                        .reason = status.reason});
        return true;
    case HPrintOutcome::NoPaper:
        request.refuse({.status = 404,
                        .code = "UNKNOWN_PAPER",
                        .param = "paperName",
                        .reason = status.reason});
        return true;
    case HPrintOutcome::NoPaperSize:
        request.refuse(
            {.status = 404, .code = "UNKNOWN_PAPER", .param = "options", .reason = status.reason});
        return true;
    case HPrintOutcome::BadImage:
        request.refuse(
            {.status = 400, .code = "INVALID_IMAGE", .param = "data", .reason = status.reason});
        return true;
    // Failed shares the final 500 refusal with any outcome the cases do not list.
    case HPrintOutcome::Failed:
        break;
    }
    request.refuse({.status = 500, .code = "PRINT_ERROR", .reason = status.reason});
    return true;
}

} // namespace hprint
