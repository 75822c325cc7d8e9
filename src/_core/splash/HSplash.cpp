/*
 * Shows an image as a splash window through the GUI's startup helper and removes it on `close` or
 * on destruction. `show` does nothing when a splash is already up, when the image does not exist,
 * or when the GUI cannot open. `window` stays null when the helper returns null.
 */
#include "_core/splash/HSplash.h"

#include "_core/fileSystem/_core/HFile.h"
#include "_core/gui/HGui.h"
#include "_core/gui/HGuiStartup.h"

HSplashWindow::HSplashWindow() = default;

HSplashWindow::~HSplashWindow() {
    close();
}

void HSplashWindow::show(const HFile& image) {
    if (window != nullptr || !image.exists())
        return;
    HGui* gui = hgui::instance();
    if (gui != nullptr && gui->open())
        window = gui->startup().showSplash(image.data(), static_cast<std::size_t>(image.size()));
}

void HSplashWindow::close() {
    if (window == nullptr)
        return;
    hgui::instance()->startup().closeSplash(window);
    window = nullptr;
}
