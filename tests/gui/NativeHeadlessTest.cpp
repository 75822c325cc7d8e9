// The window's services in the headless host: parameters are checked first, then every request
// that needs the window is refused.

#include "HostFixture.h"

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

struct Case {
    const char* target;
    std::string body;
    int status;
    const char* code;
    // The refused parameter; empty for none.
    const char* param;
};

const std::vector<Case> cases = {
    {"/windowManager/setTitle", R"({"title":"T"})", 409, "NO_WINDOW", ""},
    {"/windowManager/setSize", R"({"width":640,"height":480})", 409, "NO_WINDOW", ""},
    {"/windowManager/minimize", "{}", 409, "NO_WINDOW", ""},
    {"/windowManager/maximize", "{}", 409, "NO_WINDOW", ""},
    {"/windowManager/fullscreen", "{}", 409, "NO_WINDOW", ""},
    {"/windowManager/restore", "{}", 409, "NO_WINDOW", ""},
    {"/windowManager/focus", "", 409, "NO_WINDOW", ""},
    {"/dialogManager/openFile", R"({"multiple":true,"filters":[{"name":"N","patterns":["*"]}]})",
     409, "NO_WINDOW", ""},
    {"/dialogManager/saveFile", R"({"title":"S","name":"a.txt","folder":"/tmp"})", 409, "NO_WINDOW",
     ""},
    {"/dialogManager/selectFolder", "{}", 409, "NO_WINDOW", ""},
    {"/dialogManager/message", R"({"text":"t","kind":"question"})", 409, "NO_WINDOW", ""},
    {"/clipboardManager/readText", "{}", 409, "NO_WINDOW", ""},
    {"/clipboardManager/writeText", R"({"text":""})", 409, "NO_WINDOW", ""},

    {"/windowManager/setTitle", "{}", 400, "INVALID_SERVICE_PARAMETER", "title"},
    {"/windowManager/setSize", R"({"height":480})", 400, "INVALID_SERVICE_PARAMETER", "width"},
    {"/windowManager/setSize", R"({"width":640,"height":0})", 400, "INVALID_SERVICE_PARAMETER",
     "height"},
    // Beyond 32 bits a width is not taken for what is left of it.
    {"/windowManager/setSize", R"({"width":4294967936,"height":480})", 400,
     "INVALID_SERVICE_PARAMETER", "width"},
    {"/windowManager/setSize", R"({"width":640.5,"height":480})", 400, "INVALID_SERVICE_PARAMETER",
     "width"},
    {"/dialogManager/openFile", R"({"title":7})", 400, "INVALID_SERVICE_PARAMETER", "title"},
    {"/dialogManager/openFile", R"({"multiple":"yes"})", 400, "INVALID_SERVICE_PARAMETER",
     "multiple"},
    {"/dialogManager/openFile", R"({"folder":"/no/such/folder"})", 400, "INVALID_SERVICE_PARAMETER",
     "folder"},
    {"/dialogManager/openFile", R"({"filters":[{"name":"N"}]})", 400, "INVALID_SERVICE_PARAMETER",
     "filters"},
    {"/dialogManager/saveFile", R"({"filters":[{"name":"N","patterns":[1]}]})", 400,
     "INVALID_SERVICE_PARAMETER", "filters"},
    {"/dialogManager/saveFile", R"({"name":["a"]})", 400, "INVALID_SERVICE_PARAMETER", "name"},
    {"/dialogManager/message", R"({"title":"no text"})", 400, "INVALID_SERVICE_PARAMETER", "text"},
    {"/dialogManager/message", R"({"text":"t","kind":"shout"})", 400, "INVALID_SERVICE_PARAMETER",
     "kind"},
    {"/clipboardManager/writeText", R"({"text":5})", 400, "INVALID_SERVICE_PARAMETER", "text"},

    {"/windowManager/close", "{}", 501, "NOT_IMPLEMENTED", ""},
    {"/dialogManager/color", "{}", 501, "NOT_IMPLEMENTED", ""},
    {"/clipboardManager/readImage", "{}", 501, "NOT_IMPLEMENTED", ""},
};

TEST(NativeServicesHeadless, CheckParametersThenRefuseWithoutAWindow) {
    Host host(
        catalogueWith(R"("services": ["windowManager", "dialogManager", "clipboardManager"])"), {},
        {"-app:app", "--noUI"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.target) + " " + test.body);
        const auto reply = host.request("PATCH", test.target, {}, test.body);
        EXPECT_EQ(reply.status, test.status) << reply.body;
        const json::value body = json::parse(reply.body);
        const json::object& error = body.as_object();
        EXPECT_EQ(error.at("code"), test.code);
        EXPECT_EQ(error.at("status"), test.status);
        const std::string request(
            std::string_view(test.target).substr(std::string_view(test.target).rfind('/') + 1));
        EXPECT_EQ(error.at("id"), json::value(request));
        if (*test.param != '\0')
            EXPECT_EQ(error.at("param"), test.param);
        else
            EXPECT_FALSE(error.contains("param"));
    }
    EXPECT_EQ(host.stop(), 0);
}

} // namespace
