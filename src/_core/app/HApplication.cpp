/*
 * Turns applications.json into the settings of one application. initialize reads the catalogue
 * through the file system and parses it with a stream parser, so that a syntax fault can be
 * reported by line and column. It then picks one record: the -app/--application id when one is
 * given, otherwise the record whose id is the program's name, otherwise the first record marked
 * default. It warns about unknown or mistyped keys, sets defaults, overrides them from the record,
 * and refuses a non-loopback server address or a missing fileSystem. Each failure appends lines to
 * errors and returns false at once.
 */
#include "_core/app/HApplication.h"

#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HLogs.h"
#include "_core/_os/HLoopback.h"
#include "_core/fileSystem/_core/HFileSystem.h"

#include <boost/json/stream_parser.hpp>

#include <filesystem>
#include <map>

namespace json = boost::json;

namespace {

// The process keeps the classic locale: only A to Z change.
std::string lowerAscii(std::string text) {
    // Bytes outside A to Z, including every byte of a multi-byte UTF-8 character, pass through
    // unchanged.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Only an object with a string "id" equal to id matches, and the comparison is exact; a
// lower-cased program name or -app value therefore never matches an id that has capitals.
bool hasId(const json::value& element, const std::string& id) {
    std::string elementId;
    return element.is_object() && getString(element.get_object(), "id", elementId) &&
           elementId == id;
}

// The text as JSON; where it stops being JSON goes to `fault`, as "line L, column C: reason".
json::value parseCatalogue(std::string_view text, std::string& fault) {
    json::stream_parser parser;
    boost::system::error_code error;
    // write answers how many bytes it consumed, and on an error that count marks where the text
    // stopped being JSON.
    std::size_t parsed = parser.write(text.data(), text.size(), error);
    if (!error) {
        // Text that is valid so far but incomplete, such as an unclosed "[", fails only here, and
        // the fault is then placed at the end of the text.
        parser.finish(error);
        parsed = text.size();
    }
    if (!error)
        return parser.release();
    std::size_t line = 1;
    std::size_t column = 1;
    for (const char c : text.substr(0, parsed)) {
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    fault = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
            error.message();
    // The result is a null value; callers tell a fault by the non-empty fault text, which always
    // starts with "line ".
    return nullptr;
}

// Collects the ids of object elements in catalogue order and joins them with ", ", for example
// "main, editor"; it answers "none" when no element has a string id.
std::string idList(const json::value& catalogue) {
    std::string ids;
    if (catalogue.is_array())
        for (const auto& element : catalogue.get_array()) {
            std::string id;
            if (element.is_object() && getString(element.get_object(), "id", id))
                ids += (ids.empty() ? "" : ", ") + id;
        }
    return ids.empty() ? "none" : ids;
}

// The detail lines of a failed choice: what was looked for, what there is, how to choose.
std::vector<std::string> choiceHelp(const json::value& catalogue, const std::string& chosenId,
                                    const std::string& programName) {
    std::vector<std::string> lines;
    // An empty chosenId means no usable -app option was given, and a bare "-app:" counts as none,
    // so the help speaks of the program name and the default instead.
    if (!chosenId.empty())
        lines.push_back("no application has the id \"" + chosenId + "\" (-app: is lower-cased)");
    else
        lines.push_back("no application has the program's name \"" + programName +
                        "\" as its id, and none is marked \"options\": \"default\"");
    lines.push_back("the ids in applications.json: " + idList(catalogue));
    lines.push_back("choose one with -app:ID or --application:ID, mark one with \"options\": "
                    "\"default\", or name the program after its id");
    return lines;
}

enum class Kind { String, Integer, Boolean, Array, Object };

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::String:
        return "a string";
    case Kind::Integer:
        return "an integer";
    case Kind::Boolean:
        return "true or false";
    case Kind::Array:
        return "an array";
    case Kind::Object:
        return "an object";
    }
    return "";
}

bool hasKind(const json::value& value, Kind kind) {
    switch (kind) {
    case Kind::String:
        return value.is_string();
    case Kind::Integer: {
        // As getInt reads it: exactly an int.
        json::error_code error;
        // Any number that to_number<int> converts without an error passes, so a fraction or a
        // value outside int's range is reported as not an integer.
        value.to_number<int>(error);
        return !error;
    }
    case Kind::Boolean:
        return value.is_bool();
    case Kind::Array:
        return value.is_array();
    case Kind::Object:
        return value.is_object();
    }
    return false;
}

using KnownKeys = std::map<std::string, Kind, std::less<>>;

// Lists every key an application record may hold, each with the kind initialize reads; any other
// key draws a warning from warnAboutKeys.
const KnownKeys applicationKeys{
    {"id", Kind::String},
    {"title", Kind::String},
    {"options", Kind::String},
    {"appSuffix", Kind::String},
    {"appSplash", Kind::String},
    {"appThreads", Kind::Integer},
    {"appHome", Kind::String},
    {"appBaseUrl", Kind::String},
    {"serverProtocol", Kind::String},
    {"serverAddress", Kind::String},
    {"serverPort", Kind::Integer},
    {"fileSystem", Kind::String},
    {"services", Kind::Array},
    {"browser", Kind::Object},
    {"singleInstance", Kind::Boolean},
    {"crossOriginIsolated", Kind::Boolean},
};

// The keys of the "browser" object, checked one level down with where extended by ".browser".
const KnownKeys browserKeys{
    {"show", Kind::String}, {"windowWidth", Kind::Integer}, {"windowHeight", Kind::Integer}};

// A "show" word the host does not know opens a normal window; a misspelt "maximised" is named.
void warnAboutShow(const json::object& browser, const std::string& where) {
    // An absent "show", a non-string "show" and a known word in any letter case all pass silently;
    // a non-string "show" has already been reported by the kind check.
    const auto* show = browser.if_contains("show");
    if (show == nullptr || !show->is_string() ||
        getBrowserShow(lowerAscii(std::string(show->get_string()))) != 0)
        return;
    HLOG_WARN(
        "HApplication::catalogue::", where, ": \"show\" is \"",
        std::string_view(show->get_string()),
        "\", none of \"fullscreen\", \"normal\", \"minimized\", \"hidden\"; \"normal\" is used");
}

// A key the host does not know, or a value of a kind it ignores, is a mistake the author wants to
// hear about: a warning by name. A key that ends in "-" is switched off on purpose.
void warnAboutKeys(const json::object& object, const KnownKeys& known, const std::string& where) {
    // A key ending in "-", such as "serverPort-", is skipped entirely, and initialize never reads
    // it because it looks keys up by their exact names.
    for (const auto& [key, value] : object) {
        if (!key.empty() && key.back() == '-')
            continue;
        const auto found = known.find(key);
        if (found == known.end())
            HLOG_WARN("HApplication::catalogue::", where, ": unknown key \"", std::string_view(key),
                      "\", ignored");
        else if (!hasKind(value, found->second))
            HLOG_WARN("HApplication::catalogue::", where, ": \"", std::string_view(key),
                      "\" must be ", kindName(found->second), "; its default is used");
    }
    // Each element of "services" that is not a string draws its own warning, and getServices skips
    // those same elements.
    if (const auto* services = object.if_contains("services"); services && services->is_array())
        for (const auto& service : services->get_array())
            if (!service.is_string())
                HLOG_WARN("HApplication::catalogue::", where,
                          ": \"services\" holds a value that is not a string, ignored");
    // The nested object gets the same checks with its own key list and a location such as
    // "\"main\".browser".
    if (const auto* browser = object.if_contains("browser"); browser && browser->is_object()) {
        warnAboutKeys(browser->get_object(), browserKeys, where + ".browser");
        warnAboutShow(browser->get_object(), where + ".browser");
    }
}

} // namespace

HApplication::HApplication(HFileSystem& fileSystem) : files(fileSystem) {
    HLOG_TRACE("HApplication::HApplication");
}

HApplication::~HApplication() {
    HLOG_TRACE("HApplication::~HApplication");
}

// Answers the program's file name without its folder or extension, lower-cased, so
// "/opt/app/Notes.bin" gives "notes"; it answers an empty string when there are no arguments.
std::string getBinName(const std::vector<std::string>& args) {
    if (args.empty())
        return {};
    return lowerAscii(std::filesystem::path(args.front()).stem().string());
}

// The prefix comparison is case-sensitive, so callers lower-case arg first. The value is
// everything after "prefix:" and may be empty.
bool getOptionValue(const std::string& arg, const std::string& prefix, std::string& out) {
    const std::string start = prefix + ":";
    if (arg.compare(0, start.size(), start) != 0)
        return false;
    out = arg.substr(start.size());
    return true;
}

// Each argument is lower-cased whole, so the option's value is lower-cased too; the first argument
// that matches either spelling wins, so "-APP:Main" gives "main".
std::string getOption(const std::vector<std::string>& args, const std::string& longName,
                      const std::string& shortName) {
    for (const auto& arg : args) {
        const std::string lowered = lowerAscii(arg);
        std::string value;
        if (getOptionValue(lowered, "--" + longName, value) ||
            getOptionValue(lowered, "-" + shortName, value))
            return value;
    }
    return {};
}

// Finds the first element whose id matches, and out receives a copy of that object.
bool getApplication(const json::array& catalogue, const std::string& id, json::object& out) {
    for (const auto& element : catalogue) {
        if (hasId(element, id)) {
            out = element.get_object();
            return true;
        }
    }
    return false;
}

// "options" needs only to contain "default" somewhere in its text, so "default,other" counts; the
// first such element in array order wins.
bool getDefaultApplication(const json::array& catalogue, json::object& out) {
    for (const auto& element : catalogue) {
        std::string options;
        if (element.is_object() && getString(element.get_object(), "options", options) &&
            options.find("default") != std::string::npos) {
            out = element.get_object();
            return true;
        }
    }
    return false;
}

// An explicit id allows no fallback: if it names no record, the choice fails even when a default
// exists.
bool getBestApplication(const json::value& catalogue, const std::string& programName,
                        const std::string& chosenId, json::object& out) {
    if (!catalogue.is_array())
        return false;
    const json::array& applications = catalogue.get_array();
    if (!chosenId.empty())
        return getApplication(applications, chosenId, out);
    return getApplication(applications, programName, out) ||
           getDefaultApplication(applications, out);
}

// Answers the codes stored in HApplicationBrowser::show, and 0 marks a word outside the four.
// Expects the word already lower-cased.
int getBrowserShow(const std::string& word) {
    if (word == "fullscreen")
        return 1;
    if (word == "normal")
        return 2;
    if (word == "minimized")
        return 3;
    if (word == "hidden")
        return 4;
    return 0;
}

// Appends the string elements to list without clearing it first and skips every other element.
void getServices(const json::array& array, std::vector<std::string>& list) {
    for (const auto& element : array) {
        std::string name;
        if (getString(element, name))
            list.push_back(std::move(name));
    }
}

// Without a string "show" the browser settings stay untouched, including the window size, and
// false is returned; initialize ignores that result.
bool getBrowser(const json::value& value, HApplicationBrowser& browser) {
    const HJson settings(value);
    std::string show;
    if (!settings.getString("show", show))
        return false;
    // An unknown word has been warned about.
    browser.show = getBrowserShow(lowerAscii(show));
    // An unknown word opens a normal window.
    if (browser.show == 0)
        browser.show = 2;
    // A size that is left out keeps whatever browser already held, which is -1 for a fresh record.
    settings.getInt("windowWidth", browser.windowWidth);
    settings.getInt("windowHeight", browser.windowHeight);
    return true;
}

bool HApplication::initialize(const std::vector<std::string>& args) {
    const HFile catalogue = files.file("applications.json");
    if (!catalogue.exists()) {
        errors.emplace_back("APPLICATIONS FILE NOT FOUND");
        return false;
    }
    std::string fault;
    const json::value applications = parseCatalogue(catalogue.string(), fault);
    // On a fault the parsed value is null, so the fault text, not the value, decides what happens
    // here.
    if (!fault.empty()) {
        errors.emplace_back("CANNOT FIND BEST APPLICATION");
        errors.push_back("applications.json is not JSON: " + fault);
        return false;
    }
    if (!applications.is_array()) {
        errors.emplace_back("CANNOT FIND BEST APPLICATION");
        errors.emplace_back("applications.json must be a JSON array of applications");
        return false;
    }
    const std::string programName = getBinName(args);
    const std::string chosenId = getOption(args, "application", "app");
    json::object chosen;
    if (!getBestApplication(applications, programName, chosenId, chosen)) {
        errors.emplace_back("CANNOT FIND BEST APPLICATION");
        for (auto& line : choiceHelp(applications, chosenId, programName))
            errors.push_back(std::move(line));
        return false;
    }

    // The defaults go in before the record is read, so each key the record holds overrides them
    // and each key it lacks keeps them.
    serverProtocol = "http";
    serverAddress = "127.0.0.1";
    serverPort = 9080;
    const HJson record(chosen);
    record.getString("id", id);
    // id is read first so that the warnings name the record, as in "\"notes\": unknown key"; a
    // default-marked record without an id leaves id, title and appSuffix empty.
    warnAboutKeys(chosen, applicationKeys, "\"" + id + "\"");
    title = id;
    appSuffix = id;
    appBaseUrl = "/";
    appHome = "/index.html";
    appThreads = 4;

    record.getString("title", title);
    record.getString("appSuffix", appSuffix);
    record.getString("appSplash", appSplash);
    record.getInt("appThreads", appThreads);
    record.getString("appHome", appHome);
    record.getString("serverProtocol", serverProtocol);
    record.getString("serverAddress", serverAddress);
    record.getInt("serverPort", serverPort);

    // The host serves its own machine only: a page reached from elsewhere would hand the user's
    // files to whoever asks.
    if (const auto resolved = hloopback::resolve(serverAddress); !resolved.fault.empty()) {
        errors.push_back("\"serverAddress\": \"" + serverAddress + "\" " + resolved.fault);
        errors.emplace_back("the host listens on loopback addresses only: use \"127.0.0.1\" (the "
                            "default), \"::1\" or \"localhost\"");
        return false;
    }
    // fileSystem has no default, so a record without it cannot start, and the error names the
    // record by its title.
    if (!record.getString("fileSystem", fileSystem)) {
        errors.push_back(title + " APPLICATION FILESYSTEM NOT DEFINED");
        return false;
    }
    record.getString("appBaseUrl", appBaseUrl);
    json::array serviceList;
    if (record.getArray("services", serviceList))
        getServices(serviceList, services);
    // A "browser" value that is not an object is ignored here, after it has drawn its kind
    // warning.
    if (auto found = chosen.find("browser"); found != chosen.end() && found->value().is_object())
        getBrowser(found->value(), browser);
    record.getBool("singleInstance", singleInstance);
    record.getBool("crossOriginIsolated", crossOriginIsolated);
    return true;
}
