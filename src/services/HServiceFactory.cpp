/*
 * Maps service names to constructors. createInstance scans a fixed table of eight name and maker
 * pairs and calls the maker whose name equals the one asked for. names lists the table's names in
 * table order. Each maker passes on only the references its service's constructor takes. The
 * factory holds no instances, so both delete methods do nothing.
 */
#include "services/HServiceFactory.h"

#include "services/App/HAppService.h"
#include "services/Clipboard/HClipboardManager.h"
#include "services/Database/HDatabaseManager.h"
#include "services/Dialog/HDialogManager.h"
#include "services/File/HFileManager.h"
#include "services/Print/Print/HPrintManager.h"
#include "services/Print/PrintJob/HPrintJobManager.h"
#include "services/Window/HWindowManager.h"

#include <array>
#include <functional>

namespace {

using Make = std::function<std::shared_ptr<HService>(HHostControl&, HWebBrowser&, HEvents&)>;

// Kept in alphabetical order, which names() reports as it stands; a new service needs an entry
// here and its include above.
const std::array<std::pair<const char*, Make>, 8> services{{
    {"appService",
     [](HHostControl& host, HWebBrowser& browser, HEvents& events) {
         return std::make_shared<HAppService>(host, browser, events);
     }},
    {"clipboardManager",
     [](HHostControl&, HWebBrowser& browser, HEvents&) {
         return std::make_shared<HClipboardManager>(browser);
     }},
    {"databaseManager",
     [](HHostControl&, HWebBrowser&, HEvents&) {
         return std::make_shared<HDatabaseManager>();
     }},
    {"dialogManager",
     [](HHostControl&, HWebBrowser& browser, HEvents&) {
         return std::make_shared<HDialogManager>(browser);
     }},
    {"fileManager",
     [](HHostControl&, HWebBrowser&, HEvents&) {
         return std::make_shared<HFileManager>();
     }},
    {"printJobManager",
     [](HHostControl&, HWebBrowser&, HEvents&) {
         return std::make_shared<HPrintJobManager>();
     }},
    {"printManager",
     [](HHostControl&, HWebBrowser&, HEvents&) {
         return std::make_shared<HPrintManager>();
     }},
    {"windowManager",
     [](HHostControl&, HWebBrowser& browser, HEvents&) {
         return std::make_shared<HWindowManager>(browser);
     }},
}};

} // namespace

std::shared_ptr<HService> HServiceFactory::createInstance(const std::string& name,
                                                          HHostControl& host, HWebBrowser& browser,
                                                          HEvents& events) {
    // Exact, case-sensitive comparison with each name; the first equal entry wins, and every call
    // builds a new instance.
    for (const auto& [serviceName, make] : services)
        if (name == serviceName)
            return make(host, browser, events);
    // An unknown or empty name yields null rather than throwing.
    return nullptr;
}

std::vector<std::string> HServiceFactory::names() {
    std::vector<std::string> list;
    for (const auto& service : services)
        list.emplace_back(service.first);
    return list;
}

// Services live in the server's list; the factory keeps nothing to release.
void HServiceFactory::deleteInstance(std::shared_ptr<HService>) {}

void HServiceFactory::deleteInstances() {}
