#include "HJson.h"
#include "HServer.h"
#include "HServerResponse.h"
#include "HService.h"
#include "HServiceExecutor.h"

#include <algorithm>

void HServer::processPatch(std::shared_ptr<HServerResponse> response, const std::string& path,
                           std::string body) {
    const auto refuse = [&](int status, const char* code, const char* description) {
        response->error(status, code, description, HService::details(HJson::parse(body), path, ""));
    };
    if (path.empty() || path.front() != '/' || std::count(path.begin(), path.end(), '/') != 2) {
        refuse(406, "INVALID_SERVICE_REQUEST", "INVALID SERVICE REQUEST");
        return;
    }
    const std::string rest = path.substr(1);
    std::shared_ptr<HService> service;
    HServiceExecutor* executor = nullptr;
    {
        std::lock_guard lock(serviceMutex);
        for (std::size_t index = 0; index < services.size(); ++index) {
            const std::string prefix = services[index]->name + "/";
            if (rest.compare(0, prefix.size(), prefix) == 0) {
                service = services[index];
                executor = executors[index].get();
                break;
            }
        }
    }
    if (!service) {
        refuse(404, "SERVICE_NOT_FOUND", "SERVICE NOT FOUND");
        return;
    }
    if (service->requestType != HServiceRequestType::Direct) {
        refuse(500, "INVALID_SERVICE_MODE", "INVALID SERVICE MODE");
        return;
    }
    // The body is parsed on the service's thread: a large one costs that service only.
    const bool queued =
        executor->post([service, response, requestName = rest.substr(service->name.size() + 1),
                        body = std::move(body)] {
            const boost::json::value request = HJson::parse(body);
            service->serve(HJson(request), response, requestName);
        });
    // Only while the host stops, with nobody left to read the answer (nor the moved body).
    if (!queued)
        refuse(503, "SERVICE_STOPPED", "SERVICE STOPPED");
}
