#pragma once

#include "_core/service/HService.h"
#include "services/Print/_core/HPrintSystem.h"

#include <cstdint>
#include <map>
#include <memory>

class HParams;
class HRequest;

// Print jobs page by page: `create` opens a document on a printer and paper, the page draws on
// it, `close` sends it to the printer and `abort` drops it. Jobs still open when the service
// ends are discarded. One public handler a request.
class HPrintJobManager : public HService {
public:
    HPrintJobManager();
    ~HPrintJobManager() override;

    void create(const HParams& params, HRequest& request);
    void startPage(const HParams& params, HRequest& request);
    void setBkColor(const HParams& params, HRequest& request);
    void drawImage(const HParams& params, HRequest& request);
    void drawText(const HParams& params, HRequest& request);
    void endPage(const HParams& params, HRequest& request);
    void close(const HParams& params, HRequest& request);
    void abort(const HParams& params, HRequest& request);

private:
    struct Job {
        std::unique_ptr<HPrintDocument> document;
        bool pageStarted = false;
        int pages = 0;
    };
    enum class PageNeed { Any, Started };

    // The job that "jobId" names, with a page started when `need` says so; null after refusing.
    Job* findJob(const HParams& params, HRequest& request, PageNeed need);
    // Ends the job's open page; false after refusing why it could not.
    static bool finishPage(Job& job, HRequest& request);

    std::map<std::int64_t, Job> jobs;
    std::int64_t lastJobId = 0;
};
