#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A file chooser: which files, or a folder, the user picks.
enum class HFileDialogKind { Open, Save, SelectFolder };
enum class HFileSelection { One, Many };

struct HFileFilter {
    std::string name;
    // Shell patterns such as "*.txt".
    std::vector<std::string> patterns;
};

struct HFileDialog {
    HFileDialogKind kind = HFileDialogKind::Open;
    std::string title;
    // Open only.
    HFileSelection selection = HFileSelection::One;
    std::vector<HFileFilter> filters;
    // Where the chooser starts; empty for the toolkit's choice.
    std::string folder;
    // Save only: the name proposed.
    std::string name;
};

enum class HMessageKind { Info, Warning, Error, Question };
// Info, warning and error messages have "OK"; a question has "Yes" and "No".
enum class HMessageButton { Ok, Yes, No };

struct HMessageDialog {
    HMessageKind kind = HMessageKind::Info;
    std::string title;
    std::string text;
};

// Answers of a dialog, called once on the UI thread: nothing (nullopt) when the user cancelled or
// the window went first.
using HPathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;
using HButtonAnswer = std::function<void(std::optional<HMessageButton>)>;

// The dialogs modal to the window, used on the UI thread. Each returns at once; the loop runs on
// while the dialog is open, and `answer` is called when the user closes it. Open dialogs are
// answered nothing and destroyed with the window.
class HGuiDialogs {
public:
    virtual void chooseFiles(const HFileDialog& dialog, HPathsAnswer answer) = 0;
    virtual void showMessage(const HMessageDialog& dialog, HButtonAnswer answer) = 0;

protected:
    ~HGuiDialogs() = default;
};
