#pragma once

#include "services/Print/_core/HPrintCore.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <memory>

// Print jobs page by page: `create` opens a document on a printer and paper, the page draws on
// it, `close` sends it to the printer and `abort` drops it. Jobs still open when the service
// ends are discarded.
class HPrintJobManager : public HPrintCore {
public:
    HPrintJobManager();
    ~HPrintJobManager() override;

    void process(const HJson& request, HServerResponse& response,
                 const std::string& requestName) override;

    static HPrintJobOptions extractOptions(const boost::json::object& options);
    static HPrintJobText extractText(const HJson& body);

private:
    struct Job {
        std::unique_ptr<HPrintDocument> document;
        bool pageStarted = false;
        int pages = 0;
    };
    enum class PageNeed { Any, Started };

    void createJob(const HJson& request, HServerResponse& response, const std::string& requestName);
    void create(const HJson& request, HServerResponse& response, const std::string& requestName,
                const std::string& printerName, const std::string& paperName,
                const std::string& jobName, const HPrintJobOptions& options);
    void startPage(const HJson& request, HServerResponse& response, const std::string& requestName);
    void setBkColor(const HJson& request, HServerResponse& response,
                    const std::string& requestName);
    void drawImage(const HJson& request, HServerResponse& response, const std::string& requestName);
    void drawText(const HJson& request, HServerResponse& response, const std::string& requestName);
    void endPage(const HJson& request, HServerResponse& response, const std::string& requestName);
    void close(const HJson& request, HServerResponse& response, const std::string& requestName);
    void abort(const HJson& request, HServerResponse& response, const std::string& requestName);

    // The job that "jobId" names, with a page started when `need` says so; null after answering
    // the error.
    Job* findJob(const HJson& request, HServerResponse& response, const std::string& requestName,
                 PageNeed need, int& jobId);
    // Ends the job's open page; false after answering why it could not.
    bool finishPage(Job& job, const HJson& request, HServerResponse& response,
                    const std::string& requestName);
    // Answers "ok", or the error of a failed drawing.
    void answer(const HJson& request, HServerResponse& response, const std::string& requestName,
                const HPrintStatus& status);

    std::map<int, Job> jobs;
    int lastJobId = 0;
};
