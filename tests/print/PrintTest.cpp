// printManager and printJobManager of the real executable against a real CUPS scheduler.
//
// Each run starts its own cupsd (Debian's cups-daemon) in a temporary tree: its ServerRoot,
// RequestRoot, TempDir, cache, state and logs are there, ServerBin holds the system's filters and
// only the cups-pdf backend, and it listens on a domain socket in the tree, which the host finds
// through CUPS_SERVER. The queue "PDF" is printer-driver-cups-pdf's as a user's system has it: made
// with its stock PPD and no renderer option, so a job goes through CUPS's default filters
// (pdftopdf, then pdftops with Ghostscript) to the cups-pdf backend, which writes a PDF with
// Ghostscript into the `out` folder of the tree.
//
// The cups-pdf backend reads its configuration only from /etc/cups/cups-pdf.conf and refuses to
// run without root. So cupsd runs as root (the backend's mode 0700 makes cupsd run it as root) in
// a mount namespace of its own (unshare), where the tree's cups-pdf.conf is bound over the
// system's: the system's file is never touched, and the binding ends with cupsd. Filters run as
// "lp", so the tree is open to it where cupsd needs (its TempDir is root:lp 1770).

#include "HostFixture.h"

#include <boost/json.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Result of run(). code is -1 when the program has not exited within the wait, and out holds
// stdout followed by stderr in one string.
struct Ran {
    int code = -1;
    std::string out;
};

// Runs a program to its end (20 s at most) with the given environment on top of this one.
Ran run(const std::string& program, std::vector<std::string> arguments,
        std::vector<std::pair<std::string, std::string>> environment = {}) {
    HTestProcess process(
        HTestProcess::Options{program, std::move(arguments), std::move(environment), true, ""});
    const std::optional<int> code = process.waitExit(20s);
    return {code.value_or(-1), process.stdoutText() + process.stderrText()};
}

// Polls `done` until it holds or the deadline passes.
template <typename Condition> bool waitFor(Condition done, std::chrono::seconds deadline) {
    // done is checked before the deadline is looked at, so it is tried at least once even with a
    // zero deadline. After that it is tried every 50 ms, which is about 400 tries for 20 s.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream is binary so a file such as a PNG keeps its bytes unchanged. A file that cannot
    // be opened gives an empty string, because its buffer yields no characters.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private scheduler with the queue "PDF" (the default), stopped with its tree.
class Scheduler {
public:
    // Builds the tree, starts cupsd in it and adds the queue. Any failure throws, so a half-made
    // scheduler never reaches the tests, and SetUpTestSuite keeps the message.
    Scheduler() {
        const fs::path root = tree.path;
        // Mode 0711: only the owner can list the tree, while group and others can still pass
        // through to the paths named in the configuration.
        fs::permissions(root,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const char* folder : {"conf/ppd", "bin/backend", "spool", "tmp", "cache", "state",
                                   "log", "out", "cups-pdf-spool"})
            fs::create_directories(root / folder);
        // The daemon-side programs are the system's own, linked folder by folder. The backend
        // folder alone is built by hand, so cups-pdf is the only backend this cupsd can find.
        for (const char* part : {"filter", "cgi-bin", "daemon", "driver", "monitor", "notifier"})
            fs::create_directory_symlink(fs::path("/usr/lib/cups") / part, root / "bin" / part);
        fs::create_symlink("/usr/lib/cups/backend/cups-pdf", root / "bin/backend/cups-pdf");
        const group* lp = ::getgrnam("lp");
        // The TempDir goes to root:lp with mode 1770, which is group-writable with the sticky bit.
        // getgrnam returns null when there is no lp group, and that case is reported just like a
        // failing chown or chmod.
        if (lp == nullptr || ::chown((root / "tmp").c_str(), 0, lp->gr_gid) != 0 ||
            ::chmod((root / "tmp").c_str(), 01770) != 0)
            throw std::runtime_error("cannot give the scheduler's TempDir to lp");

        // Clients reach this scheduler only through this socket path. client() passes it as
        // CUPS_SERVER, and so does the Host of each test.
        socket = (root / "cups.sock").string();
        tree.write("conf/cupsd.conf", "Listen " + socket +
                                          "\nBrowsing No\nWebInterface No\nLogLevel info\n"
                                          "DefaultAuthType None\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n"
                                          "</Location>\n");
        const std::string at = root.string();
        tree.write("conf/cups-files.conf",
                   "ServerRoot " + at + "/conf\nServerBin " + at + "/bin\nRequestRoot " + at +
                       "/spool\nTempDir " + at + "/tmp\nCacheDir " + at + "/cache\nStateDir " + at +
                       "/state\nDataDir /usr/share/cups\nDocumentRoot /usr/share/cups/doc-root\n"
                       "ErrorLog " +
                       at + "/log/error_log\nAccessLog " + at + "/log/access_log\nPageLog " + at +
                       "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n");
        tree.write("cups-pdf.conf", "Out " + at + "/out\nAnonDirName " + at + "/out\nSpool " + at +
                                        "/cups-pdf-spool\nLog " + at + "/log\n");
        // In the private mount namespace, the bind over /etc/cups/cups-pdf.conf is seen only by
        // this shell and what it runs. exec makes cupsd replace the shell, so the destructor's
        // SIGTERM reaches cupsd itself. -f keeps cupsd in the foreground, so the process the test
        // holds lives as long as the scheduler.
        const std::string command = "mount --bind '" + at +
                                    "/cups-pdf.conf' /etc/cups/cups-pdf.conf && exec "
                                    "/usr/sbin/cupsd -f -c '" +
                                    at + "/conf/cupsd.conf' -s '" + at + "/conf/cups-files.conf'";
        daemon = std::make_unique<HTestProcess>(
            HTestProcess::Options{"/usr/bin/unshare",
                                  {"--mount", "--propagation", "private", "/bin/sh", "-c", command},
                                  {},
                                  true,
                                  ""});
        // lpstat answers 0 either way; only its words tell.
        if (!waitFor(
                [&] { return client("/usr/bin/lpstat", {"-r"}).out == "scheduler is running\n"; },
                20s))
            throw std::runtime_error("cupsd did not start: " + log());
        // The queue uses the stock PPD with only sharing turned off. -E enables it and makes it
        // accept jobs.
        const Ran added = client("/usr/sbin/lpadmin", {"-p", "PDF", "-E", "-v", "cups-pdf:/", "-P",
                                                       "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd",
                                                       "-o", "printer-is-shared=false"});
        // -d makes PDF the default, which DescribesTheQueue checks as isDefault. If either lpadmin
        // call fails, the constructor throws with the first call's output.
        if (added.code != 0 || client("/usr/sbin/lpadmin", {"-d", "PDF"}).code != 0)
            throw std::runtime_error("lpadmin: " + added.out);
    }

    // Stops cupsd and waits up to 10 s. tree is declared first, so it is removed only after daemon
    // is destroyed, once the process has been waited for.
    ~Scheduler() {
        daemon->signal(SIGTERM);
        daemon->waitExit(10s);
    }

    // Each client program gets CUPS_SERVER on top of the test's own environment, so it talks to
    // this scheduler and not to the system's.
    Ran client(const std::string& program, std::vector<std::string> arguments) const {
        return run(program, std::move(arguments), {{"CUPS_SERVER", socket}});
    }

    // The scheduler's jobs of every state, one line each.
    std::string jobs() const { return client("/usr/bin/lpstat", {"-W", "all", "-o", "PDF"}).out; }

    // The PDF that the job wrote, once the scheduler has completed it.
    std::optional<fs::path> waitPrinted(int cupsJobId) const {
        // The trailing space keeps job 1 from matching the line of job 12, which starts "PDF-12 ".
        const std::string job = "PDF-" + std::to_string(cupsJobId) + " ";
        // Polls the completed list for up to 30 s. A job that fails or stays pending gives
        // nullopt, and so does a completed job whose file is not in out.
        const bool completed = waitFor(
            [&] {
                return client("/usr/bin/lpstat", {"-W", "completed", "-o", "PDF"}).out.find(job) !=
                       std::string::npos;
            },
            30s);
        if (!completed)
            return std::nullopt;
        // The backend's file name ends in -job_<id>.pdf, so job 7 is any name ending in
        // "-job_7.pdf". The leading dash keeps job 17's file, which ends "job_17.pdf", from
        // matching.
        for (const auto& entry : fs::directory_iterator(tree.path / "out"))
            if (entry.path().string().ends_with("-job_" + std::to_string(cupsJobId) + ".pdf"))
                return entry.path();
        return std::nullopt;
    }

    // Collects cupsd's console output and its error_log for failure messages. The file part is
    // empty if cupsd has not written the log yet.
    std::string log() const {
        return daemon->stdoutText() + daemon->stderrText() + readFile(tree.path / "log/error_log");
    }

    TempFolder tree;
    std::string socket;
    std::unique_ptr<HTestProcess> daemon;
};

// Every host in this file starts with this catalogue, which lists both print services, and a front
// end of one page.
const std::string printCatalogue =
    catalogueWith(R"("services": ["printManager", "printJobManager"])");
const std::map<std::string, std::string> frontEnd{{"front/index.html", "<p>home</p>"}};

class Printing : public ::testing::Test {
protected:
    // One scheduler serves the whole suite. Without root it is never built and every test skips. A
    // constructor failure is kept as text, so every test fails with it instead of skipping.
    static void SetUpTestSuite() {
        if (::geteuid() != 0)
            return;
        try {
            scheduler = std::make_unique<Scheduler>();
        } catch (const std::exception& error) {
            schedulerFailure = error.what();
        }
    }
    static void TearDownTestSuite() { scheduler.reset(); }

    // The failure check comes before the skip, so a broken scheduler under root is reported rather
    // than hidden. Each test then gets a fresh host pointed at the suite's socket.
    void SetUp() override {
        ASSERT_TRUE(schedulerFailure.empty()) << schedulerFailure;
        if (!scheduler)
            GTEST_SKIP() << "cupsd and the cups-pdf backend need root";
        host =
            std::make_unique<Host>(printCatalogue, frontEnd, std::vector<std::string>{"-app:app"},
                                   HostOptions{{{"CUPS_SERVER", scheduler->socket}}});
        ASSERT_TRUE(host->waitServing()) << host->log();
    }

    // A status mismatch is recorded but does not stop the test. An empty body comes back as a null
    // value, so callers can test what kind of value they got.
    json::value patch(const std::string& target, const json::value& body, int expectedStatus) {
        const std::string text = json::serialize(body);
        const auto reply = host->request("PATCH", target, {}, text);
        EXPECT_EQ(reply.status, expectedStatus) << target << " " << text << "\n" << reply.body;
        return reply.body.empty() ? json::value() : json::parse(reply.body);
    }

    // The member of the reply named after the request.
    json::value result(const std::string& target, const json::value& body) {
        const json::value reply = patch(target, body, 200);
        // The member name is the last path segment. For example, "/printManager/enum" answered
        // with {"enum":[...]} gives the array. A missing member or a reply that is not an object
        // gives null, which the callers' is_object and is_array checks catch.
        const std::string name = target.substr(target.rfind('/') + 1);
        return reply.is_object() && reply.as_object().contains(name) ? reply.at(name)
                                                                     : json::value();
    }

    static inline std::unique_ptr<Scheduler> scheduler;
    static inline std::string schedulerFailure;
    std::unique_ptr<Host> host;
};

// A JPEG of 24 by 16 pixels, one colour, in base64.
const std::string smallJpeg =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERX"
    "RTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
    "Y2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAAQABgDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAA"
    "AAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAk"
    "M2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKT"
    "lJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QA"
    "HwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdh"
    "cRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hp"
    "anN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk"
    "5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDLooor3DzAooooA//Z";

// Standard base64 with padding, used to send the icon file. Each 3 bytes become 4 characters of 6
// bits each; for example, "Man" gives "TWFu".
std::string base64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The condition i + 2 < size stops before a final group of one or two bytes, which the block
    // below pads.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                               static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(value >> shift) & 63];
    }
    // With one byte left, "M" gives value 0x4D0000, then the characters T and Q, then "==", for
    // "TQ==". With two bytes left, a third character is written and only one '=' follows.
    if (i < bytes.size()) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

// Exactly one queue is expected, since the scheduler has only the one its constructor made.
TEST_F(Printing, DescribesTheQueue) {
    const json::value printers = result("/printManager/enum", json::object());
    ASSERT_TRUE(printers.is_array()) << printers;
    ASSERT_EQ(printers.as_array().size(), 1u) << printers;
    const json::object& pdf = printers.at(0).as_object();
    EXPECT_EQ(pdf.at("name"), "PDF");
    EXPECT_EQ(pdf.at("state"), "idle");
    EXPECT_EQ(pdf.at("isDefault"), true);
    EXPECT_EQ(pdf.at("makeAndModel"), "Generic CUPS-PDF Printer (w/ options)");

    // Each paper under the PPD's own name. This PPD's A5 (421 by 595 points) is further from
    // ISO A5 than CUPS allows, so its IPP name is a custom one.
    const json::object named{{"printerName", "PDF"}};
    const json::value papers = result("/printManager/papers", named);
    ASSERT_TRUE(papers.is_array()) << papers;
    // width and height are in tenths of a millimetre, so A4's 210 by 297 mm is 2100 by 2970. A5's
    // 421 by 595 points gives 421 × 254 / 72 ≈ 1485.
    struct Paper {
        std::string name;
        std::string pwgName;
        int width;
        int height;
        bool isDefault;
    };
    const Paper expected[] = {
        {"A4", "iso_a4_210x297mm", 2100, 2970, true},
        {"A5", "custom_148.52x209.9mm_148.52x209.9mm", 1485, 2099, false},
        {"AnsiB", "na_ledger_11x17in", 2794, 4318, false},
        {"Env10", "na_number-10_4.125x9.5in", 1048, 2413, false},
    };
    for (const Paper& paper : expected) {
        SCOPED_TRACE(paper.name);
        const json::value* listed = nullptr;
        // The last entry with the wanted name is the one checked. If no entry matches, listed
        // stays null and the ASSERT stops this paper's checks.
        for (const json::value& each : papers.as_array())
            if (each.at("name") == paper.name.c_str())
                listed = &each;
        ASSERT_NE(listed, nullptr) << papers;
        EXPECT_EQ(listed->at("pwgName"), paper.pwgName.c_str());
        EXPECT_EQ(listed->at("width"), paper.width);
        EXPECT_EQ(listed->at("height"), paper.height);
        EXPECT_EQ(listed->at("isDefault"), paper.isDefault);
        EXPECT_FALSE(listed->at("displayName").as_string().empty());
    }

    const json::value capabilities = result("/printManager/capabilities", named);
    EXPECT_EQ(capabilities.at("color"), true) << capabilities;
    // The copies range is compared as a whole object, so a missing or extra member fails the
    // check.
    EXPECT_EQ(capabilities.at("copies"), (json::object{{"min", 1}, {"max", 9999}}));
    // device is the URI that the Scheduler constructor gave to lpadmin -v.
    EXPECT_EQ(result("/printManager/driver", named).at("device"), "cups-pdf:/");
    // This matches the paper that papers listed with isDefault.
    EXPECT_EQ(result("/printManager/devmode", named).at("paperName"), "A4");
}

TEST_F(Printing, PrintsTwoPagesOfTextAndAnImage) {
    const json::value created =
        result("/printJobManager/create",
               {{"printerName", "PDF"}, {"paperName", "A4"}, {"jobName", "two pages"}});
    ASSERT_TRUE(created.is_object()) << created;
    // The answer is in tenths of a millimetre, as papers lists it.
    EXPECT_EQ(created.at("width"), 2100);
    EXPECT_EQ(created.at("height"), 2970);
    const json::value jobId = created.at("jobId");
    // The icon's bytes are sent base64-encoded in the drawImage below. An empty read would leave
    // nothing to draw, so the test stops here.
    const std::string icon = readFile(ICON_PNG);
    ASSERT_FALSE(icon.empty());

    // Pages are numbered from 1, and both startPage and endPage answer the current page number.
    EXPECT_EQ(result("/printJobManager/startPage", {{"jobId", jobId}}).at("page"), 1);
    EXPECT_EQ(result("/printJobManager/setBkColor", {{"jobId", jobId}, {"color", 0xFFFFEE}}), "ok");
    EXPECT_EQ(result("/printJobManager/drawText", {{"jobId", jobId},
                                                   {"text", "Printed by taviro"},
                                                   {"fontName", "DejaVu Sans"},
                                                   {"pointSize", 20},
                                                   {"color", 0x203080},
                                                   {"position", {{"x", 200}, {"y", 200}}}}),
              "ok");
    EXPECT_EQ(result("/printJobManager/drawImage", {{"jobId", jobId},
                                                    {"data", base64(icon)},
                                                    {"position", {{"x", 200}, {"y", 500}}},
                                                    {"size", {{"width", 300}, {"height", 300}}}}),
              "ok");
    EXPECT_EQ(result("/printJobManager/endPage", {{"jobId", jobId}}).at("page"), 1);
    EXPECT_EQ(result("/printJobManager/startPage", {{"jobId", jobId}}).at("page"), 2);
    EXPECT_EQ(result("/printJobManager/drawText",
                     {{"jobId", jobId}, {"text", "The second page"}, {"renderOptions", 3}}),
              "ok");
    // Without a size: 24 by 16 pixels at 96 an inch.
    EXPECT_EQ(
        result("/printJobManager/drawImage",
               {{"jobId", jobId}, {"data", smallJpeg}, {"position", {{"x", 200}, {"y", 900}}}}),
        "ok");
    EXPECT_EQ(result("/printJobManager/endPage", {{"jobId", jobId}}).at("page"), 2);
    // close answers the page count and the scheduler's job id, and that id is what waitPrinted
    // looks for.
    const json::value closed = result("/printJobManager/close", {{"jobId", jobId}});
    ASSERT_TRUE(closed.is_object()) << closed;
    EXPECT_EQ(closed.at("pages"), 2);

    const auto printed =
        scheduler->waitPrinted(static_cast<int>(closed.at("cupsJobId").as_int64()));
    ASSERT_TRUE(printed) << scheduler->log();
    // Text stays text and the images stay themselves: the stock queue's Ghostscript would turn a
    // page drawn in a transparency group into one picture of the whole page.
    const std::string pdf = printed->string();
    // -f and -l limit the text to one page, and "-" sends it to stdout, which run captures.
    const Ran first = run("/usr/bin/pdftotext", {"-f", "1", "-l", "1", pdf, "-"});
    EXPECT_NE(first.out.find("Printed by taviro"), std::string::npos) << first.out;
    const Ran second = run("/usr/bin/pdftotext", {"-f", "2", "-l", "2", pdf, "-"});
    EXPECT_NE(second.out.find("The second page"), std::string::npos) << second.out;
    const Ran info = run("/usr/bin/pdfinfo", {pdf});
    // Matches pdfinfo's aligned "Pages:" line exactly. 595 by 842 points is A4 at 72 points an
    // inch: 2100 tenths of a millimetre × 72 / 254 ≈ 595.3.
    EXPECT_NE(info.out.find("Pages:           2\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("595 x 842 pts (A4)"), std::string::npos) << info.out;
    // The icon, 128 pixels square, on the first page; the JPEG on the second.
    const Ran images = run("/usr/bin/pdfimages", {"-list", pdf});
    // pdfimages -list prints page, number, type, width and height first. The JPEG's line is
    // matched loosely, up to its resolution of 96 by 96.
    EXPECT_NE(images.out.find("   1     0 image     128   128"), std::string::npos) << images.out;
    EXPECT_TRUE(std::regex_search(images.out, std::regex("\n +2 +1 image +24 +16 .* 96 +96 ")))
        << images.out;

    // The job is gone once sent.
    EXPECT_EQ(patch("/printJobManager/startPage", {{"jobId", jobId}}, 404).at("code"),
              "UNKNOWN_JOB");
}

// The page printed has the size that `create` answered: a paper named as the PPD names it, and a
// custom size, which CUPS is asked for.
TEST_F(Printing, PrintsPagesOfTheSizeCreateAnswered) {
    struct Job {
        std::string paperName;
        json::object options;
        int width;
        int height;
    };
    // The second job names no paper and asks for 100 by 50 mm as userSize, given in tenths of a
    // millimetre.
    const Job jobs[] = {
        {"A5", {}, 1485, 2099},
        {"", {{"userSize", {{"width", 1000}, {"height", 500}}}}, 1000, 500},
    };
    // Every job is sent before any is waited for; the scheduler's job of each, 0 when none.
    std::vector<int> cupsJobIds;
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.paperName + json::serialize(job.options));
        // A 0 is pushed first, so cupsJobIds stays aligned with jobs by index even when create or
        // close fails.
        cupsJobIds.push_back(0);
        const json::value created = result("/printJobManager/create", {{"printerName", "PDF"},
                                                                       {"paperName", job.paperName},
                                                                       {"jobName", "size"},
                                                                       {"options", job.options}});
        // result already recorded the failed create, and skipping lets the other job still be
        // checked.
        if (!created.is_object())
            continue;
        EXPECT_EQ(created.at("width"), job.width);
        EXPECT_EQ(created.at("height"), job.height);
        const json::value jobId = created.at("jobId");
        result("/printJobManager/startPage", {{"jobId", jobId}});
        result("/printJobManager/drawText", {{"jobId", jobId}, {"text", "sized"}});
        const json::value closed = result("/printJobManager/close", {{"jobId", jobId}});
        if (closed.is_object())
            cupsJobIds.back() = static_cast<int>(closed.at("cupsJobId").as_int64());
    }
    for (std::size_t i = 0; i < cupsJobIds.size(); ++i) {
        SCOPED_TRACE(jobs[i].paperName + json::serialize(jobs[i].options));
        if (cupsJobIds[i] == 0)
            continue;
        const auto printed = scheduler->waitPrinted(cupsJobIds[i]);
        if (!printed) {
            ADD_FAILURE() << scheduler->log();
            continue;
        }
        const Ran info = run("/usr/bin/pdfinfo", {printed->string()});
        std::smatch size;
        // pdfinfo gives the page size in points, sometimes with decimals; for example, "Page size:
        // 283.46 x 141.73 pts" is 1000 by 500 tenths of a millimetre.
        if (!std::regex_search(info.out, size,
                               std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts"))) {
            ADD_FAILURE() << info.out;
            continue;
        }
        // Points to tenths of a millimetre, as near as the PDF's own rounding allows.
        EXPECT_NEAR(std::stod(size[1]) * 254 / 72, jobs[i].width, 1.0) << info.out;
        EXPECT_NEAR(std::stod(size[2]) * 254 / 72, jobs[i].height, 1.0) << info.out;
    }
}

TEST_F(Printing, AbortAndStopPrintNothing) {
    // A snapshot of every job the scheduler knows, in any state. The test ends by requiring this
    // list to be unchanged.
    const std::string before = scheduler->jobs();
    const json::value jobId =
        result("/printJobManager/create",
               {{"printerName", "PDF"}, {"paperName", "A4"}, {"jobName", "dropped"}})
            .at("jobId");
    result("/printJobManager/startPage", {{"jobId", jobId}});
    result("/printJobManager/drawText", {{"jobId", jobId}, {"text", "never"}});
    // After abort the job id is unknown, so even endPage on it is a 404.
    EXPECT_EQ(result("/printJobManager/abort", {{"jobId", jobId}}), "ok");
    EXPECT_EQ(patch("/printJobManager/endPage", {{"jobId", jobId}}, 404).at("code"), "UNKNOWN_JOB");

    // A job still open when the host stops is discarded: neither job reaches the scheduler.
    const json::value open =
        result("/printJobManager/create",
               {{"printerName", "PDF"}, {"paperName", "A4"}, {"jobName", "left open"}})
            .at("jobId");
    result("/printJobManager/startPage", {{"jobId", open}});
    // stop answers the host's exit code. 0 means the host ended cleanly with a job still open.
    EXPECT_EQ(host->stop(), 0) << host->log();
    EXPECT_EQ(scheduler->jobs(), before);
}

TEST_F(Printing, RefusesWhatNamesNothingAndRequestsOutOfOrder) {
    const json::value jobId =
        result("/printJobManager/create",
               {{"printerName", "PDF"}, {"paperName", "na_letter_8.5x11in"}, {"jobName", "errors"}})
            .at("jobId");
    // Many of the cases below name this job by its id, so it must be a real number.
    ASSERT_TRUE(jobId.is_int64());
    struct Case {
        std::string target;
        json::object body;
        int status;
        std::string code;
        std::string param;
    };
    const json::object nothing;
    // The cases run in order against one job and share its state. Before startPage, drawing and
    // endPage give PAGE_NOT_STARTED and close gives NO_PAGES. After it, a second startPage gives
    // PAGE_STARTED. abort near the end leaves no job open.
    const Case cases[] = {
        {"/printManager/papers",
         {{"printerName", "Nowhere"}},
         404,
         "UNKNOWN_PRINTER",
         "printerName"},
        {"/printManager/capabilities",
         {{"printerName", ""}},
         404,
         "UNKNOWN_PRINTER",
         "printerName"},
        {"/printManager/driver",
         {{"printerName", "Nowhere"}},
         404,
         "UNKNOWN_PRINTER",
         "printerName"},
        {"/printManager/devmode",
         {{"printerName", "Nowhere"}},
         404,
         "UNKNOWN_PRINTER",
         "printerName"},
        {"/printManager/papers", nothing, 400, "INVALID_SERVICE_PARAMETER", "printerName"},
        {"/printManager/other", nothing, 501, "NOT_IMPLEMENTED", ""},
        {"/printManager/other", {{"printerName", "PDF"}}, 501, "NOT_IMPLEMENTED", ""},
        {"/printJobManager/create", nothing, 400, "INVALID_SERVICE_PARAMETER", "printerName"},
        {"/printJobManager/create",
         {{"printerName", "Nowhere"}, {"paperName", "A4"}, {"jobName", "j"}},
         404,
         "UNKNOWN_PRINTER",
         "printerName"},
        {"/printJobManager/create",
         {{"printerName", "PDF"}, {"paperName", "Napkin"}, {"jobName", "j"}},
         404,
         "UNKNOWN_PAPER",
         "paperName"},
        {"/printJobManager/create",
         {{"printerName", "PDF"},
          {"paperName", "A4"},
          {"jobName", "j"},
          {"options", {{"orientation", "sideways"}}}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "options"},
        {"/printJobManager/create",
         {{"printerName", "PDF"},
          {"paperName", "A4"},
          {"jobName", "j"},
          {"options", {{"copies", 0}}}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "options"},
        {"/printJobManager/create",
         {{"printerName", "PDF"}, {"paperName", "A4"}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "jobName"},
        // The queue takes custom paper from half an inch a side.
        {"/printJobManager/create",
         {{"printerName", "PDF"},
          {"paperName", ""},
          {"jobName", "j"},
          {"options", {{"userSize", {{"width", 50}, {"height", 50}}}}}},
         404,
         "UNKNOWN_PAPER",
         "options"},
        {"/printJobManager/startPage", nothing, 400, "INVALID_SERVICE_PARAMETER", "jobId"},
        {"/printJobManager/startPage", {{"jobId", 999}}, 404, "UNKNOWN_JOB", "jobId"},
        {"/printJobManager/startPage", {{"jobId", 0}}, 400, "INVALID_SERVICE_PARAMETER", "jobId"},
        {"/printJobManager/drawText",
         {{"jobId", jobId}, {"text", "early"}},
         409,
         "PAGE_NOT_STARTED",
         ""},
        {"/printJobManager/endPage", {{"jobId", jobId}}, 409, "PAGE_NOT_STARTED", ""},
        {"/printJobManager/close", {{"jobId", jobId}}, 409, "NO_PAGES", ""},
        {"/printJobManager/startPage", {{"jobId", jobId}}, 200, "", ""},
        {"/printJobManager/startPage", {{"jobId", jobId}}, 409, "PAGE_STARTED", ""},
        {"/printJobManager/drawImage",
         {{"jobId", jobId}, {"data", "bm90IGFuIGltYWdl"}},
         400,
         "INVALID_IMAGE",
         "data"},
        {"/printJobManager/drawImage",
         {{"jobId", jobId}, {"data", "not base64"}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "data"},
        {"/printJobManager/drawText",
         {{"jobId", jobId}, {"text", "red"}, {"color", 0x1000000}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "color"},
        {"/printJobManager/setBkColor",
         {{"jobId", jobId}},
         400,
         "INVALID_SERVICE_PARAMETER",
         "color"},
        {"/printJobManager/abort", {{"jobId", jobId}}, 200, "", ""},
        {"/printJobManager/other", nothing, 501, "NOT_IMPLEMENTED", ""},
    };
    // An empty code means only the status is checked. Otherwise a missing param reads as "" and
    // must match an empty expected param.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + json::serialize(c.body));
        const json::value reply = patch(c.target, c.body, c.status);
        if (c.code.empty())
            continue;
        ASSERT_TRUE(reply.is_object()) << reply;
        EXPECT_EQ(reply.at("code"), c.code.c_str());
        const json::object& error = reply.as_object();
        EXPECT_EQ(error.contains("param") ? std::string(error.at("param").as_string()) : "",
                  c.param);
    }
}

// Parameters are read whole and to 64 bits, and checked before the job is looked up: a wrong
// one is a 400 naming it (with the place inside it as "reason"), for an open job as for one that
// does not exist, and nothing is done.
TEST_F(Printing, RefusesWrongParametersBeforeLookingTheJobUp) {
    const json::object job{{"printerName", "PDF"}, {"paperName", "A4"}, {"jobName", "strict"}};
    // Job 11 is open with its page started: a number cut to 32 bits would reach it.
    json::value jobId;
    // Jobs on a fresh host are numbered 1, 2, 3 and so on, so ten aborted jobs make the eleventh
    // id 11. The ASSERT below holds only with that numbering.
    for (int made = 1; made <= 11; ++made) {
        const json::value created = result("/printJobManager/create", job);
        ASSERT_TRUE(created.is_object()) << created;
        jobId = created.at("jobId");
        if (made < 11) {
            ASSERT_EQ(result("/printJobManager/abort", {{"jobId", jobId}}), "ok");
        }
    }
    ASSERT_EQ(jobId, 11);
    ASSERT_EQ(result("/printJobManager/startPage", {{"jobId", 11}}).at("page"), 1);

    const auto withOptions = [&](json::value options) {
        json::object body = job;
        body["options"] = std::move(options);
        return body;
    };
    struct Case {
        std::string target;
        json::object body; // without "jobId": sent for job 11 and for job 12, which does not exist
        std::string param;
        std::string reason;
    };
    // Each expected reason quotes the accepted range of the field, by its path inside options or
    // position.
    const std::string copies = "options.copies is an integer from 1 to 9999";
    const std::string side = "options.userSize.width is an integer from 10 to 100000";
    const std::string x = "position.x is an integer from -2147483648 to 2147483647";
    // Large numbers are chosen so that a 32-bit cut lands on a valid value. 4294967307 is 2^32 +
    // 11 (job 11), 4294967298 is 2^32 + 2 copies, 4294967308 is 2^32 + 12 points, and 2147483648
    // is one past the largest 32-bit signed int.
    const Case cases[] = {
        {"/printManager/papers", {{"printerName", 5}}, "printerName", ""},
        {"/printJobManager/create", withOptions({{"copies", 4294967298}}), "options", copies},
        {"/printJobManager/create", withOptions({{"copies", -1}}), "options", copies},
        {"/printJobManager/create", withOptions({{"copies", 2.5}}), "options", copies},
        {"/printJobManager/create", withOptions({{"copies", "3"}}), "options", copies},
        {"/printJobManager/create", withOptions({{"copies", true}}), "options", copies},
        {"/printJobManager/create", withOptions({{"copies", nullptr}}), "options", copies},
        {"/printJobManager/create", withOptions(5), "options", ""},
        {"/printJobManager/create", withOptions({{"bothSides", "both"}}), "options",
         R"(options.bothSides is none, longEdge, shortEdge or "")"},
        {"/printJobManager/create", withOptions({{"userSize", {{"width", 1000}}}}), "options",
         "options.userSize.height is required"},
        {"/printJobManager/create",
         withOptions({{"userSize", {{"width", 100001}, {"height", 1000}}}}), "options", side},
        {"/printJobManager/create",
         {{"printerName", "PDF"}, {"paperName", 4}, {"jobName", "j"}},
         "paperName",
         ""},
        {"/printJobManager/startPage", {{"jobId", 4294967307}}, "jobId", ""},
        {"/printJobManager/endPage", {{"jobId", -1}}, "jobId", ""},
        {"/printJobManager/close", {{"jobId", 2147483648}}, "jobId", ""},
        {"/printJobManager/abort", {{"jobId", 11.5}}, "jobId", ""},
        {"/printJobManager/abort", {{"jobId", "11"}}, "jobId", ""},
        {"/printJobManager/setBkColor", {{"color", 4294967296}}, "color", ""},
        {"/printJobManager/setBkColor", {{"color", -1}}, "color", ""},
        {"/printJobManager/drawText", {}, "text", ""},
        {"/printJobManager/drawText", {{"text", 5}}, "text", ""},
        {"/printJobManager/drawText", {{"text", "t"}, {"pointSize", 4294967308}}, "pointSize", ""},
        {"/printJobManager/drawText", {{"text", "t"}, {"pointSize", 1001}}, "pointSize", ""},
        {"/printJobManager/drawText",
         {{"text", "t"}, {"renderOptions", 4294967297}},
         "renderOptions",
         ""},
        {"/printJobManager/drawText", {{"text", "t"}, {"renderOptions", 8}}, "renderOptions", ""},
        {"/printJobManager/drawText", {{"text", "t"}, {"color", 4294967296}}, "color", ""},
        {"/printJobManager/drawText", {{"text", "t"}, {"fontName", 5}}, "fontName", ""},
        {"/printJobManager/drawText",
         {{"text", "t"}, {"position", {{"x", 1}}}},
         "position",
         "position.y is required"},
        {"/printJobManager/drawText",
         {{"text", "t"}, {"position", {{"x", 4294967296}, {"y", 0}}}},
         "position",
         x},
        {"/printJobManager/drawImage",
         {{"data", smallJpeg}, {"size", {{"width", 100}}}},
         "size",
         "size.height is required"},
        {"/printJobManager/drawImage",
         {{"data", smallJpeg}, {"position", {{"x", "1"}, {"y", 0}}}},
         "position",
         x},
    };
    for (const Case& c : cases) {
        // Job cases without their own jobId are sent twice, for open job 11 and for absent job 12,
        // and both must fail the same way. All other cases are sent once, where the 0 means no
        // jobId is added.
        const bool namesJob = c.target.starts_with("/printJobManager/") &&
                              !c.target.ends_with("/create") && !c.body.contains("jobId");
        for (const int job : namesJob ? std::vector<int>{11, 12} : std::vector<int>{0}) {
            json::object body = c.body;
            if (job != 0)
                body["jobId"] = job;
            SCOPED_TRACE(c.target + " " + json::serialize(body));
            const json::value reply = patch(c.target, body, 400);
            // Reads a string member, or "" when the reply is not an object or the member is
            // missing or not a string. This way an absent reason compares equal to an empty
            // expected one.
            const auto member = [&](std::string_view name) {
                const json::value* found =
                    reply.is_object() ? reply.as_object().if_contains(name) : nullptr;
                return found != nullptr && found->is_string() ? std::string(found->as_string())
                                                              : std::string();
            };
            EXPECT_EQ(member("code"), "INVALID_SERVICE_PARAMETER") << reply;
            EXPECT_EQ(member("param"), c.param);
            EXPECT_EQ(member("reason"), c.reason);
        }
    }

    // Nothing was done: no job was opened, and job 11 holds its one page.
    EXPECT_EQ(result("/printJobManager/create", job).at("jobId"), 12);
    EXPECT_EQ(result("/printJobManager/endPage", {{"jobId", 11}}).at("page"), 1);
    // Both jobs are aborted, so the host has none left open when the test ends.
    EXPECT_EQ(result("/printJobManager/abort", {{"jobId", 11}}), "ok");
    EXPECT_EQ(result("/printJobManager/abort", {{"jobId", 12}}), "ok");
}

TEST_F(Printing, LoadsThePrintModuleOnlyToPrint) {
    // Reads the host's memory map from /proc. libcups shows there only once the library has been
    // loaded into the process.
    const auto mapsCups = [&] {
        return readFile("/proc/" + std::to_string(host->process->pid()) + "/maps")
                   .find("libcups") != std::string::npos;
    };
    // Serving pages, before any print request, must leave libcups out of the process.
    EXPECT_FALSE(mapsCups());
    result("/printManager/enum", json::object());
    EXPECT_TRUE(mapsCups());
}

// No scheduler answers: no printers, and a printer name names nothing.
TEST(PrintingWithoutScheduler, ListsNoPrinters) {
    // The socket path lies in an empty temporary folder, so nothing listens on it.
    TempFolder nowhere;
    Host host(printCatalogue, frontEnd, {"-app:app"},
              HostOptions{{{"CUPS_SERVER", (nowhere.path / "no.sock").string()}}});
    ASSERT_TRUE(host.waitServing()) << host.log();
    const auto listed = host.request("PATCH", "/printManager/enum", {}, "{}");
    EXPECT_EQ(listed.status, 200);
    // The empty list is compared as exact text, so the reply may hold nothing else.
    EXPECT_EQ(listed.body, R"({"enum":[]})");
    const auto papers =
        host.request("PATCH", "/printManager/papers", {}, R"({"printerName":"PDF"})");
    EXPECT_EQ(papers.status, 404);
    EXPECT_EQ(json::parse(papers.body).at("code"), "UNKNOWN_PRINTER") << papers.body;
    const auto created = host.request("PATCH", "/printJobManager/create", {},
                                      R"({"printerName":"PDF","paperName":"A4","jobName":"j"})");
    // create also answers 404 when no scheduler can name the printer.
    EXPECT_EQ(created.status, 404) << created.body;
}
