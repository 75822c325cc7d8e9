#pragma once

#include "_core/service/HService.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

class HParams;
class HRequest;

// The local machine for the page: its name, the user's standard folders, folder listings with
// name and kind filters, the mounted volumes, and reading, replacing, moving and removing files.
// One public handler a request.
class HFileManager : public HService {
public:
    HFileManager();

    void info(const HParams& params, HRequest& request);
    void directory(const HParams& params, HRequest& request);
    void read(const HParams& params, HRequest& request);
    void write(const HParams& params, HRequest& request);
    void readFile(const HParams& params, HRequest& request);
    void writeFile(const HParams& params, HRequest& request);
    void makeFolder(const HParams& params, HRequest& request);
    void rename(const HParams& params, HRequest& request);
    void remove(const HParams& params, HRequest& request);

    static boost::json::array volumes();
    static boost::json::object specialFolders();
};
