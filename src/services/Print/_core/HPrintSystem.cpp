#include "HPrintSystem.h"

#include "HModule.h"

#include <mutex>

// The module's half, linked in, or the module that the build embeds into the program.
extern "C" {
__attribute__((weak)) HPrintSystem* taviroPrint();
__attribute__((weak)) extern const unsigned char taviroPrintModule[];
__attribute__((weak)) extern const unsigned char taviroPrintModuleEnd[];
}

namespace hprint {

HPrintSystem* system() {
    static std::once_flag loaded;
    static HPrintSystem* instance = nullptr;
    std::call_once(loaded, [] {
        if (taviroPrint != nullptr) {
            instance = taviroPrint();
            return;
        }
        void* entry =
            hmodule::load("print", taviroPrintModule, taviroPrintModuleEnd, "taviroPrint");
        if (entry != nullptr)
            instance = reinterpret_cast<HPrintSystem* (*)()>(entry)();
    });
    return instance;
}

} // namespace hprint
