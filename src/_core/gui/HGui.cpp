#include "HGui.h"

#include "HLogs.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The embedded module, opened from an anonymous file in memory: the program stays one file and
// leaves none behind.
HGui* loadModule() {
    if (taviroGuiModule == nullptr || taviroGuiModuleEnd == nullptr) {
        HLOG_ERROR("hgui::load::NO MODULE");
        return nullptr;
    }
    const int fd = memfd_create("taviro-gui", MFD_CLOEXEC);
    if (fd < 0) {
        HLOG_ERROR("hgui::load::memfd_create:", std::strerror(errno));
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(taviroGuiModuleEnd - taviroGuiModule);
    void* module = nullptr;
    if (writeAll(fd, taviroGuiModule, size))
        module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_LAZY | RTLD_LOCAL);
    else
        HLOG_ERROR("hgui::load::write:", std::strerror(errno));
    // The mapping keeps the module; the descriptor is not needed any more.
    ::close(fd);
    if (module == nullptr) {
        const char* reason = dlerror();
        HLOG_ERROR("hgui::load::", reason != nullptr ? reason : "");
        return nullptr;
    }
    const auto entry = reinterpret_cast<HGui* (*)()>(dlsym(module, "taviroGui"));
    if (entry == nullptr) {
        HLOG_ERROR("hgui::load::NO ENTRY");
        return nullptr;
    }
    return entry();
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
