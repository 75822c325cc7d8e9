/*
 * Drives a running host through PATCH requests to /fileManager/ and checks both its JSON replies
 * and the files it leaves on disk. Each test starts a Host from the one-app catalogue, builds a
 * TempFolder tree, sends requests through patch, patchRaw or httpRequest, then inspects the tree
 * with contents and names and expects stop to return 0. The table-driven tests run their cases in
 * order, and later cases rely on what earlier ones wrote, renamed or removed. Other tests read
 * /proc for the host's mapped libraries, peak memory, open descriptors and run state, and those
 * that mount tmpfs or bindfs need root and skip otherwise.
 */
#include "HostFixture.h"
#include "_core/_helpers/HBase64.h"

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Owner given to the whole tree when the test runs as root, so the host, then also run as this
// user, meets the mode bits set below instead of passing every check.
constexpr uid_t kNobody = 65534;

// The catalogue every test hands to Host: one app with the id "app" on the front file system,
// offering only the fileManager service; each host is started with "-app:app".
std::string catalogue() {
    return R"([{"id": "app", "fileSystem": "front", "serverPort": 0, "services": ["fileManager"]}])";
}

// The one front-end file each host is given with the catalogue.
const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>home</p>"}};

// Sends body as a PATCH to /fileManager/<request>, records a failure naming request, body and
// reply when the status differs, and returns the parsed reply. The parse throws on a body that is
// not JSON, so every reply checked through here, refusals included, must be JSON.
json::value patch(const Host& host, const std::string& request, const json::object& body,
                  int expectedStatus) {
    const std::string text = json::serialize(body);
    const auto reply = host.request("PATCH", "/fileManager/" + request, {}, text);
    EXPECT_EQ(reply.status, expectedStatus) << request << " " << text << "\n" << reply.body;
    return json::parse(reply.body);
}

// Reads the whole file as bytes, so NULs and invalid UTF-8 come back unchanged; a missing or
// unreadable file gives an empty string, not an error.
std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// File names directly inside folder, sorted and not recursive; the tests compare it against an
// exact set to prove no stray or temporary entry was left.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.insert(entry.path().filename().string());
    return result;
}

} // namespace

// One table of requests run in order against one tree: each case checks either the result of a 200
// or every member of the error reply, and the tree is then inspected for what must and must not
// have changed.
TEST(FileRequests, AnswerResultsAndRefusalsByCase) {
    // The superuser passes every permission check, so the host runs as nobody then.
    const bool root = getuid() == 0;
    // The first member of the options is extra environment (none here); under root, the second
    // asks for the host to run as nobody.
    Host host(catalogue(), frontEnd, {"-app:app"}, {{}, root});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    tree.write("text.txt", "hello");
    // Its last two bytes never occur in UTF-8, so a plain read is refused with NOT_UTF8 while a
    // base64 read succeeds.
    tree.write("binary.bin", std::string("ab\xff\xfe", 4));
    tree.write("locked.txt", "secret");
    tree.write("script.sh", "old");
    tree.write("sealed/inner.txt", "inner");
    tree.write("full/entry", "x");
    fs::create_directory(tree.path / "empty");
    // Sparse: one byte more than a read answers.
    tree.write("huge.bin", "");
    // (64 << 20) + 1 = 67108865 bytes; resize_file leaves it sparse, so the case costs no disk
    // space yet must be refused with 413 FILE_TOO_LARGE.
    fs::resize_file(tree.path / "huge.bin", (std::uintmax_t{64} << 20) + 1);
    // Links to a file that does not exist yet: a relative one, and an absolute one to it.
    fs::create_symlink("by-link.txt", tree.path / "link.txt");
    fs::create_symlink(tree.path / "link.txt", tree.path / "chain.txt");
    // lchown changes each link itself rather than the file it names, and by-link.txt does not
    // exist yet, so following links would fail here.
    if (root) {
        ASSERT_EQ(chown(tree.path.c_str(), kNobody, kNobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(tree.path)) {
            ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        }
    }
    // Mode 000: the owner can neither read nor write it, so both readFile and writeFile give 403.
    fs::permissions(tree.path / "locked.txt", fs::perms::none);
    // A mode no default would produce, so the end of the test can tell whether a replacing write
    // kept it.
    fs::permissions(tree.path / "script.sh", static_cast<fs::perms>(0750));
    // Entries can be read, not added or removed; writable again before the folder is removed.
    fs::permissions(tree.path / "sealed", static_cast<fs::perms>(0555));
    // Declared after tree, so its destructor runs before TempFolder removes the folder, even when
    // an assertion returns early; without owner rights on sealed its entry could not be deleted.
    // The error_code overload keeps the destructor from throwing.
    struct Restore {
        fs::path sealed;
        ~Restore() {
            std::error_code ignored;
            fs::permissions(sealed, fs::perms::owner_all, ignored);
        }
    } restore{tree.path / "sealed"};
    // Absolute path of an entry of the tree, as the string the requests take.
    const auto at = [&tree](const std::string& name) {
        return (tree.path / name).string();
    };

    // param and path are what the error reply must name; an empty path means the reply must have
    // no path member at all.
    struct Case {
        std::string request;
        json::object body;
        int status;
        // The result for 200, else the code.
        json::value expected;
        std::string param, path;
    };
    // Order matters: chain.txt is written before by-link.txt is read and link.txt then overwrites
    // it; draft.txt exists before rename refuses to replace text.txt (409) and then moves it to
    // moved.txt, which is read and finally removed. makeFolder on made/a/b succeeds twice,
    // creating parents the first time, and reading the tree folder itself is a 500 FILE_ERROR.
    const Case cases[] = {
        {"readFile", {{"path", at("text.txt")}}, 200, "hello", "", ""},
        {"readFile", {{"path", at("binary.bin")}, {"encoding", "base64"}}, 200, "YWL//g==", "", ""},
        {"readFile", {{"path", at("missing")}}, 404, "NOT_FOUND", "path", at("missing")},
        {"readFile",
         {{"path", at("locked.txt")}},
         403,
         "PERMISSION_DENIED",
         "path",
         at("locked.txt")},
        {"readFile", {{"path", at("binary.bin")}}, 422, "NOT_UTF8", "path", at("binary.bin")},
        {"readFile", {{"path", at("huge.bin")}}, 413, "FILE_TOO_LARGE", "path", at("huge.bin")},
        {"readFile", {{"path", tree.path.string()}}, 500, "FILE_ERROR", "path", tree.path.string()},
        {"readFile", {}, 400, "INVALID_SERVICE_PARAMETER", "path", ""},
        {"readFile",
         {{"path", at("text.txt")}, {"encoding", "latin1"}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "encoding",
         ""},
        {"writeFile", {{"path", at("new.txt")}, {"data", "new"}}, 200, "ok", "", ""},
        {"writeFile", {{"path", at("script.sh")}, {"data", "#!/bin/sh\n"}}, 200, "ok", "", ""},
        {"writeFile", {{"path", at("chain.txt")}, {"data", "first"}}, 200, "ok", "", ""},
        {"readFile", {{"path", at("by-link.txt")}}, 200, "first", "", ""},
        {"writeFile", {{"path", at("link.txt")}, {"data", "second"}}, 200, "ok", "", ""},
        {"writeFile",
         {{"path", at("draft.txt")}, {"data", "ZHJhZnQ="}, {"encoding", "base64"}},
         200,
         "ok",
         "",
         ""},
        {"writeFile",
         {{"path", at("missing/x.txt")}, {"data", "x"}},
         404,
         "NOT_FOUND",
         "path",
         at("missing/x.txt")},
        {"writeFile",
         {{"path", at("sealed/x.txt")}, {"data", "x"}},
         403,
         "PERMISSION_DENIED",
         "path",
         at("sealed/x.txt")},
        {"writeFile",
         {{"path", at("locked.txt")}, {"data", "x"}},
         403,
         "PERMISSION_DENIED",
         "path",
         at("locked.txt")},
        {"writeFile",
         {{"path", at("text.txt")}, {"data", 5}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "data",
         ""},
        {"writeFile",
         {{"path", at("text.txt")}, {"data", "%%"}, {"encoding", "base64"}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "data",
         ""},
        {"makeFolder", {{"path", at("made/a/b")}}, 200, "ok", "", ""},
        {"makeFolder", {{"path", at("made/a/b")}}, 200, "ok", "", ""},
        {"makeFolder", {{"path", at("text.txt")}}, 409, "ALREADY_EXISTS", "path", at("text.txt")},
        {"makeFolder",
         {{"path", at("sealed/sub")}},
         403,
         "PERMISSION_DENIED",
         "path",
         at("sealed/sub")},
        {"rename",
         {{"from", at("draft.txt")}, {"to", at("text.txt")}},
         409,
         "ALREADY_EXISTS",
         "to",
         at("text.txt")},
        {"rename",
         {{"from", at("missing")}, {"to", at("other")}},
         404,
         "NOT_FOUND",
         "from",
         at("missing")},
        {"rename",
         {{"from", at("sealed/inner.txt")}, {"to", at("out.txt")}},
         403,
         "PERMISSION_DENIED",
         "from",
         at("sealed/inner.txt")},
        {"rename", {{"from", at("draft.txt")}}, 400, "INVALID_SERVICE_PARAMETER", "to", ""},
        {"rename", {{"from", at("draft.txt")}, {"to", at("moved.txt")}}, 200, "ok", "", ""},
        {"readFile", {{"path", at("moved.txt")}}, 200, "draft", "", ""},
        {"remove", {{"path", at("full")}}, 409, "FOLDER_NOT_EMPTY", "path", at("full")},
        {"remove", {{"path", at("missing")}}, 404, "NOT_FOUND", "path", at("missing")},
        {"remove",
         {{"path", at("sealed/inner.txt")}},
         403,
         "PERMISSION_DENIED",
         "path",
         at("sealed/inner.txt")},
        {"remove",
         {{"path", at("moved.txt")}, {"trash", "yes"}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "trash",
         ""},
        {"remove", {{"path", at("empty")}}, 200, "ok", "", ""},
        {"remove", {{"path", at("moved.txt")}}, 200, "ok", "", ""},
    };
    for (const auto& c : cases) {
        // Label for failure messages, since the same request name recurs with different bodies.
        const std::string name = c.request + " " + json::serialize(c.body);
        const auto reply = patch(host, c.request, c.body, c.status);
        if (c.status == 200) {
            // A success is exactly one member named after the request, holding the expected result
            // and nothing else.
            EXPECT_EQ(reply, json::value(json::object{{c.request, c.expected}})) << name;
            continue;
        }
        // Every refusal is the one error reply: the request, the member, then status and code.
        std::string description(c.expected.as_string());
        std::replace(description.begin(), description.end(), '_', ' ');
        EXPECT_EQ(reply.at("code"), c.expected) << name;
        EXPECT_EQ(reply.at("description"), json::string(description)) << name;
        EXPECT_EQ(reply.at("status"), c.status) << name;
        EXPECT_EQ(reply.at("param"), json::string(c.param)) << name;
        EXPECT_EQ(reply.at("id"), json::string(c.request)) << name;
        // The refused body comes back unchanged under request, so a client can match a refusal to
        // what it sent.
        EXPECT_EQ(reply.at("request"), c.body) << name;
        // Parameter faults carry no path; only refusals about an actual file name it.
        if (c.path.empty()) {
            EXPECT_FALSE(reply.as_object().contains("path")) << name;
        } else {
            EXPECT_EQ(reply.at("path"), json::string(c.path)) << name;
        }
        // A reason comes with the system's failures (500) and tells how to read other text (422).
        EXPECT_EQ(reply.as_object().contains("reason"), c.status == 500 || c.status == 422) << name;
    }
    // text.txt survived the refused base64 write and data-type write, the refused makeFolder and
    // the refused rename onto it.
    EXPECT_EQ(contents(tree.path / "text.txt"), "hello");
    EXPECT_EQ(contents(tree.path / "script.sh"), "#!/bin/sh\n");
    EXPECT_EQ(contents(tree.path / "sealed/inner.txt"), "inner");
    // The links are the user's: they stay, and the file they name holds the data.
    EXPECT_EQ(contents(tree.path / "by-link.txt"), "second");
    // Both links are still links: writes through chain.txt and then link.txt each landed in
    // by-link.txt, the second overwriting the first.
    EXPECT_EQ(fs::read_symlink(tree.path / "link.txt"), "by-link.txt");
    EXPECT_EQ(fs::read_symlink(tree.path / "chain.txt"), tree.path / "link.txt");
    EXPECT_TRUE(fs::is_directory(tree.path / "made/a/b"));
    // A replaced file keeps its mode; a new one has the host's default (its umask is ours).
    const mode_t mask = umask(0);
    umask(mask);
    // writeFile replaced the contents of script.sh (checked above) yet its 0750 mode stays.
    EXPECT_EQ(fs::status(tree.path / "script.sh").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(fs::status(tree.path / "new.txt").permissions(),
              static_cast<fs::perms>(0666 & ~mask));
    // Nothing else, and no temporary file, is left.
    EXPECT_EQ(names(tree.path),
              (std::set<std::string>{"text.txt", "binary.bin", "locked.txt", "script.sh", "sealed",
                                     "full", "made", "new.txt", "huge.bin", "link.txt", "chain.txt",
                                     "by-link.txt"}));
    // Every write, folder, rename and remove aimed into sealed was refused before changing it.
    EXPECT_EQ(names(tree.path / "sealed"), std::set<std::string>{"inner.txt"});
    // The host stops cleanly with exit code 0 after all the refusals.
    EXPECT_EQ(host.stop(), 0);
}

// Every parameter is checked against its request's table before any file is touched: a value of
// another kind, an unknown word or a fault inside "filter" is a 400 naming the top-level member,
// with "reason" saying where inside it.
TEST(FileRequests, RefuseWrongParametersBeforeTouchingAnything) {
    // Every case below must be refused, so the host's permissions play no part and it runs with
    // default options.
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    tree.write("kept.txt", "kept");
    // Returns a json::value so it sits directly in bodies; at("") is the tree folder with a
    // trailing separator.
    const auto at = [&tree](const std::string& name) {
        return json::value((tree.path / name).string());
    };
    // An empty param or reason means the expected reply leaves that member out.
    struct Case {
        std::string request;
        json::value body;
        std::string param, reason;
    };
    // Reasons appear only for faults inside filter and for a body that is not an object, whose
    // reply has no param. Words are exact: "UTF8" and the string "true" are refused. writeFile
    // with data 5 and encoding latin1 names data, so data is checked before encoding; nullptr
    // where a value is given is refused like any wrong type.
    const Case cases[] = {
        {"directory", {{"folder", 5}}, "folder", ""},
        {"directory", {{"folder", nullptr}}, "folder", ""},
        {"directory", {{"folder", at("")}, {"filter", "a.*"}}, "filter", ""},
        {"directory",
         {{"folder", at("")}, {"filter", {{"nameFilter", 5}}}},
         "filter",
         "filter.nameFilter is a string"},
        {"directory", {{"filter", {{"types", "file"}}}}, "filter", "filter.types is an array"},
        {"directory",
         {{"folder", at("")}, {"filter", {{"types", json::array{1, "file"}}}}},
         "filter",
         "filter.types[0] is folder, file or volume"},
        {"directory",
         {{"folder", at("")}, {"filter", {{"types", json::array{"file", "files"}}}}},
         "filter",
         "filter.types[1] is folder, file or volume"},
        {"write", {{"path", 5}, {"data", "d"}}, "path", ""},
        {"readFile", {{"path", ""}}, "path", ""},
        // A string ends at its first NUL: this path is empty.
        {"readFile", {{"path", json::string(std::string_view("\0kept.txt", 9))}}, "path", ""},
        {"readFile", {{"path", at("kept.txt")}, {"encoding", nullptr}}, "encoding", ""},
        {"readFile", {{"path", at("kept.txt")}, {"encoding", "UTF8"}}, "encoding", ""},
        {"writeFile", {{"path", at("new.txt")}}, "data", ""},
        {"writeFile", {{"path", at("new.txt")}, {"data", 5}, {"encoding", "latin1"}}, "data", ""},
        {"writeFile",
         {{"path", at("new.txt")}, {"data", "new"}, {"encoding", "latin1"}},
         "encoding",
         ""},
        {"writeFile",
         {{"path", at("kept.txt")}, {"data", "AAE"}, {"encoding", "base64"}},
         "data",
         ""},
        {"makeFolder", {{"path", json::array{at("made")}}}, "path", ""},
        {"rename", {{"from", at("kept.txt")}, {"to", ""}}, "to", ""},
        {"rename", {{"from", 1}, {"to", at("moved.txt")}}, "from", ""},
        {"remove", {{"path", at("kept.txt")}, {"trash", "true"}}, "trash", ""},
        {"remove", {{"path", at("kept.txt")}, {"trash", 1}}, "trash", ""},
        {"remove", {{"path", at("kept.txt")}, {"trash", nullptr}}, "trash", ""},
        // Not an object.
        {"remove", json::array{at("kept.txt")}, "", "the body is a JSON object"},
    };
    for (const auto& c : cases) {
        const std::string body = json::serialize(c.body);
        // Members go in the order id, request, param, reason, status, code, description;
        // boost::json keeps insertion order when serializing, so the comparison as text checks the
        // host's member order too.
        json::object expected{{"id", c.request}, {"request", c.body}};
        if (!c.param.empty())
            expected["param"] = c.param;
        if (!c.reason.empty())
            expected["reason"] = c.reason;
        expected.insert({{"status", 400},
                         {"code", "INVALID_SERVICE_PARAMETER"},
                         {"description", "INVALID SERVICE PARAMETER"}});
        const auto reply = host.request("PATCH", "/fileManager/" + c.request, {}, body);
        EXPECT_EQ(reply.status, 400) << c.request << " " << body;
        // Comparing whole serialized bodies also proves no other member, such as path, is present.
        EXPECT_EQ(reply.body, json::serialize(expected)) << c.request << " " << body;
    }
    // None of the refused writes, folders, renames or removes touched the tree.
    EXPECT_EQ(names(tree.path), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(contents(tree.path / "kept.txt"), "kept");
    // Any body is echoed by "read".
    const auto echo = host.request("PATCH", "/fileManager/read", {}, "[5,null]");
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, R"({"read":{"echo":{"id":"read","request":[5,null]}}})");
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, KeepBytesWholeInBothEncodings) {
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    const auto path = (tree.path / "data.bin").string();

    // 1 MiB of pseudo-random bytes from a fixed seed, so a failure repeats with the same data;
    // every byte value can occur, NUL and bytes invalid in UTF-8 included.
    std::string binary(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& byte : binary)
        byte = static_cast<char>(random());
    // This output is both the data sent and the exact reply expected back, so the host's encoder
    // must match hbase64::encode byte for byte, padding included.
    const std::string encoded = hbase64::encode(binary);
    patch(host, "writeFile", {{"path", path}, {"data", encoded}, {"encoding", "base64"}}, 200);
    EXPECT_EQ(contents(path), binary);
    EXPECT_EQ(patch(host, "readFile", {{"path", path}, {"encoding", "base64"}}, 200),
              json::value(json::object{{"readFile", encoded}}));

    // Text keeps its NUL characters both ways.
    const std::string text("caf\xc3\xa9\0\xe2\x82\xac", 9);
    patch(host, "writeFile", {{"path", path}, {"data", json::string(text)}}, 200);
    EXPECT_EQ(contents(path), text);
    // The text written as JSON text comes back as the same nine bytes, NUL included.
    EXPECT_EQ(patch(host, "readFile", {{"path", path}}, 200),
              json::value(json::object{{"readFile", json::string(text)}}));
    // The same bytes read as base64 must give this fixed string.
    EXPECT_EQ(patch(host, "readFile", {{"path", path}, {"encoding", "base64"}}, 200),
              json::value(json::object{{"readFile", "Y2Fmw6kA4oKs"}}));
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, ReplacingIsAtomicForConcurrentReaders) {
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    const fs::path path = tree.path / "large.txt";
    // 4 << 20 = 4194304 bytes per version, large enough that a write takes many steps in which a
    // reader could catch it half done.
    constexpr std::size_t size = 4 << 20;
    tree.write("large.txt", std::string(size, 'a'));

    // done is the only value shared while both threads run; faults and reads are touched only by
    // the reader and looked at after join.
    std::atomic<bool> done{false};
    std::vector<std::string> faults;
    int reads = 0;
    std::thread reader([&] {
        while (!done) {
            const std::string seen = contents(path);
            ++reads;
            // size is tested first, so front() is reached only on a full-size read; a partly
            // written file would show a shorter size or two different letters.
            const bool whole =
                seen.size() == size && seen.find_first_not_of(seen.front()) == std::string::npos;
            if (!whole)
                faults.push_back("size " + std::to_string(seen.size()) + " starting with " +
                                 seen.substr(0, 1));
        }
    });
    // Eight full replacements, b to i, each sent only after the previous reply came back.
    for (char letter = 'b'; letter <= 'i'; ++letter)
        patch(host, "writeFile", {{"path", path.string()}, {"data", std::string(size, letter)}},
              200);
    // The reader stops only after the last reply, and join comes before faults is read.
    done = true;
    reader.join();
    EXPECT_EQ(faults, std::vector<std::string>{}) << "of " << reads << " reads";
    EXPECT_EQ(contents(path), std::string(size, 'i'));
    // The eight replacements left no temporary file beside the target.
    EXPECT_EQ(names(tree.path), std::set<std::string>{"large.txt"});
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, FailedReplacementsLeaveTheOldFileAndNoTemporaryFile) {
    TempFolder tree;
    const fs::path place = tree.path / "small";
    fs::create_directory(place);
    // A file system of its own that fills up, then turns read-only.
    if (getuid() != 0 || mount("tmpfs", place.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small file system needs root with the right to mount";
    // Detaches the mount on every exit path; declared after tree, so it runs before TempFolder
    // removes the folder.
    struct Unmount {
        fs::path place;
        ~Unmount() { umount2(place.c_str(), MNT_DETACH); }
    } unmount{place};
    const fs::path path = place / "old.txt";
    // Written after the mount, so it lands on the small file system.
    tree.write("small/old.txt", "old");

    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    struct Case {
        std::string state, reason;
    };
    // Runs in order: the full case first, then the same file system remounted read-only; each
    // reason is the system's text for that failure.
    for (const Case& c :
         {Case{"full", "No space left on device"}, Case{"read-only", "Read-only file system"}}) {
        if (c.state == "read-only") {
            // The remount keeps the contents, so old.txt is still there for the read-only case.
            ASSERT_EQ(mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        const auto reply = patch(
            host, "writeFile", {{"path", path.string()}, {"data", std::string(1 << 20, 'n')}}, 500);
        EXPECT_EQ(reply.at("code"), "FILE_ERROR") << c.state;
        EXPECT_EQ(reply.at("reason"), json::string(c.reason)) << c.state;
        // The refused replacement leaves the old contents and no temporary file, in both states.
        EXPECT_EQ(contents(path), "old") << c.state;
        EXPECT_EQ(names(place), std::set<std::string>{"old.txt"}) << c.state;
    }
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, TrashMovesIntoTheUsersTrashAndLoadsGioOnlyThen) {
    TempFolder home;
    fs::create_directory(home.path / "data");
    // HOME and XDG_DATA_HOME point into the temporary folder, so the trash is made under
    // data/Trash rather than the user's own; false keeps the host from being run as nobody.
    Host host(
        catalogue(), frontEnd, {"-app:app"},
        {{{"HOME", home.path.string()}, {"XDG_DATA_HOME", (home.path / "data").string()}}, false});
    ASSERT_TRUE(host.waitServing()) << host.log();
    // True when the host process has libgio-2.0 mapped, read from /proc/<pid>/maps.
    const auto mapsGio = [&host] {
        return contents("/proc/" + std::to_string(host.process->pid()) + "/maps")
                   .find("libgio-2.0") != std::string::npos;
    };
    home.write("notes.txt", "notes");
    home.write("album/photo", "photo");
    // Checked after the host is serving and before any request asks for the trash.
    EXPECT_FALSE(mapsGio()) << "GIO is loaded before the first trash request";

    // A file and a non-empty folder: both must move whole.
    for (const std::string name : {"notes.txt", "album"}) {
        patch(host, "remove", {{"path", (home.path / name).string()}, {"trash", true}}, 200);
        EXPECT_FALSE(fs::exists(home.path / name)) << name;
        // The trash layout under XDG_DATA_HOME: the entry goes under files and a <name>.trashinfo
        // record under info.
        EXPECT_TRUE(fs::exists(home.path / "data/Trash/files" / name)) << name;
        EXPECT_TRUE(fs::exists(home.path / "data/Trash/info" / (name + ".trashinfo"))) << name;
    }
    EXPECT_EQ(contents(home.path / "data/Trash/files/album/photo"), "photo");
    // After the trash requests the library is mapped.
    EXPECT_TRUE(mapsGio());
    const auto missing = (home.path / "notes.txt").string();
    // notes.txt was moved away above, so trashing it again is a 404 that names the path.
    EXPECT_EQ(patch(host, "remove", {{"path", missing}, {"trash", true}}, 404).at("path"),
              json::string(missing));
    EXPECT_EQ(host.stop(), 0);
}

namespace {

// The host's peak resident memory, from /proc.
std::uint64_t peakMemory(pid_t pid) {
    // VmHWM is in kB: in "VmHWM:   123456 kB", substr(6) starts at the spaces, stoull skips them
    // and stops before " kB", and << 10 gives 123456 × 1024 = 126418944 bytes.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) << 10;
    // Reaching here records a failure; 0 then lets the caller's comparison pass quietly.
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

// A PATCH on a plain connection, its reply read until the host closes: a reply of tens of
// megabytes comes quicker so than through a parser built with sanitizers. The body must have
// the length the head announces.
HTestResponse patchRaw(std::uint16_t port, const std::string& target, const std::string& body) {
    // Connection: close makes the host close after the reply, so the end of the reply is the close
    // rather than a parsed length.
    HTestRawConnection connection("127.0.0.1", port);
    EXPECT_TRUE(connection.send("PATCH " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body));
    auto received = connection.readUntilClose(std::chrono::seconds(120));
    EXPECT_TRUE(received.closed);
    HTestResponse reply;
    const auto headEnd = received.data.find("\r\n\r\n");
    // At least 12 bytes are needed for "HTTP/1.1 " and a three-digit status.
    if (headEnd == std::string::npos || received.data.size() < 12) {
        ADD_FAILURE() << "no reply head: " << received.data.substr(0, 200);
        return reply;
    }
    // The status code sits at offsets 9 to 11 of the status line, after "HTTP/1.1 ".
    reply.status = std::stoi(received.data.substr(9, 3));
    // static so the pattern is compiled once; icase lets the header name match in any case.
    static const std::regex length("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
    std::smatch match;
    // Keeps the CRLF of the last header, so the pattern's trailing \r\n also matches when
    // Content-Length is the last header.
    const std::string head = received.data.substr(0, headEnd + 2);
    EXPECT_TRUE(std::regex_search(head, match, length)) << head;
    reply.body = received.data.substr(headEnd + 4);
    if (!match.empty()) {
        // A body shorter than announced means the host closed partway through its reply.
        EXPECT_EQ(std::stoull(match[1]), reply.body.size()) << "a reply cut short";
    }
    return reply;
}

} // namespace

// A reply is sent whole or refused before it starts: what encoding adds (six bytes for a zero
// byte in JSON text, a third in base64) is counted first, and the reading never holds the file
// and its reply at once beyond the reply itself.
TEST(FileRequests, ReadRepliesAreWholeOrRefusedBeforeTheyStart) {
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    // 96 << 20 = 100663296 bytes, the limit a 413 refusal must report.
    constexpr std::size_t kReplyLimit = std::size_t{96} << 20;
    tree.write("zeros60", "");
    fs::resize_file(tree.path / "zeros60", std::uintmax_t{60} << 20);
    tree.write("zeros15", "");
    // 15 MiB of zeros as JSON text: 15728640 × 6 = 94371840 bytes plus the 15 bytes of the
    // wrapper, just under 100663296, so it is answered whole.
    fs::resize_file(tree.path / "zeros15", std::uintmax_t{15} << 20);
    // Characters of one to four bytes and every kind of escape, cut by the ends of the blocks
    // in which the file is read.
    std::string mixed;
    // The pattern is 18 bytes long, not a power of two, so its multi-byte sequences and escapes
    // fall across block ends at shifting places through the 3 MiB.
    while (mixed.size() < (3u << 20))
        mixed += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\\\n\t\x01\x1f\x7f/";
    tree.write("mixed.txt", mixed);
    // The first invalid byte comes after 1 MiB of valid text, at offset 1048576, which the 422
    // must report.
    tree.write("late.bin", std::string(1 << 20, 'a') + "\xff");
    // The last two bytes start a three-byte sequence that the end of file cuts short; the offset
    // reported is 2, where that sequence starts.
    tree.write("cut.txt", "ab\xe2\x82");
    const auto at = [&tree](const std::string& name) {
        return (tree.path / name).string();
    };

    // The whole reply of a file of zero bytes: `count` times `unit` inside the string.
    const auto zeros = [](std::size_t count, const std::string& unit) {
        std::string units = unit;
        while (units.size() < count * unit.size())
            units += units;
        units.resize(count * unit.size());
        return R"({"readFile":")" + units + "\"}";
    };
    struct Case {
        std::string name, encoding;
        int status;
        // The reply for 200, else the code.
        std::string expected;
        // The offset for 422.
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"zeros60", "utf8", 413, "REPLY_TOO_LARGE", 0},
        {"zeros60", "base64", 200, zeros((std::size_t{60} << 20) / 3 * 4, "A"), 0},
        {"zeros15", "utf8", 200, zeros(std::size_t{15} << 20, "\\u0000"), 0},
        {"late.bin", "utf8", 422, "NOT_UTF8", 1 << 20},
        {"cut.txt", "utf8", 422, "NOT_UTF8", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.encoding);
        const json::object body{{"path", at(c.name)}, {"encoding", c.encoding}};
        // The large replies are read raw, with their length checked against the head.
        const auto reply = patchRaw(host.port, "/fileManager/readFile", json::serialize(body));
        ASSERT_EQ(reply.status, c.status) << reply.body.substr(0, 300);
        if (c.status == 200) {
            EXPECT_EQ(reply.body.size(), c.expected.size());
            // EXPECT_TRUE on == keeps a failure from printing tens of megabytes; only a prefix is
            // shown.
            EXPECT_TRUE(reply.body == c.expected) << reply.body.substr(0, 100);
            continue;
        }
        const json::value refusal = json::parse(reply.body);
        EXPECT_EQ(refusal.at("code"), json::string(c.expected));
        EXPECT_EQ(refusal.at("param"), "path");
        EXPECT_EQ(refusal.at("path"), json::string(at(c.name)));
        if (c.status == 413) {
            // The 413 reports the limit; the 422 instead reports where the text stops being UTF-8.
            EXPECT_EQ(refusal.at("limit"), kReplyLimit);
        } else {
            EXPECT_EQ(refusal.at("offset"), c.offset);
        }
    }
    // Decoding the reply through the JSON parser and comparing to the bytes proves every escape
    // and cut sequence was written correctly.
    EXPECT_EQ(patch(host, "readFile", {{"path", at("mixed.txt")}}, 200),
              json::value(json::object{{"readFile", json::string(mixed)}}));
    const auto peak = peakMemory(host.process->pid());
    // The peak covers the whole test, including the 80 MiB and 90 MiB replies, so holding a file
    // and its encoded reply together would exceed 400 MiB.
    EXPECT_LT(peak, std::uint64_t{400} << 20) << "peak resident memory " << (peak >> 20) << " MiB";
    EXPECT_EQ(host.stop(), 0);
}

namespace {

// The file of `folder` that process `pid` has open, other than those `excluded` (an unnamed
// file shows as "#<inode> (deleted)"); empty when there is none. The folder itself does not
// count.
std::string heldFileIn(pid_t pid, const fs::path& folder, const std::set<fs::path>& excluded) {
    // The error_code overloads keep a vanished process or descriptor from throwing; a descriptor
    // whose link cannot be read is skipped.
    std::error_code error;
    // The trailing separator keeps the folder itself, and a sibling whose name merely begins the
    // same way, from matching.
    const std::string inside = folder.string() + "/";
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(inside) && !excluded.contains(target))
            return target;
    }
    return {};
}

bool isStopped(pid_t pid) {
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows "pid (name) "; the name may itself hold ')' and spaces, so the last
    // ')' is searched for, and the state lies two characters past it.
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

// Polls condition with a yield between tries until it holds or the deadline passes; true only if
// it held in time.
template <typename Condition> bool waitUntil(Condition condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Sends `writeFile` of a large file to `path` and kills the host (SIGKILL) while it holds its
// new file open beside it under another name: the host is stopped first, and killed only if it
// still has that file open then. A write that ends first is tried again. True once the host was
// killed in the middle of a write. `other` is a file the host may open meanwhile.
bool killDuringWrite(Host& host, const fs::path& path, const fs::path& other = {}) {
    // 48 MiB of data, so the host keeps its new file open long enough to be caught there.
    const std::string data(std::size_t{48} << 20, 'n');
    const std::string body = json::serialize(json::object{{"path", path.string()}, {"data", data}});
    const pid_t pid = host.process->pid();
    const fs::path folder = path.parent_path();
    // Descriptors on the target itself or on other do not count as the host's new file; an empty
    // other just adds an empty path.
    const std::set<fs::path> excluded{path, other};
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::atomic<bool> answered{false};
        // Sends the write from its own thread, so this one can watch the host; a killed host
        // closes the connection and the call throws.
        std::thread request([&] {
            try {
                httpRequest("127.0.0.1", host.port, "PATCH", "/fileManager/writeFile", {}, body,
                            std::chrono::seconds(60));
            } catch (const std::runtime_error&) {
                // The host was killed: no reply.
            }
            answered = true;
        });
        // Waits until the host either answers or holds some file in the folder other than the
        // excluded ones.
        const bool writing =
            waitUntil([&] { return answered || !heldFileIn(pid, folder, excluded).empty(); },
                      std::chrono::seconds(60));
        if (writing && !answered) {
            ::kill(pid, SIGSTOP);
            const bool stopped =
                waitUntil([&] { return isStopped(pid); }, std::chrono::seconds(10));
            const std::string held = heldFileIn(pid, folder, excluded);
            // The instant in which an unnamed file has been named but not yet renamed is left
            // out: a host killed there leaves a named file, which its next write here removes.
            const std::set<std::string> listing = names(folder);
            // naming is the moment in which the held file is still unnamed yet an extra entry
            // already shows in the folder.
            const bool naming = held.ends_with(" (deleted)") &&
                                std::any_of(listing.begin(), listing.end(), [&](const auto& name) {
                                    return !excluded.contains(folder / name);
                                });
            // Kill only when the host is stopped and still holds its new file outside that moment;
            // otherwise resume it, let the write finish and try again, up to five times.
            if (stopped && !held.empty() && !naming) {
                host.process->signal(SIGKILL);
                request.join();
                return true;
            }
            ::kill(pid, SIGCONT);
        }
        request.join();
    }
    return false;
}

} // namespace

// A host killed while it writes leaves the old file whole and no temporary file: the new
// content grows in an unnamed file.
TEST(FileRequests, AHostKilledWhileWritingLeavesNothingBehind) {
    TempFolder tree;
    tree.write("target.txt", "old");
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    ASSERT_TRUE(killDuringWrite(host, tree.path / "target.txt")) << host.log();
    // waitExit reports death by a signal as 128 plus the signal, 137 here.
    EXPECT_EQ(host.waitExit(), 128 + SIGKILL);
    // The new contents grew in an unnamed file, so the kill leaves no entry beside the target.
    EXPECT_EQ(names(tree.path), std::set<std::string>{"target.txt"});
    // Old or new, and whole.
    const std::string left = contents(tree.path / "target.txt");
    // The write was cut at some point before its end, so the file is either all old or all new,
    // never a mix.
    EXPECT_TRUE(left == "old" || left == std::string(std::size_t{48} << 20, 'n'))
        << left.size() << " bytes";
}

// On a file system without unnamed files (FUSE through bindfs), a host killed while it writes
// leaves its named temporary file; the next write in that folder removes it, but never the
// temporary file of a host that is writing (it holds a lock on it).
TEST(FileRequests, LeftoversOfAKilledHostAreRemovedByTheNextWriteWithoutUnnamedFiles) {
    if (getuid() != 0)
        GTEST_SKIP() << "mounting with FUSE needs root";
    TempFolder backing;
    TempFolder place;
    // bindfs runs in the foreground (-f) as a child of the test, mounting backing onto place.
    HTestProcess bindfs(HTestProcess::Options{
        "/usr/bin/bindfs", {"-f", backing.path.string(), place.path.string()}, {}, true, ""});
    struct Unmount {
        fs::path place;
        ~Unmount() { umount2(place.c_str(), MNT_DETACH); }
    } unmount{place.path};
    // Polls the mount table for the mount point with spaces on both sides, so a longer path
    // beginning the same way does not match.
    ASSERT_TRUE(waitUntil(
        [&] {
            return contents("/proc/self/mountinfo").find(" " + place.path.string() + " ") !=
                   std::string::npos;
        },
        std::chrono::seconds(20)))
        << bindfs.stderrText();
    {
        // Confirms the mount refuses unnamed files with EOPNOTSUPP, so the named temporary file is
        // what gets exercised.
        const int unnamed = ::open(place.path.c_str(), O_TMPFILE | O_WRONLY, 0600);
        ASSERT_LT(unnamed, 0) << "bindfs now has O_TMPFILE: the fallback is not tried here";
        ASSERT_EQ(errno, EOPNOTSUPP);
    }
    // Written through the mount, so it is seen just as the host will see it.
    std::ofstream(place.path / "target.txt") << "old";
    // The temporary file of another host, which is writing.
    const std::string foreign = ".taviro-00000000000000aa.tmp";
    const int held = ::open((place.path / foreign).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // An exclusive flock held until the end, marking the file as in use by a writer.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    {
        Host killed(catalogue(), frontEnd, {"-app:app"});
        ASSERT_TRUE(killed.waitServing()) << killed.log();
        // foreign is passed as other, so a descriptor the host may open on it is not mistaken for
        // the file being written.
        ASSERT_TRUE(killDuringWrite(killed, place.path / "target.txt", place.path / foreign))
            << killed.log();
        EXPECT_EQ(killed.waitExit(), 128 + SIGKILL);
    }
    std::set<std::string> left = names(place.path);
    // Three entries: the target, the locked foreign file, and the named temporary file the killed
    // host left.
    EXPECT_EQ(left.size(), 3u);
    EXPECT_TRUE(left.contains("target.txt") && left.contains(foreign));
    // The killed write never replaced the target.
    EXPECT_EQ(contents(place.path / "target.txt"), "old");

    Host next(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(next.waitServing()) << next.log();
    // A write in the same folder, to another file, clears the leftover while the locked foreign
    // file stays.
    patch(next, "writeFile", {{"path", (place.path / "other.txt").string()}, {"data", "x"}}, 200);
    EXPECT_EQ(names(place.path), (std::set<std::string>{"target.txt", "other.txt", foreign}));
    EXPECT_EQ(next.stop(), 0);
    ::close(held);
}
