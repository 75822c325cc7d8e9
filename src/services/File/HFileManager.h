#pragma once

#include "_core/service/HService.h"
#include "services/File/HFileOps.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

// The local machine for the page: its name, the user's standard folders, folder listings with
// name and kind filters, the mounted volumes, and reading, replacing, moving and removing files.
class HFileManager : public HService {
public:
    HFileManager();

    void process(const HJson& request, HServerResponse& response,
                 const std::string& requestName) override;

    static boost::json::array volumes();
    static boost::json::object specialFolders();

private:
    void info(const HJson& request, HServerResponse& response, const std::string& requestName);
    void directory(const HJson& request, HServerResponse& response, const std::string& requestName);
    void directory(const HJson& request, HServerResponse& response, const std::string& folder,
                   const boost::json::object& filter, const std::string& requestName);
    void read(const HJson& request, HServerResponse& response, const std::string& requestName);
    void write(const HJson& request, HServerResponse& response, const std::string& requestName);
    void readFile(const HJson& request, HServerResponse& response, const std::string& requestName);
    void writeFile(const HJson& request, HServerResponse& response, const std::string& requestName);
    void makeFolder(const HJson& request, HServerResponse& response,
                    const std::string& requestName);
    void rename(const HJson& request, HServerResponse& response, const std::string& requestName);
    void remove(const HJson& request, HServerResponse& response, const std::string& requestName);
    // "ok" for a file request that succeeded, else its error reply about `path`.
    void answerDone(const HJson& request, HServerResponse& response, const std::string& requestName,
                    const std::optional<hfiles::Fault>& fault, const std::string& path);
    // The parameter `name` as a path that is not empty; false after answering 400.
    bool pathParam(const HJson& request, HServerResponse& response, const char* name,
                   std::string& path, const std::string& requestName);
};

bool verifyType(const std::vector<std::string>& types, const std::string& kind);
