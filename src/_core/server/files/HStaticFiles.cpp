/*
 * Builds the parts of static file replies. It maps an extension to its Content-Type and to a
 * shared set of reply fields that is built once, and it reads by hand the request headers that
 * file GETs depend on: percent-encoded paths, If-None-Match, If-Modified-Since, If-Range and a
 * single byte Range. `HStaticFiles` joins a mount's root with URL paths and sends "/" to its home
 * file. Its `prepare` builds, for every listed file under the root, a reply whose fields already
 * carry its ETag, so that requests on a fixed image look up a map instead of opening files.
 */
#include "_core/server/files/HStaticFiles.h"

#include "_core/fileSystem/_core/HFileSystem.h"
#include "_core/server/http/HHttpMessages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <iterator>
#include <limits>
#include <vector>

namespace {

struct ContentType {
    const char* extension;
    const char* type;
};

// `typeIndex` matches these in order against the lowercased extension, and the keys have no dot;
// the index of an entry here is also the index of its fields in `contentTypeFields`.
const ContentType contentTypes[] = {
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"php", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"js", "application/javascript; charset=utf-8"},
    // Browsers load module scripts and stream-compile WebAssembly only with these types.
    {"mjs", "text/javascript; charset=utf-8"},
    {"cjs", "text/javascript; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"csv", "text/csv; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"vtt", "text/vtt; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"swf", "application/x-shockwave-flash"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"apng", "image/apng"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"weba", "audio/webm"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mov", "video/quicktime"},
    {"flv", "video/x-flv"},
};
// Used for any extension that is not in the table, including an empty one.
const char* const otherType = "application/octet-stream";
// Longer than any extension of the table.
constexpr std::size_t kLongestExtension = 16;

// Every reply of a file: a reload asks again, and the validators make that cheap.
const HHttpHeaders fileFields{{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-cache"}};

// The entry of the table, or the table's size for any other extension.
std::size_t typeIndex(std::string_view extension) {
    // A longer extension cannot match any entry, and it would not fit in `lower`.
    if (extension.size() > kLongestExtension)
        return std::size(contentTypes);
    std::array<char, kLongestExtension> lower{};
    for (std::size_t index = 0; index < extension.size(); ++index) {
        const char c = extension[index];
        lower[index] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // For example, "PNG" becomes "png" and finds "image/png"; an extension found nowhere makes the
    // loop end at the table's size.
    const std::string_view key(lower.data(), extension.size());
    std::size_t index = 0;
    while (index < std::size(contentTypes) && key != contentTypes[index].extension)
        ++index;
    return index;
}

// Content-Type comes first, followed by the fields that every file reply shares.
std::shared_ptr<const HHttpFields> typeFields(const char* type) {
    HHttpHeaders headers{{"Content-Type", type}};
    headers.insert(headers.end(), fileFields.begin(), fileFields.end());
    return std::make_shared<const HHttpFields>(std::move(headers));
}

// The fields of `base` followed by the ETag `tag`; `base` itself without a tag.
std::shared_ptr<const HHttpFields> withTag(const std::shared_ptr<const HHttpFields>& base,
                                           const std::string& tag) {
    // Without a tag, `base` is shared rather than rebuilt.
    if (tag.empty())
        return base;
    HHttpHeaders headers = base->headers();
    headers.emplace_back("ETag", tag);
    return std::make_shared<const HHttpFields>(std::move(headers));
}

// -1 marks a character that is not a hex digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only space and tab count here, as they do for optional whitespace in header values.
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Digits only, at least one; a number past 64 bits counts as the largest.
std::optional<std::uint64_t> readNumber(std::string_view digits) {
    // An empty text is no number, so "bytes=-" is ignored and the whole file is sent.
    if (digits.empty())
        return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        constexpr auto most = std::numeric_limits<std::uint64_t>::max();
        // Saturates instead of wrapping: "99999999999999999999" reads as 2^64-1, and `byteRange`
        // then clamps that end to the file rather than seeing a small number.
        number = number > (most - digit) / 10 ? most : number * 10 + digit;
    }
    return number;
}

const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zero-padded: 7 gives "07", and only the last two digits are kept.
void appendTwoDigits(std::string& text, int number) {
    text += static_cast<char>('0' + number / 10 % 10);
    text += static_cast<char>('0' + number % 10);
}

// `count` digits from `text` at `at`; -1 when one is not a digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // The caller must make sure `at + count` is within `text`; `parseHttpDate` does this by
    // requiring exactly 29 characters.
    int number = 0;
    for (std::size_t index = at; index < at + count; ++index) {
        if (text[index] < '0' || text[index] > '9')
            return -1;
        number = number * 10 + (text[index] - '0');
    }
    return number;
}

} // namespace

namespace hstatic {

std::string contentType(std::string_view extension) {
    const auto index = typeIndex(extension);
    return index < std::size(contentTypes) ? contentTypes[index].type : otherType;
}

const std::shared_ptr<const HHttpFields>& contentTypeFields(std::string_view extension) {
    // One for each entry of the table, then the one for any other extension.
    static const auto fields = [] {
        std::vector<std::shared_ptr<const HHttpFields>> all;
        for (const auto& entry : contentTypes)
            all.push_back(typeFields(entry.type));
        all.push_back(typeFields(otherType));
        return all;
    }();
    // For an unknown extension, `typeIndex` returns the table's size, which is exactly the index
    // of the octet-stream fields pushed last.
    return fields[typeIndex(extension)];
}

// A 304 carries no Content-Type; `prepare` adds a file's ETag to a copy of these.
const std::shared_ptr<const HHttpFields>& notModifiedFields() {
    static const auto fields =
        std::make_shared<const HHttpFields>(HHttpHeaders{{"Cache-Control", "no-cache"}});
    return fields;
}

// Decodes each %XX and copies other bytes as they are. It returns false for a '%' not followed by
// two hex digits, as in "a%2" or "%zz". "%2541" gives "%41", which is not decoded again.
bool percentDecode(std::string_view path, std::string& decoded) {
    decoded.clear();
    decoded.reserve(path.size());
    for (std::size_t index = 0; index < path.size(); ++index) {
        if (path[index] != '%') {
            decoded += path[index];
            continue;
        }
        // `index + 2 < size` ensures both digits exist before they are read, and the low digit is
        // read only when the high one is valid.
        const int high = index + 2 < path.size() ? hexDigit(path[index + 1]) : -1;
        const int low = high >= 0 ? hexDigit(path[index + 2]) : -1;
        if (low < 0)
            return false;
        // A decoded byte may be '/', a dot or a NUL, which `staysInside` then checks.
        decoded += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return true;
}

// False for a path that holds a NUL byte or any segment that is exactly "..": "/a/../b" fails,
// while "/a/..b" and "/a/.../b" pass. The caller passes the decoded path, so "%2e%2e" is caught as
// well.
bool staysInside(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return false;
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (path.substr(0, slash) == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

// A last segment with no dot after its first character counts as a route of the page: "/settings",
// "/.hidden" and a trailing "/" qualify. "/app.js" qualifies only when Accept lists text/html.
bool isPageRoute(std::string_view path, std::string_view accept) {
    const auto slash = path.rfind('/');
    const auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (segment.find('.', 1) == std::string_view::npos)
        return true;
    // A list of media ranges, each perhaps with parameters.
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        const auto range = accept.substr(0, comma);
        // Parameters such as ";q=0.9" are dropped before the comparison, and the comparison
        // ignores case.
        const auto type = trimmed(range.substr(0, range.find(';')));
        if (hhttp::equalsIgnoringCase(type, "text/html"))
            return true;
        if (comma == std::string_view::npos)
            break;
        accept.remove_prefix(comma + 1);
    }
    return false;
}

// Formats seconds since 1970 in the fixed HTTP date form: 784111777 gives "Sun, 06 Nov 1994
// 08:49:37 GMT".
std::string httpDate(std::int64_t seconds) {
    namespace chrono = std::chrono;
    // By hand: strftime would follow the locale, which the window may set, and gmtime takes a
    // process-wide lock.
    const chrono::sys_seconds time{chrono::seconds(seconds)};
    // Flooring, rather than truncating toward zero, keeps times before 1970 on their own day.
    const auto day = chrono::floor<chrono::days>(time);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss clock{time - day};
    std::string text;
    text.reserve(29);
    text.append(dayNames[chrono::weekday(day).c_encoding()]).append(", ");
    appendTwoDigits(text, static_cast<int>(static_cast<unsigned>(date.day())));
    text.append(" ").append(monthNames[static_cast<unsigned>(date.month()) - 1]).append(" ");
    // The year is written as it is, without padding to four digits.
    char year[12];
    const auto end =
        std::to_chars(std::begin(year), std::end(year), static_cast<int>(date.year())).ptr;
    text.append(year, end).append(" ");
    appendTwoDigits(text, static_cast<int>(clock.hours().count()));
    text += ':';
    appendTwoDigits(text, static_cast<int>(clock.minutes().count()));
    text += ':';
    appendTwoDigits(text, static_cast<int>(clock.seconds().count()));
    text.append(" GMT");
    return text;
}

// Accepts only that exact 29-character form, after trimming spaces and tabs, and returns seconds
// since 1970; anything else gives nothing.
std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    namespace chrono = std::chrono;
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    text = trimmed(text);
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    const int day = digitsAt(text, 5, 2);
    const int year = digitsAt(text, 12, 4);
    const int hour = digitsAt(text, 17, 2);
    const int minute = digitsAt(text, 20, 2);
    const int second = digitsAt(text, 23, 2);
    // An unknown month name leaves 0, which `date.ok()` refuses.
    unsigned month = 0;
    for (unsigned index = 0; index < 12; ++index)
        if (text.substr(8, 3) == monthNames[index])
            month = index + 1;
    // A non-digit day gives -1, which becomes day 0 and fails `ok()`; a non-digit year gives -1,
    // which fails the 1970 check.
    const chrono::year_month_day date{chrono::year(year), chrono::month(month),
                                      chrono::day(static_cast<unsigned>(std::max(day, 0)))};
    // Times before 1970 are not of files.
    if (!date.ok() || year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return std::nullopt;
    const auto time = chrono::sys_days(date) + chrono::hours(hour) + chrono::minutes(minute) +
                      chrono::seconds(second);
    return static_cast<std::int64_t>(time.time_since_epoch().count());
}

// True when the header is "*", or when it lists `tag` exactly with its quotes. A "W/" prefix is
// dropped before the comparison, so W/"x" matches "x". An empty tag never matches, and a malformed
// entry ends the scan with false.
bool noneMatchNames(std::string_view ifNoneMatch, std::string_view tag) {
    ifNoneMatch = trimmed(ifNoneMatch);
    if (ifNoneMatch == "*")
        return true;
    while (!ifNoneMatch.empty()) {
        while (!ifNoneMatch.empty() && (isSpace(ifNoneMatch.front()) || ifNoneMatch.front() == ','))
            ifNoneMatch.remove_prefix(1);
        if (ifNoneMatch.starts_with("W/"))
            ifNoneMatch.remove_prefix(2);
        if (ifNoneMatch.empty() || ifNoneMatch.front() != '"')
            return false;
        const auto close = ifNoneMatch.find('"', 1);
        if (close == std::string_view::npos)
            return false;
        if (!tag.empty() && ifNoneMatch.substr(0, close + 1) == tag)
            return true;
        ifNoneMatch.remove_prefix(close + 1);
    }
    return false;
}

bool rangeHolds(std::string_view ifRange, const HFileVersion& version) {
    ifRange = trimmed(ifRange);
    // A quoted tag must equal the file's tag exactly; a weak one never holds, so the whole file is
    // sent instead.
    if (ifRange.starts_with('"'))
        return !version.tag.empty() && ifRange == version.tag;
    if (ifRange.starts_with("W/"))
        return false;
    // Otherwise the header must be a date equal to the file's modification time, to the second.
    const auto date = parseHttpDate(ifRange);
    return date && version.modified >= 0 && *date == version.modified;
}

// Reads one "bytes=first-last", "bytes=first-" or "bytes=-suffix" range against a file of `size`
// bytes. The default result means the whole file; it is returned for another unit, for a list of
// ranges and for bad numbers. Unsatisfiable leads to a 416.
ByteRange byteRange(std::string_view range, std::uint64_t size) {
    range = trimmed(range);
    const auto equals = range.find('=');
    if (equals == std::string_view::npos ||
        !hhttp::equalsIgnoringCase(trimmed(range.substr(0, equals)), "bytes"))
        return {};
    const auto spec = trimmed(range.substr(equals + 1));
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return {};
    const auto last = readNumber(trimmed(spec.substr(dash + 1)));
    if (dash == 0) {
        // The last `last` bytes.
        if (!last)
            return {};
        if (*last == 0 || size == 0)
            return {ByteRange::Kind::unsatisfiable};
        // For 1000 bytes, "bytes=-200" gives offset 800 and length 200, while "bytes=-5000" gives
        // all 1000 bytes from offset 0.
        const auto length = std::min(*last, size);
        return {ByteRange::Kind::part, size - length, length};
    }
    const auto first = readNumber(trimmed(spec.substr(0, dash)));
    const bool open = trimmed(spec.substr(dash + 1)).empty();
    // An end before the start, as in "bytes=9-3", makes the header ignored rather than refused.
    if (!first || (!open && (!last || *last < *first)))
        return {};
    // An empty file always stops here, so the `size - 1` below is never taken of 0.
    if (*first >= size)
        return {ByteRange::Kind::unsatisfiable};
    // For 1000 bytes, "bytes=100-" and "bytes=100-5000" both give bytes 100 to 999, a length of
    // 900; "bytes=1000-" was already found unsatisfiable.
    const auto end = open ? size - 1 : std::min(*last, size - 1);
    return {ByteRange::Kind::part, *first, end - *first + 1};
}

} // namespace hstatic

// Keys of `replies` begin with '/', so a home given as "index.html" becomes the key "/index.html".
HStaticFiles::HStaticFiles(const std::string& baseUrl, const std::string& root,
                           const std::string& home, HFileSystem& fileSystem)
    : baseUrl(baseUrl), root(root), home(home), fileSystem(fileSystem),
      homeKey(home.empty() || home.front() == '/' ? home : "/" + home) {}

// Plain concatenation: a root of "/srv/site" and "/a.css" give "/srv/site/a.css". "/" names the
// home file, or `root` itself when there is no home.
std::string HStaticFiles::path(std::string_view urlPath) const {
    const std::string_view tail = urlPath == "/" ? std::string_view(homeKey) : urlPath;
    std::string full;
    full.reserve(root.size() + tail.size());
    full.append(root).append(tail);
    return full;
}

// With no list of files, `isPrepared` stays false, and every request to this mount opens its file
// from disk.
void HStaticFiles::prepare() {
    // A file system whose content may change lists no files.
    auto files = fileSystem.files();
    if (files.empty())
        return;
    for (auto& [filePath, file] : files) {
        // Only files under `root` get a reply; the key is the rest of the path, which is what
        // requests look up.
        if (!filePath.starts_with(root))
            continue;
        const auto key = filePath.substr(root.size());
        // The first file of a path is the one the file system gives for it.
        if (replies.contains(key))
            continue;
        // The ETag goes into both field sets here, once, so serving a prepared reply adds no ETag
        // header for each request.
        const auto& tag = file.version().tag;
        auto fields = withTag(hstatic::contentTypeFields(file.extension()), tag);
        auto notModified = withTag(hstatic::notModifiedFields(), tag);
        replies.try_emplace(key, Reply{file, std::move(fields), std::move(notModified)});
    }
    // When the home file is not listed, `homeReply` is null.
    if (!homeKey.empty())
        homeReply = preparedReply(homeKey);
    isPrepared = true;
}

const HStaticFiles::Reply* HStaticFiles::preparedReply(std::string_view urlPath) const {
    // "/" looks up the home file's key, just as `path` maps "/" for files that are opened.
    const auto found = replies.find(urlPath == "/" ? std::string_view(homeKey) : urlPath);
    return found == replies.end() ? nullptr : &found->second;
}
