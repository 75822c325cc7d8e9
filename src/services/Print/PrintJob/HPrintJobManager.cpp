#include "services/Print/PrintJob/HPrintJobManager.h"

#include "_core/_helpers/HBase64.h"
#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"

#include <optional>

namespace json = boost::json;

namespace {

// A page cannot hold more jobs than this open at once.
constexpr std::size_t maxOpenJobs = 8;
constexpr std::int32_t maxCopies = 9999;
// The longest side of a custom page, in millimetres.
constexpr std::int32_t maxPaperSide = 10000;
constexpr std::int32_t defaultPointSize = 12;
constexpr std::int32_t maxPointSize = 1000;
constexpr std::int32_t maxColor = 0xFFFFFF;

// Turns the page's options into a job's settings; false with the reason when one is not valid.
bool readSetup(const HPrintJobOptions& options, HPrintJobSetup& setup, std::string& reason) {
    if (options.bothSides.empty())
        setup.sides = HPrintSides::PrinterDefault;
    else if (options.bothSides == "none")
        setup.sides = HPrintSides::OneSided;
    else if (options.bothSides == "longEdge")
        setup.sides = HPrintSides::LongEdge;
    else if (options.bothSides == "shortEdge")
        setup.sides = HPrintSides::ShortEdge;
    else {
        reason = "bothSides is none, longEdge or shortEdge";
        return false;
    }
    if (options.orientation.empty() || options.orientation == "portrait")
        setup.orientation = HPrintOrientation::Portrait;
    else if (options.orientation == "landscape")
        setup.orientation = HPrintOrientation::Landscape;
    else {
        reason = "orientation is portrait or landscape";
        return false;
    }
    if (options.copies == -1)
        setup.copies = 0;
    else if (options.copies >= 1 && options.copies <= maxCopies)
        setup.copies = options.copies;
    else {
        reason = "copies is from 1 to " + std::to_string(maxCopies);
        return false;
    }
    if (options.width == -1 && options.height == -1)
        return true;
    if (options.width <= 0 || options.height <= 0 || options.width > maxPaperSide ||
        options.height > maxPaperSide) {
        reason = "userSize is from 10 to " + std::to_string(maxPaperSide * 10) +
                 " tenths of a millimetre a side";
        return false;
    }
    setup.customWidth = options.width * 10;
    setup.customHeight = options.height * 10;
    return true;
}

} // namespace

HPrintJobManager::HPrintJobManager() : HPrintCore(HServiceRequestType::Direct, "printJobManager") {}

HPrintJobManager::~HPrintJobManager() {
    if (!jobs.empty())
        HLOG_INFO("HPrintJobManager::~HPrintJobManager::DISCARDED JOBS:", jobs.size());
}

void HPrintJobManager::process(const HJson& request, HServerResponse& response,
                               const std::string& requestName) {
    if (requestName == "create")
        createJob(request, response, requestName);
    else if (requestName == "startPage")
        startPage(request, response, requestName);
    else if (requestName == "setBkColor")
        setBkColor(request, response, requestName);
    else if (requestName == "drawImage")
        drawImage(request, response, requestName);
    else if (requestName == "drawText")
        drawText(request, response, requestName);
    else if (requestName == "endPage")
        endPage(request, response, requestName);
    else if (requestName == "close")
        close(request, response, requestName);
    else if (requestName == "abort")
        abort(request, response, requestName);
    else
        errorNotImpl(request, response, requestName);
}

void HPrintJobManager::createJob(const HJson& request, HServerResponse& response,
                                 const std::string& requestName) {
    std::string error;
    std::string printerName;
    std::string paperName;
    std::string jobName;
    if (!getParam(request, "printerName", printerName, &error) ||
        !getParam(request, "paperName", paperName, &error) ||
        !getParam(request, "jobName", jobName, &error)) {
        errorParam(request, response, error, requestName);
        return;
    }
    json::object options;
    getParam(request, "options", options, nullptr);
    create(request, response, requestName, printerName, paperName, jobName,
           extractOptions(options));
}

void HPrintJobManager::create(const HJson& request, HServerResponse& response,
                              const std::string& requestName, const std::string& printerName,
                              const std::string& paperName, const std::string& jobName,
                              const HPrintJobOptions& options) {
    HPrintJobSetup setup{printerName, paperName, jobName};
    std::string reason;
    if (!readSetup(options, setup, reason)) {
        errorPrint(request, response, requestName, 400, "INVALID_SERVICE_PARAMETER", "options",
                   reason);
        return;
    }
    if (jobs.size() >= maxOpenJobs) {
        errorPrint(request, response, requestName, 409, "TOO_MANY_JOBS", "",
                   std::to_string(maxOpenJobs) + " jobs are open; close or abort one");
        return;
    }
    HPrintSystem* system = printSystem(request, response, requestName);
    if (system == nullptr)
        return;
    std::unique_ptr<HPrintDocument> document;
    if (const HPrintStatus status = system->open(setup, document); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    document->pageSize(width, height);
    const int jobId = ++lastJobId;
    jobs.emplace(jobId, Job{std::move(document)});
    end(response, 200, json::object{{"jobId", jobId}, {"width", width}, {"height", height}},
        requestName);
}

HPrintJobManager::Job* HPrintJobManager::findJob(const HJson& request, HServerResponse& response,
                                                 const std::string& requestName, PageNeed need,
                                                 int& jobId) {
    if (!getParam(request, "jobId", jobId, nullptr)) {
        errorParam(request, response, "jobId", requestName);
        return nullptr;
    }
    const auto found = jobs.find(jobId);
    if (found == jobs.end()) {
        errorPrint(request, response, requestName, 404, "UNKNOWN_JOB", "jobId",
                   "no open job " + std::to_string(jobId));
        return nullptr;
    }
    if (need == PageNeed::Started && !found->second.pageStarted) {
        errorPrint(request, response, requestName, 409, "PAGE_NOT_STARTED", "",
                   "startPage comes first");
        return nullptr;
    }
    return &found->second;
}

void HPrintJobManager::answer(const HJson& request, HServerResponse& response,
                              const std::string& requestName, const HPrintStatus& status) {
    if (status.done())
        end(response, 200, "ok", requestName);
    else
        errorStatus(request, response, requestName, status);
}

bool HPrintJobManager::finishPage(Job& job, const HJson& request, HServerResponse& response,
                                  const std::string& requestName) {
    if (const HPrintStatus status = job.document->endPage(); !status.done()) {
        errorStatus(request, response, requestName, status);
        return false;
    }
    job.pageStarted = false;
    ++job.pages;
    return true;
}

void HPrintJobManager::startPage(const HJson& request, HServerResponse& response,
                                 const std::string& requestName) {
    int jobId = 0;
    Job* job = findJob(request, response, requestName, PageNeed::Any, jobId);
    if (job == nullptr)
        return;
    if (job->pageStarted) {
        errorPrint(request, response, requestName, 409, "PAGE_STARTED", "",
                   "endPage ends the page first");
        return;
    }
    if (const HPrintStatus status = job->document->startPage(); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    job->pageStarted = true;
    end(response, 200, json::object{{"page", job->pages + 1}}, requestName);
}

void HPrintJobManager::setBkColor(const HJson& request, HServerResponse& response,
                                  const std::string& requestName) {
    int jobId = 0;
    Job* job = findJob(request, response, requestName, PageNeed::Started, jobId);
    if (job == nullptr)
        return;
    int color = 0;
    if (!getParam(request, "color", color, nullptr) || color < 0 || color > maxColor) {
        errorParam(request, response, "color", requestName);
        return;
    }
    answer(request, response, requestName,
           job->document->fillPage(static_cast<std::uint32_t>(color)));
}

void HPrintJobManager::drawImage(const HJson& request, HServerResponse& response,
                                 const std::string& requestName) {
    int jobId = 0;
    Job* job = findJob(request, response, requestName, PageNeed::Started, jobId);
    if (job == nullptr)
        return;
    std::string data;
    std::optional<std::string> bytes;
    if (getParam(request, "data", data, nullptr))
        bytes = hbase64::decode(data);
    if (!bytes) {
        errorParam(request, response, "data", requestName);
        return;
    }
    HPrintBox box;
    request.getPoint("position", box.x, box.y);
    if (request.getSize("size", box.width, box.height) && (box.width <= 0 || box.height <= 0)) {
        errorParam(request, response, "size", requestName);
        return;
    }
    answer(request, response, requestName, job->document->drawImage(*bytes, box));
}

void HPrintJobManager::drawText(const HJson& request, HServerResponse& response,
                                const std::string& requestName) {
    int jobId = 0;
    Job* job = findJob(request, response, requestName, PageNeed::Started, jobId);
    if (job == nullptr)
        return;
    HPrintJobText text = extractText(request);
    if (text.pointSize == 0)
        text.pointSize = defaultPointSize;
    if (text.pointSize < 0 || text.pointSize > maxPointSize) {
        errorParam(request, response, "pointSize", requestName);
        return;
    }
    if (text.color < 0 || text.color > maxColor) {
        errorParam(request, response, "color", requestName);
        return;
    }
    answer(request, response, requestName, job->document->drawText(text));
}

void HPrintJobManager::endPage(const HJson& request, HServerResponse& response,
                               const std::string& requestName) {
    int jobId = 0;
    Job* job = findJob(request, response, requestName, PageNeed::Started, jobId);
    if (job != nullptr && finishPage(*job, request, response, requestName))
        end(response, 200, json::object{{"page", job->pages}}, requestName);
}

void HPrintJobManager::close(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    int jobId = 0;
    Job* job = findJob(request, response, requestName, PageNeed::Any, jobId);
    if (job == nullptr)
        return;
    // A page still open is the document's last.
    if (job->pageStarted && !finishPage(*job, request, response, requestName))
        return;
    if (job->pages == 0) {
        errorPrint(request, response, requestName, 409, "NO_PAGES", "",
                   "the job has no page to print");
        return;
    }
    const int pages = job->pages;
    // Sent or not, the document is spent.
    const std::unique_ptr<HPrintDocument> document = std::move(job->document);
    jobs.erase(jobId);
    int printerJobId = 0;
    if (const HPrintStatus status = document->submit(printerJobId); !status.done()) {
        errorStatus(request, response, requestName, status);
        return;
    }
    end(response, 200,
        json::object{{"jobId", jobId}, {"cupsJobId", printerJobId}, {"pages", pages}}, requestName);
}

void HPrintJobManager::abort(const HJson& request, HServerResponse& response,
                             const std::string& requestName) {
    int jobId = 0;
    if (findJob(request, response, requestName, PageNeed::Any, jobId) == nullptr)
        return;
    jobs.erase(jobId);
    end(response, 200, "ok", requestName);
}

HPrintJobOptions HPrintJobManager::extractOptions(const boost::json::object& options) {
    HPrintJobOptions result;
    const HJson view(options);
    view.getString("bothSides", result.bothSides);
    view.getString("orientation", result.orientation);
    int width = 0;
    int height = 0;
    if (view.getSize("userSize", width, height)) {
        result.width = width / 10;
        result.height = height / 10;
    }
    view.getInt("copies", result.copies);
    return result;
}

HPrintJobText HPrintJobManager::extractText(const HJson& body) {
    HPrintJobText text;
    body.getString("fontName", text.fontName);
    body.getString("text", text.text);
    body.getPoint("position", text.x, text.y);
    body.getInt("pointSize", text.pointSize);
    body.getInt("renderOptions", text.renderOptions);
    body.getInt("color", text.color);
    return text;
}
