// The service door in the real host: two services served from their request tables
// (windowManager, fileManager), as a page sees them.

#include "HostFixture.h"

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

TEST(ServiceDoor, TableServicesAnswerAsDocumented) {
    // Each case pairs a request with the exact reply text expected, so key order and number
    // formatting in the reply must match character for character.
    struct Case {
        const char* target;
        std::string body;
        int status;
        std::string reply;
    };
    // The cases run in this order against one host.
    const Case cases[] = {
        // Parameters pass the reader, then the window's absence answers.
        {"/windowManager/setTitle", R"({"title":"T"})", 409,
         R"({"id":"setTitle","request":{"title":"T"},"status":409,"code":"NO_WINDOW",)"
         R"("description":"NO WINDOW"})"},
        {"/windowManager/setSize", R"({"width":640.0,"height":4.8e2})", 409,
         R"({"id":"setSize","request":{"width":6.4E2,"height":4.8E2},"status":409,)"
         R"("code":"NO_WINDOW","description":"NO WINDOW"})"},
        {"/windowManager/focus", "", 409,
         R"({"id":"focus","request":null,"status":409,"code":"NO_WINDOW","description":"NO WINDOW"})"},
        // Wrong parameters are refused first, naming the first one at fault.
        {"/windowManager/setSize", R"({"width":"640","height":0})", 400,
         R"({"id":"setSize","request":{"width":"640","height":0},"param":"width","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/windowManager/setSize", R"({"width":640,"height":32768})", 400,
         R"({"id":"setSize","request":{"width":640,"height":32768},"param":"height",)"
         R"("status":400,"code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/windowManager/setTitle", R"({"title":null})", 400,
         R"({"id":"setTitle","request":{"title":null},"param":"title","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/windowManager/setSize", "[640,480]", 400,
         R"({"id":"setSize","request":[640,480],"reason":"the body is a JSON object",)"
         R"("status":400,"code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"/windowManager/setSize", "{", 400,
         R"({"id":"setSize","request":null,"status":400,"code":"INVALID_JSON","description":"INVALID JSON"})"},
        {"/windowManager/close", "{}", 501,
         R"({"id":"close","request":{},"status":501,"code":"NOT_IMPLEMENTED","description":"NOT IMPLEMENTED"})"},
        // The other service beside it.
        {"/fileManager/other", "{}", 501,
         R"({"id":"other","request":{},"status":501,"code":"NOT_IMPLEMENTED","description":"NOT IMPLEMENTED"})"},
        {"/fileManager/makeFolder", "{}", 400,
         R"({"id":"makeFolder","request":{},"param":"path","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
    };
    // The host runs with --noUI, and the cases expect window requests whose parameters pass to
    // answer 409 NO_WINDOW.
    Host host(catalogueWith(R"("services": ["windowManager", "fileManager"])"), {},
              {"-app:app", "--noUI"});
    // Stops the test if the host never starts serving, and attaches its log to the failure.
    ASSERT_TRUE(host.waitServing()) << host.log();
    for (const Case& test : cases) {
        // Several cases share a target such as setSize, so the body is added to tell their
        // failures apart.
        SCOPED_TRACE(std::string(test.target) + " " + test.body);
        // Every case is sent as PATCH with no extra headers.
        const auto reply = host.request("PATCH", test.target, {}, test.body);
        EXPECT_EQ(reply.status, test.status);
        // The echoed request shows the parsed body: 640.0 and 4.8e2 come back as 6.4E2 and 4.8E2,
        // while the integer 640 stays 640, and an empty or unparsable body echoes as null.
        EXPECT_EQ(reply.body, test.reply);
    }
    // The info reply's contents are not fixed, so only its shape is checked: the body must parse
    // and hold an "info" object, and at() throws if the key is absent.
    const auto info = host.request("PATCH", "/fileManager/info", {}, "{}");
    EXPECT_EQ(info.status, 200);
    EXPECT_TRUE(json::parse(info.body).at("info").is_object()) << info.body;
    // The host must shut down with exit code 0.
    EXPECT_EQ(host.stop(), 0);
}

} // namespace
