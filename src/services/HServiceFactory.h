#pragma once

#include <memory>
#include <string>
#include <vector>

class HEvents;
class HHostControl;
class HService;
class HWebBrowser;

// Makes services by name: the one place that knows every service class.
class HServiceFactory {
public:
    // Null for a name no service has (names are case-sensitive). The references must outlive
    // the service.
    std::shared_ptr<HService> createInstance(const std::string& name, HHostControl& host,
                                             HWebBrowser& browser, HEvents& events);
    // Every name `createInstance` knows, in alphabetical order.
    static std::vector<std::string> names();
    void deleteInstance(std::shared_ptr<HService> service);
    void deleteInstances();
};
