#pragma once

#include <cstddef>
#include <string>

// What the toolkit shows before and besides the window, on the main thread once the display is
// open.
class HGuiStartup {
public:
    // A borderless window with the image (PNG, JPEG, ...), drawn before it returns; null when the
    // image cannot be read.
    virtual void* showSplash(const unsigned char* image, std::size_t size) = 0;
    virtual void closeSplash(void* splash) = 0;
    // A modal report with one "OK" button; returns once it is dismissed.
    virtual void showReport(const std::string& title, const std::string& body) = 0;
    // The smoke-test window of `--test --webView`; returns when it is closed.
    virtual void smokeTest() = 0;

protected:
    ~HGuiStartup() = default;
};
