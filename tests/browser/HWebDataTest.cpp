// Where the window keeps each application's web data, the data of the folders that the web
// engine chose before moved there, and which origins are the host's own.

#include "_core/browser/HWebData.h"
#include "TempFolder.h"
#include "_core/_helpers/HUrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(HWebData, EachApplicationHasItsOwnFoldersAndTheFirstTakesTheEarlierData) {
    TempFolder home;
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
    const HWebDataFolders one = hwebdata::foldersOf("one");
    EXPECT_EQ(one.data, home.path / "data/taviro/apps/one");
    EXPECT_EQ(one.cache, home.path / "cache/taviro/apps/one");
    // No id leaves the folder of ids or names another's.
    EXPECT_EQ(hwebdata::foldersOf("..").data.filename(), "%2E.");
    EXPECT_EQ(hwebdata::foldersOf("a/b").data.filename(), "a%2Fb");
    EXPECT_EQ(hwebdata::foldersOf("a%2Fb").data.filename(), "a%252Fb");

    // The engine's folders named after the program "taviro", which also holds the apps.
    home.write("data/taviro/localstorage/http_127.0.0.1_9080.localstorage", "kept");
    home.write("data/taviro/apps/other/localstorage/x", "other's");
    home.write("cache/taviro/WebKitCache/record", "cached");
    const HWebDataFolders earlier = hwebdata::earlierFoldersOf("taviro");
    hwebdata::adopt(one, earlier);
    EXPECT_EQ(contentOf(one.data / "localstorage/http_127.0.0.1_9080.localstorage"), "kept");
    EXPECT_EQ(contentOf(one.cache / "WebKitCache/record"), "cached");
    EXPECT_EQ(contentOf(home.path / "data/taviro/apps/other/localstorage/x"), "other's");
    EXPECT_FALSE(fs::exists(home.path / "data/taviro/localstorage"));

    // A later application starts with nothing; a later start of the first keeps what it has.
    home.write("data/taviro/localstorage/late", "late");
    const HWebDataFolders two = hwebdata::foldersOf("two");
    hwebdata::adopt(one, earlier);
    EXPECT_FALSE(fs::exists(one.data / "localstorage/late"));
    hwebdata::adopt(two, earlier);
    EXPECT_EQ(contentOf(two.data / "localstorage/late"), "late");
    EXPECT_TRUE(fs::is_directory(two.cache));
    // A program without a name of its own has no earlier folders: the base folders stay.
    for (const char* name : {"", ".", ".."})
        EXPECT_TRUE(hwebdata::earlierFoldersOf(name).data.empty()) << name;
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(HUrl, OriginsAreComparedAsBrowsersCompareThem) {
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9080/index.html", "http://127.0.0.1:9080"},
        {"HTTP://LocalHost:9080", "http://localhost:9080"},
        {"http://localhost:80/a?b#c", "http://localhost"},
        {"https://example.org:443/", "https://example.org"},
        {"http://user:secret@example.org:8080/", "http://example.org:8080"},
        {"http://[::1]:9080/x", "http://[::1]:9080"},
        {"http://[::1]/x", "http://[::1]"},
        {"mailto:someone@example.org", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hurl::normalOrigin(c.url), c.origin) << c.url;
    EXPECT_EQ(hurl::loopbackOrigins("::1", 9080),
              (std::vector<std::string>{"http://127.0.0.1:9080", "http://localhost:9080",
                                        "http://[::1]:9080", "http://[::1]:9080"}));
}
