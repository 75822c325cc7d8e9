// The window's services in the headless host: parameters are checked first, then every request
// that needs the window is refused, and the menus, which change nothing without one, answer "ok".

#include "HostFixture.h"

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

// One row of the table: the request's path, the raw body sent as is, and the status and error code
// the reply must carry. Every row gives the first five members. Only `reason` has a default, so
// most rows leave it out. An empty `param` or `reason` means the error object must not contain
// that member at all.
struct Case {
    const char* target;
    std::string body;
    int status;
    const char* code;
    // The refused parameter; empty for none.
    const char* param;
    // What is wrong inside it, or with a body that is not an object; empty for none.
    const char* reason = "";
};

// The table is read in order against one host, and each row stands alone. Rows that end in 409
// passed every check and only then found no window: `setSize` with height 0 gets 400, not 409, so
// parameters are checked before the window. Width 4294967936 is 2^32 + 640, so cutting it to 32
// bits would leave the valid 640; the table expects it refused. Missing folders are refused here
// too, without a window. The last rows name requests with no handler and expect 501
// `NOT_IMPLEMENTED`.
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
     "filters", "filters[0].patterns is required"},
    {"/dialogManager/saveFile", R"({"filters":[{"name":"N","patterns":[1]}]})", 400,
     "INVALID_SERVICE_PARAMETER", "filters", "filters[0].patterns[0] is a string"},
    {"/dialogManager/saveFile", R"({"name":["a"]})", 400, "INVALID_SERVICE_PARAMETER", "name"},
    {"/dialogManager/message", R"({"title":"no text"})", 400, "INVALID_SERVICE_PARAMETER", "text"},
    {"/dialogManager/message", R"({"text":"t","kind":"shout"})", 400, "INVALID_SERVICE_PARAMETER",
     "kind"},
    {"/clipboardManager/writeText", R"({"text":5})", 400, "INVALID_SERVICE_PARAMETER", "text"},

    // A whole number written with a fraction or an exponent is that number.
    {"/windowManager/setSize", R"({"width":640.0,"height":4.8e2})", 409, "NO_WINDOW", ""},
    // Members that a request does not read are ignored.
    {"/dialogManager/selectFolder", R"({"filters":5,"multiple":"yes"})", 409, "NO_WINDOW", ""},
    {"/dialogManager/openFile", R"({"name":5})", 409, "NO_WINDOW", ""},
    {"/dialogManager/saveFile", R"({"folder":""})", 409, "NO_WINDOW", ""},

    // Numbers that are not an integer from 1 to 32767, however they are written.
    {"/windowManager/setSize", R"({"width":18446744073709551616,"height":480})", 400,
     "INVALID_SERVICE_PARAMETER", "width"},
    {"/windowManager/setSize", R"({"width":9223372036854775807,"height":480})", 400,
     "INVALID_SERVICE_PARAMETER", "width"},
    {"/windowManager/setSize", R"({"width":640,"height":-9223372036854775808})", 400,
     "INVALID_SERVICE_PARAMETER", "height"},
    {"/windowManager/setSize", R"({"width":1e999,"height":480})", 400, "INVALID_SERVICE_PARAMETER",
     "width"},
    {"/windowManager/setSize", R"({"width":"640","height":480})", 400, "INVALID_SERVICE_PARAMETER",
     "width"},
    // An empty body, or null, is no parameters; another body that is not an object names none.
    {"/windowManager/setTitle", "null", 400, "INVALID_SERVICE_PARAMETER", "title"},
    {"/windowManager/setTitle", R"(["T"])", 400, "INVALID_SERVICE_PARAMETER", "",
     "the body is a JSON object"},
    {"/dialogManager/message", R"("t")", 400, "INVALID_SERVICE_PARAMETER", "",
     "the body is a JSON object"},
    {"/clipboardManager/readText", "5", 400, "INVALID_SERVICE_PARAMETER", "",
     "the body is a JSON object"},
    {"/appService/setMenuBar", "true", 400, "INVALID_SERVICE_PARAMETER", "",
     "the body is a JSON object"},
    // null is of no kind a parameter may have.
    {"/dialogManager/openFile", R"({"title":null})", 400, "INVALID_SERVICE_PARAMETER", "title"},
    {"/dialogManager/message", R"({"text":"t","kind":null})", 400, "INVALID_SERVICE_PARAMETER",
     "kind"},
    {"/clipboardManager/writeText", R"({"text":null})", 400, "INVALID_SERVICE_PARAMETER", "text"},
    {"/dialogManager/openFile", R"({"multiple":1})", 400, "INVALID_SERVICE_PARAMETER", "multiple"},
    {"/dialogManager/openFile", R"({"folder":"/dev/null"})", 400, "INVALID_SERVICE_PARAMETER",
     "folder"},
    {"/dialogManager/selectFolder", R"({"folder":5})", 400, "INVALID_SERVICE_PARAMETER", "folder"},
    {"/dialogManager/saveFile", R"({"filters":{}})", 400, "INVALID_SERVICE_PARAMETER", "filters"},
    {"/dialogManager/openFile", R"({"filters":[{"name":"N","patterns":"*"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "filters", "filters[0].patterns is an array"},
    {"/dialogManager/openFile", R"({"filters":[{"name":"N","patterns":["*"]},{"patterns":[]}]})",
     400, "INVALID_SERVICE_PARAMETER", "filters", "filters[1].name is required"},

    // Menus whose entries cannot be built are refused whole, naming the entry.
    {"/appService/setMenuBar", R"({"menuBar":[{"id":"file"}]})", 400, "INVALID_SERVICE_PARAMETER",
     "menuBar", "menuBar[0].text is required"},
    {"/appService/setMenuBar", R"({"menuBar":[{"id":"file","text":"File"},{"text":"Help"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "menuBar", "menuBar[1].id is required"},
    {"/appService/setMenuBar", R"({"menuBar":[{"id":1,"text":"One"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "menuBar", "menuBar[0].id is a string"},
    {"/appService/setMenuBar", R"({"menuBar":["edit"]})", 400, "INVALID_SERVICE_PARAMETER",
     "menuBar", "menuBar[0] is an object"},
    {"/appService/setMenuBar", R"({"menuBar":{}})", 400, "INVALID_SERVICE_PARAMETER", "menuBar"},
    {"/appService/updateMenu", R"({"menu":5,"options":5})", 400, "INVALID_SERVICE_PARAMETER",
     "menu"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"id":"a","text":"A"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0].type is required"},
    {"/appService/updateMenu",
     R"({"menu":"file","options":[{"type":"radio","id":"r","text":"R"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0].type is action, menu, child or separator"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"type":1,"id":"b","text":"B"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0].type is action, menu, child or separator"},
    {"/appService/updateMenu",
     R"({"menu":"file","options":[{"type":"separator"},{"type":"action","id":"a"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[1].text is required for an action"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"type":"child","id":"c"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0].text is required for a child"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"type":"menu","id":"m"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0].text is required for a menu"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"type":"action","id":"a","text":5}]})",
     400, "INVALID_SERVICE_PARAMETER", "options", "options[0].text is a string"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"type":"action","id":7,"text":"A"}]})",
     400, "INVALID_SERVICE_PARAMETER", "options", "options[0].id is a string"},
    {"/appService/updateMenu",
     R"({"menu":"file","options":[{"type":"action","id":"a","text":"A","disabled":"yes"}]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0].disabled is true or false"},
    {"/appService/updateMenu", R"({"menu":"file","options":[{"type":"separator","selected":1}]})",
     400, "INVALID_SERVICE_PARAMETER", "options", "options[0].selected is true or false"},
    {"/appService/updateMenu", R"({"menu":"file","options":["action",null]})", 400,
     "INVALID_SERVICE_PARAMETER", "options", "options[0] is an object"},

    {"/windowManager/close", "{}", 501, "NOT_IMPLEMENTED", ""},
    {"/dialogManager/color", "{}", 501, "NOT_IMPLEMENTED", ""},
    {"/clipboardManager/readImage", "{}", 501, "NOT_IMPLEMENTED", ""},
    {"/appService/setMenu", "{}", 501, "NOT_IMPLEMENTED", ""},
};

// The menus change nothing without a window, and say "ok"; a shortcut that is not text is left
// out of an item that is otherwise built.
const std::vector<std::pair<std::string, std::string>> menuRequests = {
    {"setMenuBar", R"({"menuBar":[{"id":"file","text":"File"},{"id":"view","text":"View"}]})"},
    {"setMenuBar", R"({"menuBar":[]})"},
    {"updateMenu", R"({"menu":"file","options":[]})"},
    {"updateMenu", R"({"menu":"file","options":[{"type":"action","id":"a","text":"A",)"
                   R"("disabled":false,"selected":true,"accelerator":17},{"type":"separator"},)"
                   R"({"type":"menu","id":"m","text":"M"},{"type":"child","text":"C"}]})"},
};

// A single host serves every case. The table runs first, then the menu requests that must succeed
// without a window, and last the host has to stop with exit status 0.
TEST(NativeServicesHeadless, CheckParametersThenRefuseWithoutAWindow) {
    // The catalogue enables the four services the table addresses. The arguments select the app
    // `app` and pass `--noUI`, so the host runs without the window that the 409 rows depend on.
    Host host(
        catalogueWith(
            R"("services": ["windowManager", "dialogManager", "clipboardManager", "appService"])"),
        {}, {"-app:app", "--noUI"});
    // Without a serving host every request below would fail for an unrelated reason. The host's
    // log is streamed so that a failed start explains itself.
    ASSERT_TRUE(host.waitServing()) << host.log();
    // Each case gets the full set of checks on the error object: code, status, id, param and
    // reason.
    for (const Case& test : cases) {
        // Many rows share a target, so the trace carries the body as well to tell them apart in a
        // failure message.
        SCOPED_TRACE(std::string(test.target) + " " + test.body);
        // Each case is sent as PATCH with no extra headers. The `focus` row sends an empty body,
        // which must count as no parameters and reach the window check.
        const auto reply = host.request("PATCH", test.target, {}, test.body);
        // On a wrong status, the whole reply body is printed, since it usually names the parameter
        // at fault.
        EXPECT_EQ(reply.status, test.status) << reply.body;
        // Every reply in the table, 400, 409 or 501 alike, must be a JSON object. `json::parse`
        // throws on anything that is not JSON, and `as_object` throws on a value that is not an
        // object, so either failure ends the test.
        const json::value body = json::parse(reply.body);
        const json::object& error = body.as_object();
        EXPECT_EQ(error.at("code"), test.code);
        // The status is repeated inside the body and must agree with the HTTP status.
        EXPECT_EQ(error.at("status"), test.status);
        // The expected id is the path's last segment. For "/windowManager/setSize", `rfind('/')`
        // finds index 14, so the substring from 15 is "setSize".
        const std::string request(
            std::string_view(test.target).substr(std::string_view(test.target).rfind('/') + 1));
        // The id is wrapped in a `json::value` so that two JSON values are compared, not a value
        // and a `std::string`.
        EXPECT_EQ(error.at("id"), json::value(request));
        // `param` always points to a string literal, so testing its first character is enough to
        // tell whether it is empty.
        if (*test.param != '\0')
            EXPECT_EQ(error.at("param"), test.param);
        else
            EXPECT_FALSE(error.contains("param"));
        // Rows that omit `reason` get the default "", so for them the error object must carry no
        // `reason` member.
        if (*test.reason != '\0')
            EXPECT_EQ(error.at("reason"), test.reason);
        else
            EXPECT_FALSE(error.contains("reason"));
    }
    // These requests run on the same host after the table, so the refused menus above must have
    // left nothing behind that breaks them. One item's accelerator is the number 17; the request
    // must still succeed.
    for (const auto& [request, body] : menuRequests) {
        SCOPED_TRACE(request + " " + body);
        // Only the request name varies, so the path is built under `/appService/`.
        const auto reply = host.request("PATCH", "/appService/" + request, {}, body);
        EXPECT_EQ(reply.status, 200);
        // The body is compared as exact text, so member order and spacing matter. For "updateMenu"
        // the expected reply is {"updateMenu":"ok"}.
        EXPECT_EQ(reply.body, R"({")" + request + R"(":"ok"})");
    }
    // `stop` returns the host's exit status. It must be 0 after all the refused requests, which
    // shows that none of them disturbed the host.
    EXPECT_EQ(host.stop(), 0);
}

} // namespace
