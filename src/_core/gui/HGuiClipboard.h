#pragma once

#include <functional>
#include <optional>
#include <string>

// The clipboard's text, called once on the UI thread: nothing (nullopt) when there was no text
// to read.
using HTextAnswer = std::function<void(std::optional<std::string>)>;

// The clipboard (not the primary selection), used on the UI thread.
class HGuiClipboard {
public:
    // Asks the clipboard's owner without waiting; `answer` may come after the window is gone.
    virtual void readText(HTextAnswer answer) = 0;
    virtual void writeText(const std::string& text) = 0;

protected:
    ~HGuiClipboard() = default;
};
