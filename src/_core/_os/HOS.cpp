#include "_core/_os/HOS.h"

#include "_core/_helpers/HLogs.h"
#include "_core/gui/HGui.h"
#include "_core/gui/HGuiStartup.h"

#include <iostream>

void HOS::init() {}

// The report always goes to standard error as well, for logs and for machines without a display.
void HOS::error(const std::string& title, const std::vector<std::string>& errors,
                const std::vector<std::string>& args, void*) {
    const std::string body = details(errors, args);
    std::cerr << title << '\n' << body << std::flush;
    HGui* gui = hgui::instance();
    if (gui != nullptr && gui->open())
        gui->startup().showReport(title, body);
}

std::string HOS::details(const std::vector<std::string>& errors,
                         const std::vector<std::string>& args) {
    std::string body;
    if (!errors.empty())
        body += "DETAILS:\n" + join(errors) + "\n";
    if (!args.empty())
        body += "ARGS:\n" + join(args) + "\n";
    return body;
}
