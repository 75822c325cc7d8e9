/*
 * End-to-end tests that start a Host with a one-app catalogue, wait until it serves, send PATCH
 * requests to /service/request and compare the status and JSON body with tables of expected
 * replies. They cover fileManager directory listings (type and name filters, regular-expression
 * syntax and limits, names that are not UTF-8, folders that cannot be read), its echoed and
 * refused requests and the special folders in info, and then appService menus, the font list and
 * exit. Most tests end by stopping the host and requiring exit status 0, so a crash during the
 * cases also fails them.
 */
#include "HostFixture.h"

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Wraps the given service list in a catalogue of one app whose files come from the "front" file
// system. The list is spliced in as raw JSON, so callers pass quoted names.
std::string catalogue(const std::string& services) {
    return R"([{"id": "app", "fileSystem": "front", "serverPort": 0, "services": [)" + services +
           "]}]";
}

// Supplies the single page of the "front" file system named in the catalogue.
const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>home</p>"}};

// Sends a PATCH with no extra headers and checks the status, putting the target, request body and
// reply into the failure message. It then parses the reply: an empty reply gives a null value, and
// a reply that is not JSON throws from json::parse.
json::value patch(const Host& host, const std::string& target, const std::string& body,
                  int expectedStatus) {
    const auto reply = host.request("PATCH", target, {}, body);
    EXPECT_EQ(reply.status, expectedStatus) << target << " " << body << "\n" << reply.body;
    return reply.body.empty() ? json::value() : json::parse(reply.body);
}

// Collects the name of each listed entry into a set, so listing order and repeated names do not
// affect comparisons.
std::set<std::string> names(const json::value& listing) {
    std::set<std::string> result;
    for (const auto& entry : listing.at("directory").as_array())
        result.insert(std::string(entry.at("name").as_string()));
    return result;
}

} // namespace

TEST(FileManager, ListsFoldersWithNameAndKindFilters) {
    Host host(catalogue(R"("fileManager")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    tree.write("abc", "12345");
    tree.write("cab", "");
    tree.write("Abc", "x");
    tree.write(".hidden", "h");
    tree.write("sub/inner.txt", "inside");
    // A link to a folder and a link to nothing: the first is listed as a folder, and the dangling
    // one appears in no listing at all.
    fs::create_directory_symlink(tree.path / "sub", tree.path / "alink");
    fs::create_symlink(tree.path / "missing", tree.path / "adangling");
    const std::string folder = tree.path.string();

    struct Case {
        std::string filter;
        std::set<std::string> names;
    };
    // Without a filter every entry is listed, hidden names included, and an empty types array
    // means the same. An empty nameFilter matches no name, and asking for volumes inside a folder
    // gives none. The name filter must match the whole name, so "a.*" keeps abc and alink but not
    // Abc or cab.
    const Case cases[] = {
        {"{}", {"abc", "cab", "Abc", ".hidden", "sub", "alink"}},
        {R"({"nameFilter": "a.*"})", {"abc", "alink"}},
        {R"({"nameFilter": ""})", {}},
        {R"({"types": []})", {"abc", "cab", "Abc", ".hidden", "sub", "alink"}},
        {R"({"types": ["file"]})", {"abc", "cab", "Abc", ".hidden"}},
        {R"({"types": ["folder"], "nameFilter": "a.*"})", {"alink"}},
        {R"({"types": ["volume"]})", {}},
    };
    for (const auto& c : cases) {
        const auto reply =
            patch(host, "/fileManager/directory",
                  R"({"folder": ")" + folder + R"(", "filter": )" + c.filter + "}", 200);
        EXPECT_EQ(names(reply), c.names) << c.filter;
    }

    // A second listing without a filter checks the record layout. A plain file has a fixed member
    // order and its size in bytes (five for "12345"). A link to a folder has five members, one
    // fewer than the file.
    const auto listing =
        patch(host, "/fileManager/directory", R"({"folder": ")" + folder + "\"}", 200);
    for (const auto& entry : listing.at("directory").as_array()) {
        const auto& record = entry.as_object();
        std::vector<std::string> keys;
        for (const auto& member : record)
            keys.emplace_back(member.key());
        if (record.at("name") == "abc") {
            EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "state", "created",
                                                      "modified", "size"}));
            EXPECT_EQ(record.at("size").to_number<int>(), 5);
            EXPECT_GT(record.at("modified").as_int64(), 1'600'000'000);
        }
        if (record.at("name") == "alink") {
            EXPECT_EQ(record.at("type"), "folder");
            EXPECT_EQ(keys.size(), 5u);
        }
    }

    // A folder that does not exist is not an error: the reply is 200 with an empty directory,
    // unlike a folder that exists but cannot be read.
    EXPECT_EQ(patch(host, "/fileManager/directory", R"({"folder": "/no/such/folder"})", 200),
              json::parse(R"({"directory":[]})"));

    // With no folder the listing is of volumes, and the root volume must be among them with a
    // positive size.
    const auto volumes = patch(host, "/fileManager/directory", "{}", 200);
    const auto& list = volumes.at("directory").as_array();
    ASSERT_FALSE(list.empty());
    const auto root = std::find_if(list.begin(), list.end(),
                                   [](const json::value& v) { return v.at("path") == "/"; });
    ASSERT_NE(root, list.end());
    EXPECT_EQ(root->at("type"), "volume");
    EXPECT_GT(root->at("size").to_number<double>(), 0);
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileManager, NameFiltersMatchWholeNamesInEcmaScriptSyntax) {
    Host host(catalogue(R"("fileManager")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    for (const char* name : {"abc", "Abc", "cab", "file1.txt", "file22.txt", "x.y", "xzy",
                             "h\xC3\xA9llo", "\xE6\x97\xA5\xE6\x9C\xAC.txt"})
        tree.write(name, "");

    struct Case {
        std::string filter;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {"abc", {"abc"}},
        {"bc", {}},
        {"ab|abc", {"abc"}},
        {"a.*", {"abc"}},
        {"ABC", {}},
        {"(?i)ABC", {"abc", "Abc"}},
        {"[aA]bc", {"abc", "Abc"}},
        {"[^a]bc", {"Abc"}},
        {"[^]bc", {"abc", "Abc"}},
        {"[]bc", {}},
        {R"(file\d\.txt)", {"file1.txt"}},
        {R"(file\d+\.txt)", {"file1.txt", "file22.txt"}},
        {R"(\u0041bc)", {"Abc"}},
        {R"(\x41bc)", {"Abc"}},
        {R"(h\u00e9llo)", {"h\xC3\xA9llo"}},
        {"h.llo", {"h\xC3\xA9llo"}},
        {R"(..\.txt)", {"\xE6\x97\xA5\xE6\x9C\xAC.txt"}},
        {"x.y", {"x.y", "xzy"}},
        {R"(x\.y)", {"x.y"}},
        {"^abc$", {"abc"}},
        {"^a", {}},
        {R"((x)?\1abc)", {"abc"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Built as a json::object, so backslashes and non-ASCII characters in the pattern are
        // escaped properly in the request.
        const json::object body{{"folder", tree.path.string()},
                                {"filter", json::object{{"nameFilter", c.filter}}}};
        const auto reply = patch(host, "/fileManager/directory", json::serialize(body), 200);
        EXPECT_EQ(names(reply), c.names) << c.filter;
    }
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileManager, NameFiltersThatDoNotCompileOrFinishAreRefused) {
    Host host(catalogue(R"("fileManager")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    tree.write("abc", "");
    // Names of 40, 45 and 50 letters a followed by bc give the backtracking pattern below long
    // inputs. None of them ends in b, so a match that finishes finds nothing.
    for (const int length : {40, 45, 50})
        tree.write(std::string(length, 'a') + "bc", "");
    const std::string folder = tree.path.string();
    // Builds the request for a pattern, so error replies can be compared with the exact request
    // they echo.
    const auto request = [&](const std::string& filter) {
        return json::serialize(
            json::object{{"folder", folder}, {"filter", json::object{{"nameFilter", filter}}}});
    };

    // An unbalanced pattern is answered with 500. The body echoes the request and names the
    // parameter, then gives the compiler's message, offset 2 (the length of "a("), and status,
    // code and description in that order.
    const auto invalid = host.request("PATCH", "/fileManager/directory", {}, request("a("));
    EXPECT_EQ(invalid.status, 500);
    EXPECT_EQ(invalid.body, R"({"id":"directory","request":)" + request("a(") +
                                R"(,"param":"nameFilter","message":"missing closing parenthesis",)"
                                R"("offset":2,"status":500,"code":"INVALID_NAME_FILTER",)"
                                R"("description":"INVALID NAME FILTER"})");

    // Nesting that would exhaust the stack of a recursive compiler.
    const std::string nested = std::string(50'000, '(') + "a" + std::string(50'000, ')');
    // Fifty thousand nested groups must be answered with a message, and the later listing and stop
    // show the host is still running.
    const auto deep = patch(host, "/fileManager/directory", request(nested), 500);
    EXPECT_EQ(deep.at("code"), "INVALID_NAME_FILTER");
    EXPECT_EQ(deep.at("param"), "nameFilter");
    EXPECT_EQ(deep.at("message"), "parentheses are too deeply nested");

    // Backtracking that doubles with each letter: stopped at a limit, or answered correctly.
    const auto reply = host.request("PATCH", "/fileManager/directory", {}, request("(a|a)*b"));
    // Either outcome is accepted. A refusal must carry the limit code, the usual error members and
    // a non-empty message; an answer must be an empty listing.
    if (reply.status == 500) {
        const auto limit = json::parse(reply.body);
        EXPECT_EQ(limit.at("code"), "NAME_FILTER_LIMIT") << reply.body;
        EXPECT_EQ(limit.at("description"), "NAME FILTER LIMIT");
        EXPECT_EQ(limit.at("status"), 500);
        EXPECT_EQ(limit.at("id"), "directory");
        EXPECT_EQ(limit.at("request"), json::parse(request("(a|a)*b")));
        EXPECT_EQ(limit.at("param"), "nameFilter");
        EXPECT_FALSE(limit.at("message").as_string().empty());
    } else {
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(names(json::parse(reply.body)), std::set<std::string>{}) << reply.body;
    }

    // After both refusals the same host still filters normally.
    EXPECT_EQ(names(patch(host, "/fileManager/directory", request("a.c"), 200)),
              std::set<std::string>{"abc"});
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileManager, NamesThatAreNotUtf8AreListedLosslessly) {
    Host host(catalogue(R"("fileManager")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, name, rawName;
    };
    // Every byte of an invalid sequence becomes one replacement character: two for the overlong
    // form, three for the encoded surrogate, four past the last code point, two for the cut-short
    // tail. rawName holds the original bytes in the form the table spells out, and a valid name
    // keeps its text with no rawName.
    const Case cases[] = {
        {"\xFF\xFE.txt", replacement + replacement + ".txt", "//4udHh0"},
        {"a\xC0\xAF"
         "b",
         "a" + replacement + replacement + "b", "YcCvYg=="},                          // overlong
        {"\xED\xA0\x80x", replacement + replacement + replacement + "x", "7aCAeA=="}, // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement,
         "9JCAgA=="},                                           // beyond U+10FFFF
        {"z\xE2\x82", "z" + replacement + replacement, "euKC"}, // cut short
        {"h\xC3\xA9llo", "h\xC3\xA9llo", ""},                   // valid: no rawName
    };
    TempFolder tree;
    for (const auto& c : cases)
        tree.write(c.bytes, "");
    const std::string folder = tree.path.string();

    const auto reply = host.request("PATCH", "/fileManager/directory", {},
                                    json::serialize(json::object{{"folder", folder}}));
    ASSERT_EQ(reply.status, 200);
    json::value listing;
    // The whole reply must parse with boost::json's default reading, so no raw invalid byte may
    // reach a name.
    ASSERT_NO_THROW(listing = json::parse(reply.body)) << "not strict UTF-8 JSON";
    std::map<std::string, json::object> byName;
    for (const auto& entry : listing.at("directory").as_array())
        byName[std::string(entry.at("name").as_string())] = entry.as_object();
    // As many entries as files: no two replaced names collapse into one entry.
    ASSERT_EQ(byName.size(), std::size(cases)) << reply.body;
    for (const auto& c : cases) {
        const auto found = byName.find(c.name);
        ASSERT_NE(found, byName.end()) << c.rawName;
        const auto& record = found->second;
        std::vector<std::string> keys;
        for (const auto& member : record)
            keys.emplace_back(member.key());
        if (c.rawName.empty()) {
            EXPECT_FALSE(record.contains("rawName")) << c.name;
        } else {
            EXPECT_EQ(record.at("rawName"), c.rawName.c_str());
            // rawName comes straight after name, and the rest of the record keeps its usual order.
            EXPECT_EQ(keys, (std::vector<std::string>{"name", "rawName", "type", "state", "created",
                                                      "modified", "size"}))
                << c.rawName;
        }
    }

    // The filter sees the name as listed.
    const json::object filtered{
        {"folder", folder},
        {"filter", json::object{{"nameFilter", replacement + replacement + R"(\.txt)"}}}};
    EXPECT_EQ(names(patch(host, "/fileManager/directory", json::serialize(filtered), 200)),
              std::set<std::string>{replacement + replacement + ".txt"});
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileManager, FoldersThatCannotBeListedAreAnswered) {
    // The superuser reads any folder, so the host runs as nobody then.
    const bool root = getuid() == 0;
    // The options hold an empty environment and, only when running as root, the flag that makes
    // the host run as another user.
    Host host(catalogue(R"("fileManager")"), frontEnd, {"-app:app"}, {{}, root});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    tree.write("afile", "x");
    tree.write("unsearchable/inner", "x");
    const fs::path locked = tree.path / "locked";
    const fs::path unsearchable = tree.path / "unsearchable";
    fs::create_directory(locked);
    // Opened again before the folder is removed.
    struct Restore {
        std::vector<fs::path> paths;
        ~Restore() {
            // Failures are ignored so the destructor never throws while the test unwinds.
            std::error_code ignored;
            for (const auto& path : paths)
                fs::permissions(path, fs::perms::owner_all, ignored);
        }
    } restore{{locked, unsearchable}};
    // With no permissions the folder cannot be opened, which the listing reports as FOLDER_ERROR
    // with the system message.
    fs::permissions(locked, fs::perms::none);
    // Its names can be read, but not the status of its entries.
    fs::permissions(unsearchable,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const auto request = [](const fs::path& folder) {
        return json::serialize(json::object{{"folder", folder.string()}});
    };
    struct Case {
        fs::path folder;
        std::string reply;
    };
    // A file given as the folder is refused with NOT_A_FOLDER and no message member. The exact
    // bodies fix the member order after the echoed request.
    const Case cases[] = {
        {tree.path / "afile",
         R"(,"param":"folder","status":500,"code":"NOT_A_FOLDER","description":"NOT A FOLDER"})"},
        {locked, R"(,"param":"folder","message":"Permission denied","status":500,)"
                 R"("code":"FOLDER_ERROR","description":"FOLDER ERROR"})"},
    };
    for (const auto& c : cases) {
        const auto reply = host.request("PATCH", "/fileManager/directory", {}, request(c.folder));
        EXPECT_EQ(reply.status, 500) << c.folder;
        EXPECT_EQ(reply.body, R"({"id":"directory","request":)" + request(c.folder) + c.reply);
    }
    // An entry whose status cannot be read is left out: the folder holds one.
    ASSERT_EQ(std::distance(fs::directory_iterator(unsearchable), {}), 1);
    // Listing that folder still succeeds with 200; the single entry is dropped instead of failing
    // the whole listing.
    EXPECT_EQ(patch(host, "/fileManager/directory", request(unsearchable), 200),
              json::parse(R"({"directory":[]})"));
    // The parent still lists both unreadable folders, because their own status can be read from
    // there.
    EXPECT_EQ(names(patch(host, "/fileManager/directory", request(tree.path), 200)),
              (std::set<std::string>{"afile", "locked", "unsearchable"}));
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileManager, EchoesAndRefusals) {
    Host host(catalogue(R"("fileManager")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const std::string target = (host.folder.path / "written").string();
    struct Case {
        std::string request, body;
        int status;
        std::string reply;
    };
    // read and write only echo their request. write checks parameter types, so numeric data is
    // refused naming data, and an empty body is refused naming path. "Info" differs from the
    // working info request only in case and is answered 501.
    const Case cases[] = {
        {"read", "{}", 200, R"({"read":{"echo":{"id":"read","request":{}}}})"},
        {"write", R"({"path":")" + target + R"(","data":"d"})", 200,
         R"({"write":{"echo":{"id":"write","request":{"path":")" + target + R"(","data":"d"}}}})"},
        {"write", R"({"path":"p","data":5})", 400,
         R"({"id":"write","request":{"path":"p","data":5},"param":"data","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"write", "{}", 400,
         R"({"id":"write","request":{},"param":"path","status":400,)"
         R"("code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})"},
        {"Info", "{}", 501,
         R"({"id":"Info","request":{},"status":501,"code":"NOT_IMPLEMENTED","description":"NOT IMPLEMENTED"})"},
    };
    for (const auto& c : cases) {
        const auto reply = host.request("PATCH", "/fileManager/" + c.request, {}, c.body);
        EXPECT_EQ(reply.status, c.status) << c.request;
        EXPECT_EQ(reply.body, c.reply) << c.request;
    }
    EXPECT_FALSE(fs::exists(target)) << "write only acknowledges";
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileManager, SpecialFoldersFollowHomeAndTheUserDirectories) {
    if (getuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    TempFolder config;
    // The user-dirs file gives DOCUMENTS relative to $HOME and MUSIC with a trailing slash. The
    // expected map shows both resolved: home substituted and the slash dropped.
    config.write("user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                   "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                   "XDG_MUSIC_DIR=\"/srv/music/\"\n");
    // A relative cache home and an empty data home are both disregarded, so those folders fall
    // back to the defaults under the home folder.
    const std::vector<std::pair<std::string, std::string>> environment{
        {"HOME", "/home/ada"},
        {"XDG_CONFIG_HOME", config.path.string()},
        {"XDG_CACHE_HOME", "relative/cache"},
        {"XDG_DATA_HOME", ""},
    };
    Host user(catalogue(R"("fileManager")"), frontEnd, {"-app:app"}, {environment, true});
    ASSERT_TRUE(user.waitServing()) << user.log();
    const auto info = patch(user, "/fileManager/info", "{}", 200).at("info");
    EXPECT_EQ(info.at("status"), "ready");
    // Zeroed, and one byte shorter than the buffer, so the name stays terminated even if
    // gethostname truncates it.
    char hostName[256] = {};
    gethostname(hostName, sizeof hostName - 1);
    EXPECT_EQ(info.at("name"), hostName);

    // GAMES1 and GAMES2 both follow the data home. Folders the user-dirs file does not name get
    // their default names under home.
    const auto expected = json::parse(R"({
        "CONFIG": ")" + config.path.string() +
                                      R"(",
        "DATA": "/home/ada/.local/share", "STATE": "/home/ada/.local/state",
        "CACHE": "/home/ada/.cache", "DOCUMENTS": "/home/ada/Papers",
        "DESKTOP": "/home/ada/Desktop", "PICTURES": "/home/ada/Pictures",
        "MUSIC": "/srv/music", "VIDEO": "/home/ada/Videos", "DOWNLOAD": "/home/ada/Downloads",
        "GAMES1": "/home/ada/.local/share", "GAMES2": "/home/ada/.local/share"})");
    const auto& folders = info.at("specialFolders").as_object();
    EXPECT_EQ(json::value(folders), expected);
    // Member order is part of the reply, so it is compared separately from the values.
    std::vector<std::string> order;
    for (const auto& member : folders)
        order.emplace_back(member.key());
    EXPECT_EQ(order, (std::vector<std::string>{"CONFIG", "DATA", "STATE", "CACHE", "DOCUMENTS",
                                               "DESKTOP", "PICTURES", "MUSIC", "VIDEO", "DOWNLOAD",
                                               "GAMES1", "GAMES2"}));
    EXPECT_EQ(user.stop(), 0);

    // The superuser's home comes from the password database, whatever HOME says.
    Host root(catalogue(R"("fileManager")"), frontEnd, {"-app:app"},
              {{{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", ""}}, false});
    ASSERT_TRUE(root.waitServing()) << root.log();
    const auto rootFolders =
        patch(root, "/fileManager/info", "{}", 200).at("info").at("specialFolders");
    // An empty XDG_CONFIG_HOME also falls back to the default, here under the superuser's home.
    EXPECT_EQ(rootFolders.at("DESKTOP"), "/root/Desktop");
    EXPECT_EQ(rootFolders.at("CONFIG"), "/root/.config");
    EXPECT_EQ(root.stop(), 0);
}

TEST(AppService, MenusFontsAndExit) {
    Host host(catalogue(R"("appService")"), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const std::string badParam =
        R"(,"status":400,"code":"INVALID_SERVICE_PARAMETER","description":"INVALID SERVICE PARAMETER"})";
    struct Case {
        std::string request, body;
        int status;
        std::string reply;
    };
    // setMenuBar needs menuBar as an array. updateMenu is checked one parameter at a time,
    // reporting menu before options, and an unknown menu id is still acknowledged. "Exit" gets
    // 501, while the lowercase exit below stops the host.
    const Case cases[] = {
        {"setMenuBar", R"({"menuBar":{}})", 400,
         R"({"id":"setMenuBar","request":{"menuBar":{}},"param":"menuBar")" + badParam},
        {"setMenuBar", R"({"menuBar":[{"id":"file","text":"File"}]})", 200,
         R"({"setMenuBar":"ok"})"},
        {"updateMenu", "{}", 400, R"({"id":"updateMenu","request":{},"param":"menu")" + badParam},
        {"updateMenu", R"({"menu":"file"})", 400,
         R"({"id":"updateMenu","request":{"menu":"file"},"param":"options")" + badParam},
        {"updateMenu", R"({"menu":"unknown","options":[]})", 200, R"({"updateMenu":"ok"})"},
        {"Exit", "{}", 501,
         R"({"id":"Exit","request":{},"status":501,"code":"NOT_IMPLEMENTED","description":"NOT IMPLEMENTED"})"},
    };
    for (const auto& c : cases) {
        const auto reply = host.request("PATCH", "/appService/" + c.request, {}, c.body);
        EXPECT_EQ(reply.status, c.status) << c.request;
        EXPECT_EQ(reply.body, c.reply) << c.request;
    }

    const auto fonts = patch(host, "/appService/enumFonts", "{}", 200).at("enumFonts").as_array();
    // Finds a face by its PostScript name; a missing face is recorded as a failure and yields an
    // empty object.
    auto face = [&](const std::string& postscriptName) -> json::object {
        for (const auto& font : fonts)
            if (font.at("postscriptName").as_string() == postscriptName)
                return font.as_object();
        ADD_FAILURE() << "no face " << postscriptName;
        return {};
    };
    // The expected faces depend on the fonts installed on the machine running the test.
    EXPECT_EQ(json::value(face("DejaVuSans")), json::parse(R"({"postscriptName":"DejaVuSans",
        "family":"DejaVu Sans","style":"Book","weight":400,"width":5,"options":[]})"));
    EXPECT_EQ(face("DejaVuSans-Bold").at("weight"), 700);
    EXPECT_EQ(face("DejaVuSansMono").at("options"), json::parse(R"(["monospace"])"));
    EXPECT_EQ(face("DejaVuSans-Oblique").at("options"), json::parse(R"(["italic","oblique"])"));
    EXPECT_EQ(face("DejaVuSansCondensed").at("width"), 4);

    // exit is answered before the host ends. The host must then exit with status 0 and stop
    // accepting connections, which makes the client throw.
    EXPECT_EQ(host.request("PATCH", "/appService/exit", {}, "{}").body, R"({"exit":"ok"})");
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_THROW(host.request("GET", "/version"), std::runtime_error) << "the port is closed";
}

// A face installed in several formats is one face: the URW fonts come as OpenType and Type 1,
// and fontconfig reads another weight or width from each file.
TEST(AppService, EnumFontsListsEachFaceOnceAsItsOpenTypeFileDescribesIt) {
    TempFolder fonts;
    const fs::path urw = "/usr/share/fonts";
    const std::vector<std::string> files = {
        "opentype/urw-base35/URWGothic-Book.otf",
        "type1/urw-base35/URWGothic-Book.t1",
        "opentype/urw-base35/C059-Roman.otf",
        "type1/urw-base35/C059-Roman.t1",
        "opentype/urw-base35/NimbusSansNarrow-Regular.otf",
        "type1/urw-base35/NimbusSansNarrow-Regular.t1",
    };
    // The font files are linked into a private folder; a missing system file stops the test and
    // names the package to install.
    for (const auto& file : files) {
        ASSERT_TRUE(fs::exists(urw / file)) << urw / file << ": install fonts-urw-base35";
        fs::create_directories(fonts.path / fs::path(file).parent_path());
        fs::create_symlink(urw / file, fonts.path / file);
    }
    // A configuration that names only that folder and a private cache keeps fontconfig away from
    // every other installed font and from a shared cache.
    fonts.write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts.path.string() +
                                  "</dir><cachedir>" + (fonts.path / "cache").string() +
                                  "</cachedir></fontconfig>\n");
    HostOptions options;
    options.environment = {{"FONTCONFIG_FILE", (fonts.path / "fonts.conf").string()}};
    Host host(catalogue(R"("appService")"), frontEnd, {"-app:app"}, options);
    ASSERT_TRUE(host.waitServing()) << host.log();

    // Faces are grouped by PostScript name, so a face listed once per file would show up as two
    // entries.
    std::map<std::string, std::vector<json::value>> faces;
    const json::value reply = patch(host, "/appService/enumFonts", "{}", 200);
    for (const auto& face : reply.at("enumFonts").as_array())
        faces[std::string(face.at("postscriptName").as_string())].push_back(face);
    struct Case {
        std::string postscriptName;
        int weight, width;
    };
    // Each face must carry the weight and width given here; the narrow face must report width 4.
    for (const Case& c : {Case{"URWGothic-Book", 400, 5}, Case{"C059-Roman", 400, 5},
                          Case{"NimbusSansNarrow-Regular", 400, 4}}) {
        ASSERT_EQ(faces[c.postscriptName].size(), 1u) << c.postscriptName;
        EXPECT_EQ(faces[c.postscriptName].front().at("weight"), c.weight) << c.postscriptName;
        EXPECT_EQ(faces[c.postscriptName].front().at("width"), c.width) << c.postscriptName;
    }
    // Only the three linked faces are listed.
    EXPECT_EQ(faces.size(), 3u);
    EXPECT_EQ(host.stop(), 0);
}
