#pragma once

#include "_core/server/http/HHttpMessages.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>

class HFile;

// The one way a reply is written: headers and body, then exactly one `end`. Error replies carry
// the caller's details followed by "status", "code" and "description", and are logged.
class HServerResponse {
public:
    // Writes into the framework's reply, which goes out when the route handler returns.
    explicit HServerResponse(HHttpResponse& response);
    // Owns its reply and sends it through `later` at `end`, on whatever thread ends it.
    explicit HServerResponse(HHttpLater later);
    HServerResponse(const HServerResponse&) = delete;
    HServerResponse& operator=(const HServerResponse&) = delete;

    void setHeader(const std::string& name, const std::string& value);
    // Header fields written once for many replies (see HHttpFields).
    void setFields(std::shared_ptr<const HHttpFields> fields);
    void setContentType(const std::string& type);
    void setContentJson();
    void write(const std::string& text);
    void write(const boost::json::value& json);
    // The file's bytes go out as they are, kept alive by the handle until sent; a file that is
    // an open descriptor is sent by the kernel from it.
    void write(const HFile& file);
    // The same for `length` bytes of the file from `offset`, which the caller keeps inside it.
    void write(const HFile& file, std::uint64_t offset, std::uint64_t length);
    // The text becomes the whole body, without a copy.
    void setBody(std::string&& text);
    void end(int status);
    // Replaces whatever was written so far; `fields` go out with the error body.
    void error(int status, const std::string& code, const std::string& description,
               const boost::json::object& details, const HHttpHeaders& fields = {});
    bool ended() const;

private:
    HHttpResponse owned;
    HHttpResponse& response;
    HHttpLater later;
    bool finished = false;
};
