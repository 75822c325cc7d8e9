#include "_core/browser/HWebData.h"

#include "_core/_helpers/HLogs.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The folder `variable` names when it holds an absolute path, else `fallback` in the home folder.
fs::path baseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / fallback;
}

// The id as one folder name: "/", "%" and a leading "." are written as %XX, so that no id names
// another folder ("..", "a/b") or another id's.
std::string folderName(const std::string& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t index = 0; index < id.size(); ++index) {
        const char c = id[index];
        if (c == '/' || c == '%' || c == '\0' || (index == 0 && c == '.')) {
            const auto byte = static_cast<unsigned char>(c);
            name += '%';
            name += digits[byte >> 4];
            name += digits[byte & 0xF];
        } else {
            name += c;
        }
    }
    return name.empty() ? "%00" : name;
}

// Moves every entry of `from` but the host's own "apps" folder into `to`.
void moveEntries(const fs::path& from, const fs::path& to) {
    if (from.empty())
        return;
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error)
        return;
    std::size_t moved = 0;
    for (const auto& entry : entries) {
        const fs::path name = entry.path().filename();
        if (name == "apps" && from / name == to.parent_path())
            continue;
        fs::rename(entry.path(), to / name, error);
        // Another application starting at the same moment may have taken it.
        if (error && error != std::errc::no_such_file_or_directory)
            HLOG_WARN("HWebData::adopt::CANNOT MOVE:", entry.path().string(), ":", to.string(), ":",
                      error.message());
        else if (!error)
            ++moved;
    }
    if (moved > 0)
        HLOG_INFO("HWebData::adopt::", moved, " entries of ", from.string(), " moved to ",
                  to.string());
    // Only an empty folder goes.
    fs::remove(from, error);
}

} // namespace

namespace hwebdata {

HWebDataFolders foldersOf(const std::string& applicationId) {
    const fs::path apps = fs::path("taviro") / "apps" / folderName(applicationId);
    return {baseFolder("XDG_DATA_HOME", ".local/share") / apps,
            baseFolder("XDG_CACHE_HOME", ".cache") / apps};
}

HWebDataFolders earlierFoldersOf(const std::string& programName) {
    // A name that is no folder of its own would name the base folders or their parents.
    if (programName.empty() || programName == "." || programName == ".." ||
        programName.find('/') != std::string::npos)
        return {};
    return {baseFolder("XDG_DATA_HOME", ".local/share") / programName,
            baseFolder("XDG_CACHE_HOME", ".cache") / programName};
}

void adopt(const HWebDataFolders& folders, const HWebDataFolders& earlier) {
    std::error_code error;
    const bool first = !fs::exists(folders.data, error);
    for (const fs::path& folder : {folders.data, folders.cache}) {
        fs::create_directories(folder, error);
        if (error)
            HLOG_WARN("HWebData::adopt::CANNOT CREATE:", folder.string(), ":", error.message());
    }
    if (!first)
        return;
    moveEntries(earlier.data, folders.data);
    moveEntries(earlier.cache, folders.cache);
}

} // namespace hwebdata
