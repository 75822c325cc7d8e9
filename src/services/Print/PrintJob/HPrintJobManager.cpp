/*
 * Builds print documents page by page for the printJobManager service. create opens an
 * HPrintDocument and stores it in `jobs` under a new id. Each page then goes startPage, any of
 * setBkColor, drawImage and drawText, then endPage. close submits the document and abort drops it,
 * and both remove the job. Every request but create names its job through jobId and is declared
 * ordered by that key. The parameter tables bound each number, so the 32-bit casts in the handlers
 * keep their values.
 */
#include "services/Print/PrintJob/HPrintJobManager.h"

#include "_core/_helpers/HBase64.h"
#include "_core/_helpers/HLogs.h"
#include "_core/service/HParams.h"
#include "_core/service/HRequest.h"
#include "_core/service/HRequestTable.h"
#include "_core/service/HServiceRegistry.h"
#include "services/Print/_core/HPrintCore.h"

#include <limits>
#include <string>

namespace json = boost::json;

namespace {

using namespace hshape;
using hservice::handle;

// These bound the position coordinates and sizes, so readPair's casts to int32 never change a
// value.
constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
// A page cannot hold more jobs than this open at once.
constexpr std::size_t maxOpenJobs = 8;
// The upper bound of color is 24 bits, so both the uint32 cast in setBkColor and the int32 cast in
// drawText hold the value.
constexpr std::int64_t maxColor = 0xFFFFFF;
// "pointSize" 0 also means this.
constexpr std::int64_t defaultPointSize = 12;

// In the order of Sides and Orientation. "" is what devmode answers for a printer that has no
// setting: the printer's default, and portrait.
constexpr std::string_view sides[] = {"none", "longEdge", "shortEdge", ""};
constexpr std::string_view orientations[] = {"portrait", "landscape", ""};
enum class Sides : std::uint8_t { None, LongEdge, ShortEdge, PrinterDefault };
enum class Orientation : std::uint8_t { Portrait, Landscape, Unset };

// A custom page from 1 mm to 10 m a side, in tenths of a millimetre.
constexpr HMember userSize[] = {required("width", integer(10, 100000)),
                                required("height", integer(10, 100000))};
// Every option may be left out; copies then becomes 0, and the other settings stay as the setup's
// constructor made them.
constexpr HMember options[] = {
    optional("bothSides", words(sides)), optional("orientation", words(orientations)),
    optional("copies", integer(1, 9999)), optional("userSize", object(userSize))};
constexpr HMember point[] = {required("x", integer(int32Min, int32Max)),
                             required("y", integer(int32Min, int32Max))};
constexpr HMember box[] = {required("width", integer(1, int32Max)),
                           required("height", integer(1, int32Max))};
// Ids start at 1 because lastJobId starts at 0 and is incremented before use.
constexpr HMember job = required("jobId", integer(1, int32Max));

constexpr HMember createParams[] = {required("printerName", text()), required("paperName", text()),
                                    required("jobName", text()),
                                    optional("options", object(options))};
constexpr HMember jobParams[] = {job};
constexpr HMember colorParams[] = {job, required("color", integer(0, maxColor))};
constexpr HMember imageParams[] = {
    job, required("data", text(HNul::Cut, 0, HFormat::Base64, base64)),
    optional("position", object(point)), optional("size", object(box))};
// Absent fields get defaults: fontName "Sans", pointSize 12, color 0 and renderOptions 0;
// renderOptions 5, for instance, is bold and underlined.
constexpr HMember textParams[] = {
    job, required("text", text()), optional("fontName", text(), defaultText("Sans")),
    optional("pointSize", integer(0, 1000), defaultInteger(defaultPointSize)),
    optional("color", integer(0, maxColor), defaultInteger(0)), optional("position", object(point)),
    // The sum of 1 bold, 2 italic, 4 underlined.
    optional("renderOptions", integer(0, 7), defaultInteger(0))};

// create answers the id and the page size the document reports, startPage and endPage a page
// number, and close the ids and the page count.
constexpr HMember created[] = {required("jobId", integer()), required("width", integer()),
                               required("height", integer())};
constexpr HMember page[] = {required("page", integer())};
constexpr HMember closed[] = {required("jobId", integer()), required("cupsJobId", integer()),
                              required("pages", integer())};

// UNKNOWN_PAPER is listed twice, so it may point at paperName or at options.
constexpr HErrorSpec createErrors[] = {{404, "UNKNOWN_PRINTER", "printerName"},
                                       {404, "UNKNOWN_PAPER", "paperName"},
                                       {404, "UNKNOWN_PAPER", "options"},
                                       {409, "TOO_MANY_JOBS"},
                                       {500, "PRINT_ERROR"},
                                       {500, "PRINT_UNAVAILABLE"}};
constexpr HErrorSpec startErrors[] = {
    {404, "UNKNOWN_JOB", "jobId"}, {409, "PAGE_STARTED"}, {500, "PRINT_ERROR"}};
constexpr HErrorSpec drawErrors[] = {
    {404, "UNKNOWN_JOB", "jobId"}, {409, "PAGE_NOT_STARTED"}, {500, "PRINT_ERROR"}};
constexpr HErrorSpec imageErrors[] = {{404, "UNKNOWN_JOB", "jobId"},
                                      {409, "PAGE_NOT_STARTED"},
                                      {400, "INVALID_IMAGE", "data"},
                                      {500, "PRINT_ERROR"}};
constexpr HErrorSpec closeErrors[] = {
    {404, "UNKNOWN_JOB", "jobId"}, {409, "NO_PAGES"}, {500, "PRINT_ERROR"}};
// abort touches no document, so an unknown job is its only error.
constexpr HErrorSpec abortErrors[] = {{404, "UNKNOWN_JOB", "jobId"}};
// Requests with the Job ordering are grouped by this key, which must match the parameter name in
// each table.
constexpr std::string_view jobKey[] = {"jobId"};

// Every request but create names its job, and stays in order with the job's others.
constexpr HRequestSpec onJob(std::string_view name, std::span<const HMember> params, HShape result,
                             std::span<const HErrorSpec> errors, HHandler handler) {
    return {.name = name,
            .params = params,
            .result = result,
            .errors = errors,
            .order = {HOrderKind::Job, jobKey},
            .handler = handler};
}

// create has no order spec, since it has no job yet; every other request goes through onJob.
constexpr HRequestSpec requests[] = {
    {.name = "create",
     .params = createParams,
     .result = object(created),
     .errors = createErrors,
     .handler = handle<&HPrintJobManager::create>},
    onJob("startPage", jobParams, object(page), startErrors, handle<&HPrintJobManager::startPage>),
    onJob("setBkColor", colorParams, ok, drawErrors, handle<&HPrintJobManager::setBkColor>),
    onJob("drawImage", imageParams, ok, imageErrors, handle<&HPrintJobManager::drawImage>),
    onJob("drawText", textParams, ok, drawErrors, handle<&HPrintJobManager::drawText>),
    onJob("endPage", jobParams, object(page), drawErrors, handle<&HPrintJobManager::endPage>),
    onJob("close", jobParams, object(closed), closeErrors, handle<&HPrintJobManager::close>),
    onJob("abort", jobParams, ok, abortErrors, handle<&HPrintJobManager::abort>),
};

constexpr HServiceDescriptor descriptor{
    .name = "printJobManager",
    .make = [](const HServiceContext&) -> std::shared_ptr<HService> {
        return std::make_shared<HPrintJobManager>();
    },
    .requests = requests};

const HServiceRegistration registration{descriptor};

// The job's settings from `create`'s checked "options".
void readOptions(const HParams& options, HPrintJobSetup& setup) {
    if (options.has("bothSides"))
        switch (options.word<Sides>("bothSides")) {
        case Sides::None:
            setup.sides = HPrintSides::OneSided;
            break;
        case Sides::LongEdge:
            setup.sides = HPrintSides::LongEdge;
            break;
        case Sides::ShortEdge:
            setup.sides = HPrintSides::ShortEdge;
            break;
        // The "" word leaves setup.sides as HPrintJobSetup's constructor made it.
        case Sides::PrinterDefault:
            break;
        }
    // Only landscape changes the setup; portrait and "" keep its value.
    if (options.has("orientation") &&
        options.word<Orientation>("orientation") == Orientation::Landscape)
        setup.orientation = HPrintOrientation::Landscape;
    // 1..9999; without it, the printer's default (0).
    setup.copies = static_cast<std::int32_t>(options.optionalInteger("copies").value_or(0));
    // Sizes are cut down to whole millimetres: a width of 1234 tenths becomes 1230, and 15 becomes
    // 10.
    if (const auto size = options.optionalObject("userSize")) {
        // Whole millimetres, 10..100000 tenths: checked.
        setup.customWidth = static_cast<std::int32_t>(size->integer("width") / 10 * 10);
        setup.customHeight = static_cast<std::int32_t>(size->integer("height") / 10 * 10);
    }
}

// A checked "position" or "size", or 0, 0 without it.
void readPair(const HParams& params, HParams::Name name, HParams::Name first, HParams::Name second,
              std::int32_t& firstOut, std::int32_t& secondOut) {
    // Without the object, both outputs are left untouched.
    if (const auto pair = params.optionalObject(name)) {
        firstOut = static_cast<std::int32_t>(pair->integer(first));
        secondOut = static_cast<std::int32_t>(pair->integer(second));
    }
}

} // namespace

HPrintJobManager::HPrintJobManager() : HService(descriptor) {}

// Open jobs are only counted in the log; destroying the map releases their documents without
// submitting them.
HPrintJobManager::~HPrintJobManager() {
    if (!jobs.empty())
        HLOG_INFO("HPrintJobManager::~HPrintJobManager::DISCARDED JOBS:", jobs.size());
}

void HPrintJobManager::create(const HParams& params, HRequest& request) {
    HPrintJobSetup setup{std::string(params.text("printerName")),
                         std::string(params.text("paperName")),
                         std::string(params.text("jobName"))};
    if (const auto options = params.optionalObject("options"))
        readOptions(*options, setup);
    // This is checked before the print system is asked, so a ninth job never opens a document;
    // with 8 open, the answer is 409 TOO_MANY_JOBS.
    if (jobs.size() >= maxOpenJobs) {
        request.refuse(
            {.status = 409,
             .code = "TOO_MANY_JOBS",
             .reason = std::to_string(maxOpenJobs) + " jobs are open; close or abort one"});
        return;
    }
    HPrintSystem* system = hprint::systemFor(request);
    if (system == nullptr)
        return;
    std::unique_ptr<HPrintDocument> document;
    if (hprint::refusedFor(request, system->open(setup, document)))
        return;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The page size comes from the opened document, not from the request, and is answered as width
    // and height.
    document->pageSize(width, height);
    // An id is taken only after open succeeds, so a failed create uses none; ids are never reused
    // within one service instance, even after close or abort.
    const std::int64_t jobId = ++lastJobId;
    jobs.emplace(jobId, Job{std::move(document)});
    request.answer(json::object{{"jobId", jobId}, {"width", width}, {"height", height}});
}

// Refuses with 404 first, then with 409 when need is Started and no page is open; the pointer it
// returns points into the map and stays valid until that job is erased.
HPrintJobManager::Job* HPrintJobManager::findJob(const HParams& params, HRequest& request,
                                                 PageNeed need) {
    const std::int64_t jobId = params.integer("jobId");
    const auto found = jobs.find(jobId);
    if (found == jobs.end()) {
        request.refuse({.status = 404,
                        .code = "UNKNOWN_JOB",
                        .param = "jobId",
                        .reason = "no open job " + std::to_string(jobId)});
        return nullptr;
    }
    if (need == PageNeed::Started && !found->second.pageStarted) {
        request.refuse(
            {.status = 409, .code = "PAGE_NOT_STARTED", .reason = "startPage comes first"});
        return nullptr;
    }
    return &found->second;
}

bool HPrintJobManager::finishPage(Job& job, HRequest& request) {
    // pageStarted is cleared and pages increased only after endPage succeeds, so after a failure
    // the page still counts as open.
    if (hprint::refusedFor(request, job.document->endPage()))
        return false;
    job.pageStarted = false;
    ++job.pages;
    return true;
}

void HPrintJobManager::startPage(const HParams& params, HRequest& request) {
    Job* job = findJob(params, request, PageNeed::Any);
    if (job == nullptr)
        return;
    // A second startPage without an endPage is refused before the document is touched.
    if (job->pageStarted) {
        request.refuse(
            {.status = 409, .code = "PAGE_STARTED", .reason = "endPage ends the page first"});
        return;
    }
    if (hprint::refusedFor(request, job->document->startPage()))
        return;
    job->pageStarted = true;
    // Answers the 1-based number of the page just begun: after two finished pages, 3.
    request.answer(json::object{{"page", job->pages + 1}});
}

void HPrintJobManager::setBkColor(const HParams& params, HRequest& request) {
    Job* job = findJob(params, request, PageNeed::Started);
    if (job == nullptr)
        return;
    // 0..0xFFFFFF: checked.
    const auto color = static_cast<std::uint32_t>(params.integer("color"));
    if (!hprint::refusedFor(request, job->document->fillPage(color)))
        request.answerOk();
}

void HPrintJobManager::drawImage(const HParams& params, HRequest& request) {
    Job* job = findJob(params, request, PageNeed::Started);
    if (job == nullptr)
        return;
    // Base64: checked, so value() does not throw.
    const std::string bytes = hbase64::decode(params.text("data")).value();
    HPrintBox box;
    // position and size fill the box; leaving either out keeps that part at the value HPrintBox
    // starts with.
    readPair(params, "position", "x", "y", box.x, box.y);
    readPair(params, "size", "width", "height", box.width, box.height);
    if (!hprint::refusedFor(request, job->document->drawImage(bytes, box)))
        request.answerOk();
}

void HPrintJobManager::drawText(const HParams& params, HRequest& request) {
    Job* job = findJob(params, request, PageNeed::Started);
    if (job == nullptr)
        return;
    // Each within its table's range, so each fits 32 bits.
    HPrintJobText text{.fontName = std::string(params.text("fontName")),
                       .text = std::string(params.text("text")),
                       .pointSize = static_cast<std::int32_t>(params.integer("pointSize")),
                       .renderOptions = static_cast<std::int32_t>(params.integer("renderOptions")),
                       .color = static_cast<std::int32_t>(params.integer("color"))};
    // The table's default covers only an absent pointSize; an explicit 0 also becomes 12 here.
    if (text.pointSize == 0)
        text.pointSize = defaultPointSize;
    readPair(params, "position", "x", "y", text.x, text.y);
    if (!hprint::refusedFor(request, job->document->drawText(text)))
        request.answerOk();
}

void HPrintJobManager::endPage(const HParams& params, HRequest& request) {
    Job* job = findJob(params, request, PageNeed::Started);
    // After finishPage, pages counts the page just ended, so the first endPage answers 1.
    if (job != nullptr && finishPage(*job, request))
        request.answer(json::object{{"page", job->pages}});
}

void HPrintJobManager::close(const HParams& params, HRequest& request) {
    Job* job = findJob(params, request, PageNeed::Any);
    if (job == nullptr)
        return;
    // A page still open is the document's last.
    if (job->pageStarted && !finishPage(*job, request))
        return;
    // This runs after any open page has been finished: a job whose only page was still open has 1
    // page here and is sent, while a job that never started a page is refused and stays open.
    if (job->pages == 0) {
        request.refuse(
            {.status = 409, .code = "NO_PAGES", .reason = "the job has no page to print"});
        return;
    }
    // jobId and pages are copied and the document is moved out before erase, because job points
    // into the map entry that erase destroys.
    const std::int64_t jobId = params.integer("jobId");
    const int pages = job->pages;
    // Sent or not, the document is spent.
    const std::unique_ptr<HPrintDocument> document = std::move(job->document);
    jobs.erase(jobId);
    int printerJobId = 0;
    // The job is already gone when submit runs, so a refused submit cannot be retried with the
    // same jobId.
    if (!hprint::refusedFor(request, document->submit(printerJobId)))
        request.answer(
            json::object{{"jobId", jobId}, {"cupsJobId", printerJobId}, {"pages", pages}});
}

void HPrintJobManager::abort(const HParams& params, HRequest& request) {
    if (findJob(params, request, PageNeed::Any) == nullptr)
        return;
    // Erasing destroys the job's document, open page included, without submitting it.
    jobs.erase(params.integer("jobId"));
    request.answerOk();
}
