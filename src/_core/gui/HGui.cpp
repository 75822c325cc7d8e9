#include "HGui.h"

#include "HModule.h"

#include <cstdlib>
#include <future>
#include <mutex>

// The toolkit's half, linked in (tests that drive the window in their own process), or the module
// that the build embeds into the program.
extern "C" {
__attribute__((weak)) HGui* taviroGui();
__attribute__((weak)) extern const unsigned char taviroGuiModule[];
__attribute__((weak)) extern const unsigned char taviroGuiModuleEnd[];
}

namespace {

HGui* loadModule() {
    void* entry = hmodule::load("gui", taviroGuiModule, taviroGuiModuleEnd, "taviroGui");
    return entry != nullptr ? reinterpret_cast<HGui* (*)()>(entry)() : nullptr;
}

HGui* load() {
    return taviroGui != nullptr ? taviroGui() : loadModule();
}

struct Loader {
    std::once_flag started;
    std::shared_future<HGui*> toolkit;
};

Loader& loader() {
    static Loader instance;
    return instance;
}

} // namespace

namespace hgui {

bool displayConfigured() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

void preload() {
    if (!displayConfigured())
        return;
    Loader& state = loader();
    std::call_once(state.started,
                   [&] { state.toolkit = std::async(std::launch::async, load).share(); });
}

HGui* instance() {
    if (!displayConfigured())
        return nullptr;
    Loader& state = loader();
    std::call_once(state.started, [&] {
        std::promise<HGui*> loaded;
        loaded.set_value(load());
        state.toolkit = loaded.get_future().share();
    });
    return state.toolkit.get();
}

} // namespace hgui
