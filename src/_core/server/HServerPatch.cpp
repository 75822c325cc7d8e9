#include "_core/_helpers/HJson.h"
#include "_core/server/HServer.h"
#include "_core/server/response/HServerResponse.h"
#include "_core/service/HService.h"
#include "_core/service/HServiceExecutor.h"

#include <boost/json/memory_resource.hpp>

#include <algorithm>
#include <mutex>
#include <new>

namespace json = boost::json;

namespace {

// Counts a request's parsed document, and the parser's working memory, against the server's
// memory budget, and refuses (std::bad_alloc) what the budget no longer holds: a body costs what
// its document costs, up to what is left, whatever it holds. It takes from the budget a block at
// a time, so that a document of many small parts does not ask for each.
class HBudgetResource final : public json::memory_resource {
public:
    explicit HBudgetResource(std::shared_ptr<HHttpBudget> budget) : budget(std::move(budget)) {}
    ~HBudgetResource() override { budget->release(reserved); }
    HBudgetResource(const HBudgetResource&) = delete;
    HBudgetResource& operator=(const HBudgetResource&) = delete;

private:
    static constexpr std::uint64_t block = std::uint64_t{1} << 20;

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        count(bytes);
        try {
            return overAligned(alignment) ? ::operator new(bytes, std::align_val_t(alignment))
                                          : ::operator new(bytes);
        } catch (...) {
            uncount(bytes);
            throw;
        }
    }

    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
        if (overAligned(alignment))
            ::operator delete(pointer, std::align_val_t(alignment));
        else
            ::operator delete(pointer);
        uncount(bytes);
    }

    // Boost.JSON may give a smaller alignment when it allocates than when it frees the same
    // bytes; up to the default one, both take the plain operators.
    static bool overAligned(std::size_t alignment) {
        return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    }

    bool do_is_equal(const memory_resource& other) const noexcept override {
        return this == &other;
    }

    void count(std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        if (used + bytes > reserved) {
            const std::uint64_t needed = used + bytes - reserved;
            std::uint64_t more = std::max(needed, block);
            if (!budget->reserve(more)) {
                more = needed;
                if (!budget->reserve(more))
                    throw std::bad_alloc();
            }
            reserved += more;
        }
        used += bytes;
    }

    // Gives back what it holds beyond a block or two of room.
    void uncount(std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        used -= bytes;
        if (reserved - used > 2 * block) {
            const std::uint64_t spare = reserved - used - block;
            budget->release(spare);
            reserved -= spare;
        }
    }

    const std::shared_ptr<HHttpBudget> budget;
    // Copies of the document's parts may live on other threads.
    std::mutex mutex;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
};

// Where a request's document lives: counted when the server runs, else the default resource.
json::storage_ptr documentStorage(std::shared_ptr<HHttpBudget> budget) {
    if (!budget)
        return {};
    return json::make_shared_resource<HBudgetResource>(std::move(budget));
}

} // namespace

HServer::PatchRoute HServer::routePatch(const std::string& path) {
    PatchRoute route;
    if (path.empty() || path.front() != '/' || std::count(path.begin(), path.end(), '/') != 2) {
        route.refusal = {406, "INVALID_SERVICE_REQUEST", "INVALID SERVICE REQUEST"};
        return route;
    }
    const std::string rest = path.substr(1);
    {
        std::lock_guard lock(serviceMutex);
        for (std::size_t index = 0; index < services.size(); ++index) {
            const std::string prefix = services[index]->name + "/";
            if (rest.compare(0, prefix.size(), prefix) == 0) {
                route.service = services[index];
                route.executor = executors[index].get();
                route.requestName = rest.substr(prefix.size());
                break;
            }
        }
    }
    if (!route.service)
        route.refusal = {404, "SERVICE_NOT_FOUND", "SERVICE NOT FOUND"};
    return route;
}

bool HServer::admitsPatch(const HHttpRequest& request, HHttpResponse& reply) {
    if (request.bodyLength && *request.bodyLength <= HService::echoLimit)
        return true; // read, to be echoed should the path be refused
    const std::string path = "/" + request.param;
    const PatchRoute route = routePatch(path);
    if (!route.refusal.code)
        return true;
    HServerResponse response(reply);
    response.error(route.refusal.status, route.refusal.code, route.refusal.description,
                   HService::unreadDetails(request.bodyLength.value_or(UINT64_MAX), path));
    return false;
}

void HServer::processPatch(std::shared_ptr<HServerResponse> response, const std::string& path,
                           std::string body, std::shared_ptr<const void> bodyCharge,
                           std::shared_ptr<HHttpBudget> budget) {
    const PatchRoute route = routePatch(path);
    const auto refuse = [&](const PatchRoute::Refusal& refusal) {
        // Parsed here, on the server's thread, only when it is small enough to be echoed.
        const json::object details = body.size() <= HService::echoLimit
                                         ? HService::details(HJson(HJson::parse(body)), path, "")
                                         : HService::unreadDetails(body.size(), path);
        response->error(refusal.status, refusal.code, refusal.description, details);
    };
    if (route.refusal.code) {
        refuse(route.refusal);
        return;
    }
    // The body is parsed on the service's thread: a large one costs that service only.
    const bool queued = route.executor->post(
        [service = route.service, response, requestName = route.requestName, body = std::move(body),
         bodyCharge = std::move(bodyCharge), budget = std::move(budget)]() mutable {
            HJsonRequest request = HJson::parseRequest(body, documentStorage(budget));
            const std::size_t bodyBytes = body.size();
            // The document holds what the request says: the text goes, and is counted no more.
            std::string().swap(body);
            bodyCharge.reset();
            switch (request.read) {
            case HJsonRead::parsed:
                service->serve(requestName, std::move(request.value), response);
                return;
            case HJsonRead::invalid:
                response->error(400, "INVALID_JSON", "INVALID JSON",
                                HService::unreadDetails(bodyBytes, requestName));
                return;
            case HJsonRead::tooDeep:
                response->error(400, "JSON_TOO_DEEP", "JSON TOO DEEP",
                                HService::unreadDetails(bodyBytes, requestName));
                return;
            case HJsonRead::tooLarge:
                response->error(413, "JSON_TOO_LARGE", "JSON TOO LARGE",
                                HService::unreadDetails(bodyBytes, requestName));
                return;
            }
        });
    // Only while the host stops, with nobody left to read the answer (nor the moved body).
    if (!queued)
        refuse({503, "SERVICE_STOPPED", "SERVICE STOPPED"});
}
