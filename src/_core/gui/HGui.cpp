#include "_core/gui/HGui.h"

#include "_core/_helpers/HLogs.h"
#include "_core/_os/HModule.h"

#include <cstdlib>
#include <filesystem>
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

bool hasSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// GSettings' usual back end, dconf, writes through the session bus and warns at each write
// without one (a container, CI, ssh), as every file chooser writes: without a bus the settings
// live in memory for the run. Runs before the toolkit loads and before other threads read the
// environment.
void chooseSettingsBackend() {
    const char* chosen = std::getenv("GSETTINGS_BACKEND");
    if ((chosen != nullptr && *chosen != '\0') || hasSessionBus())
        return;
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    HLOG_INFO("HGui::settings::no session bus: the toolkit's settings are kept in memory");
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
    std::call_once(state.started, [&] {
        chooseSettingsBackend();
        state.toolkit = std::async(std::launch::async, load).share();
    });
}

HGui* instance() {
    if (!displayConfigured())
        return nullptr;
    Loader& state = loader();
    std::call_once(state.started, [&] {
        chooseSettingsBackend();
        std::promise<HGui*> loaded;
        loaded.set_value(load());
        state.toolkit = loaded.get_future().share();
    });
    return state.toolkit.get();
}

} // namespace hgui
