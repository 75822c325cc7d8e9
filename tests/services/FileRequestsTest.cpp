#include "HBase64.h"
#include "HostFixture.h"

#include <boost/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr uid_t kNobody = 65534;

std::string catalogue() {
    return R"([{"id": "app", "fileSystem": "front", "serverPort": 0, "services": ["fileManager"]}])";
}

const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>home</p>"}};

json::value patch(const Host& host, const std::string& request, const json::object& body,
                  int expectedStatus) {
    const std::string text = json::serialize(body);
    const auto reply = host.request("PATCH", "/fileManager/" + request, {}, text);
    EXPECT_EQ(reply.status, expectedStatus) << request << " " << text << "\n" << reply.body;
    return json::parse(reply.body);
}

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.insert(entry.path().filename().string());
    return result;
}

} // namespace

TEST(FileRequests, AnswerResultsAndRefusalsByCase) {
    // The superuser passes every permission check, so the host runs as nobody then.
    const bool root = getuid() == 0;
    Host host(catalogue(), frontEnd, {"-app:app"}, {{}, root});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    tree.write("text.txt", "hello");
    tree.write("binary.bin", std::string("ab\xff\xfe", 4));
    tree.write("locked.txt", "secret");
    tree.write("script.sh", "old");
    tree.write("sealed/inner.txt", "inner");
    tree.write("full/entry", "x");
    fs::create_directory(tree.path / "empty");
    // Sparse: one byte more than a read answers.
    tree.write("huge.bin", "");
    fs::resize_file(tree.path / "huge.bin", (std::uintmax_t{64} << 20) + 1);
    if (root) {
        ASSERT_EQ(chown(tree.path.c_str(), kNobody, kNobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(tree.path)) {
            ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        }
    }
    fs::permissions(tree.path / "locked.txt", fs::perms::none);
    fs::permissions(tree.path / "script.sh", static_cast<fs::perms>(0750));
    // Entries can be read, not added or removed; writable again before the folder is removed.
    fs::permissions(tree.path / "sealed", static_cast<fs::perms>(0555));
    struct Restore {
        fs::path sealed;
        ~Restore() {
            std::error_code ignored;
            fs::permissions(sealed, fs::perms::owner_all, ignored);
        }
    } restore{tree.path / "sealed"};
    const auto at = [&tree](const std::string& name) {
        return (tree.path / name).string();
    };

    struct Case {
        std::string request;
        json::object body;
        int status;
        // The result for 200, else the code.
        json::value expected;
        std::string param, path;
    };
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
        const std::string name = c.request + " " + json::serialize(c.body);
        const auto reply = patch(host, c.request, c.body, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply, json::value(json::object{{c.request, c.expected}})) << name;
            continue;
        }
        EXPECT_EQ(reply.at("code"), c.expected) << name;
        EXPECT_EQ(reply.at("param"), json::string(c.param)) << name;
        EXPECT_EQ(reply.at("id"), json::string(c.request)) << name;
        if (c.path.empty()) {
            EXPECT_FALSE(reply.as_object().contains("path")) << name;
        } else {
            EXPECT_EQ(reply.at("path"), json::string(c.path)) << name;
        }
        // A reason comes with the system's failures (500) and tells how to read other text (422).
        EXPECT_EQ(reply.as_object().contains("reason"), c.status == 500 || c.status == 422) << name;
    }
    EXPECT_EQ(contents(tree.path / "text.txt"), "hello");
    EXPECT_EQ(contents(tree.path / "script.sh"), "#!/bin/sh\n");
    EXPECT_EQ(contents(tree.path / "sealed/inner.txt"), "inner");
    EXPECT_TRUE(fs::is_directory(tree.path / "made/a/b"));
    // A replaced file keeps its mode; a new one has the host's default (its umask is ours).
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(tree.path / "script.sh").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(fs::status(tree.path / "new.txt").permissions(),
              static_cast<fs::perms>(0666 & ~mask));
    // Nothing else, and no temporary file, is left.
    EXPECT_EQ(names(tree.path),
              (std::set<std::string>{"text.txt", "binary.bin", "locked.txt", "script.sh", "sealed",
                                     "full", "made", "new.txt", "huge.bin"}));
    EXPECT_EQ(names(tree.path / "sealed"), std::set<std::string>{"inner.txt"});
    EXPECT_TRUE(host.process->waitForStdout(
        "HServerResponse::error::422:NOT_UTF8:readFile:param=path:NOT UTF8:",
        std::chrono::seconds(10)))
        << host.log();
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, KeepBytesWholeInBothEncodings) {
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    const auto path = (tree.path / "data.bin").string();

    std::string binary(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& byte : binary)
        byte = static_cast<char>(random());
    const std::string encoded = hbase64::encode(binary);
    patch(host, "writeFile", {{"path", path}, {"data", encoded}, {"encoding", "base64"}}, 200);
    EXPECT_EQ(contents(path), binary);
    EXPECT_EQ(patch(host, "readFile", {{"path", path}, {"encoding", "base64"}}, 200),
              json::value(json::object{{"readFile", encoded}}));

    // Text keeps its NUL characters both ways.
    const std::string text("caf\xc3\xa9\0\xe2\x82\xac", 9);
    patch(host, "writeFile", {{"path", path}, {"data", json::string(text)}}, 200);
    EXPECT_EQ(contents(path), text);
    EXPECT_EQ(patch(host, "readFile", {{"path", path}}, 200),
              json::value(json::object{{"readFile", json::string(text)}}));
    EXPECT_EQ(patch(host, "readFile", {{"path", path}, {"encoding", "base64"}}, 200),
              json::value(json::object{{"readFile", "Y2Fmw6kA4oKs"}}));
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, ReplacingIsAtomicForConcurrentReaders) {
    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    TempFolder tree;
    const fs::path path = tree.path / "large.txt";
    constexpr std::size_t size = 4 << 20;
    tree.write("large.txt", std::string(size, 'a'));

    std::atomic<bool> done{false};
    std::vector<std::string> faults;
    int reads = 0;
    std::thread reader([&] {
        while (!done) {
            const std::string seen = contents(path);
            ++reads;
            const bool whole =
                seen.size() == size && seen.find_first_not_of(seen.front()) == std::string::npos;
            if (!whole)
                faults.push_back("size " + std::to_string(seen.size()) + " starting with " +
                                 seen.substr(0, 1));
        }
    });
    for (char letter = 'b'; letter <= 'i'; ++letter)
        patch(host, "writeFile", {{"path", path.string()}, {"data", std::string(size, letter)}},
              200);
    done = true;
    reader.join();
    EXPECT_EQ(faults, std::vector<std::string>{}) << "of " << reads << " reads";
    EXPECT_EQ(contents(path), std::string(size, 'i'));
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
    struct Unmount {
        fs::path place;
        ~Unmount() { umount2(place.c_str(), MNT_DETACH); }
    } unmount{place};
    const fs::path path = place / "old.txt";
    tree.write("small/old.txt", "old");

    Host host(catalogue(), frontEnd, {"-app:app"});
    ASSERT_TRUE(host.waitServing()) << host.log();
    struct Case {
        std::string state, reason;
    };
    for (const Case& c :
         {Case{"full", "No space left on device"}, Case{"read-only", "Read-only file system"}}) {
        if (c.state == "read-only") {
            ASSERT_EQ(mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        const auto reply = patch(
            host, "writeFile", {{"path", path.string()}, {"data", std::string(1 << 20, 'n')}}, 500);
        EXPECT_EQ(reply.at("code"), "FILE_ERROR") << c.state;
        EXPECT_EQ(reply.at("reason"), json::string(c.reason)) << c.state;
        EXPECT_EQ(contents(path), "old") << c.state;
        EXPECT_EQ(names(place), std::set<std::string>{"old.txt"}) << c.state;
    }
    EXPECT_EQ(host.stop(), 0);
}

TEST(FileRequests, TrashMovesIntoTheUsersTrashAndLoadsGioOnlyThen) {
    TempFolder home;
    fs::create_directory(home.path / "data");
    Host host(
        catalogue(), frontEnd, {"-app:app"},
        {{{"HOME", home.path.string()}, {"XDG_DATA_HOME", (home.path / "data").string()}}, false});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const auto mapsGio = [&host] {
        return contents("/proc/" + std::to_string(host.process->pid()) + "/maps")
                   .find("libgio-2.0") != std::string::npos;
    };
    home.write("notes.txt", "notes");
    home.write("album/photo", "photo");
    EXPECT_FALSE(mapsGio()) << "GIO is loaded before the first trash request";

    for (const std::string name : {"notes.txt", "album"}) {
        patch(host, "remove", {{"path", (home.path / name).string()}, {"trash", true}}, 200);
        EXPECT_FALSE(fs::exists(home.path / name)) << name;
        EXPECT_TRUE(fs::exists(home.path / "data/Trash/files" / name)) << name;
        EXPECT_TRUE(fs::exists(home.path / "data/Trash/info" / (name + ".trashinfo"))) << name;
    }
    EXPECT_EQ(contents(home.path / "data/Trash/files/album/photo"), "photo");
    EXPECT_TRUE(mapsGio());
    const auto missing = (home.path / "notes.txt").string();
    EXPECT_EQ(patch(host, "remove", {{"path", missing}, {"trash", true}}, 404).at("path"),
              json::string(missing));
    EXPECT_EQ(host.stop(), 0);
}
