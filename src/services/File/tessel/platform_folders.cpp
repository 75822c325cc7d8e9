/*
 * Finds the user's home, base and user folders on a Unix-like system. getHome prefers $HOME and
 * otherwise reads the password database. The XDG base getters take an absolute path from their
 * variable or fall back below home. The user-folder getters look their key up in user-dirs.dirs
 * under the config home. The free functions wrap a temporary PlatformFolders, so nothing is
 * cached: each call reads the environment and the file again.
 */
#include "services/File/tessel/platform_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace tessel {

std::string getHome() {
    const uid_t uid = getuid();
    const char* home = std::getenv("HOME");
    // For root (uid 0), $HOME is ignored and the home comes from the password entry of the real
    // user id.
    if (uid != 0 && home != nullptr)
        return home;

    // sysconf gives -1 when the limit is indeterminate, and 16384 bytes are used then; getpwuid_r
    // puts the entry's strings in this buffer, which lives until pw_dir has been copied into the
    // result.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero result is a lookup error; a zero result with found still null means the uid has no
    // entry.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0)
        throw std::runtime_error("Unable to get passwd struct.");
    if (found == nullptr)
        throw std::runtime_error("No passwd entry for the user.");
    if (entry.pw_dir == nullptr)
        throw std::runtime_error("User has no home directory");
    return entry.pw_dir;
}

namespace {

// A base directory from its variable when that holds an absolute path, else below home.
std::string baseDirectory(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored: with XDG_CONFIG_HOME set to "config", getConfigHome
    // gives home + "/.config".
    if (value != nullptr && value[0] == '/')
        return value;
    return getHome() + fallback;
}

std::string withoutTrailingSlash(std::string path) {
    // A lone "/" is kept: "/a//" becomes "/a", and "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The folder that user-dirs.dirs names for the key (such as XDG_DOCUMENTS_DIR), else home and
// the usual name.
std::string userDirectory(const std::string& key, const char* fallback) {
    const std::string home = getHome();
    std::ifstream file(getConfigHome() + "/user-dirs.dirs");
    std::string line;
    // Lines are read in order and the first usable one for the key wins; a file that cannot be
    // opened reads as empty and leads straight to the fallback.
    while (std::getline(file, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        // Only double-quoted values count; the quotes are dropped and a leading $HOME is replaced,
        // so "$HOME/Docs/" with home /home/u gives /home/u/Docs.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        // A value that is still not absolute after that, such as "Docs", is skipped.
        if (!value.empty() && value.front() == '/')
            return withoutTrailingSlash(value);
    }
    return home + fallback;
}

} // namespace

std::string getConfigHome() {
    return baseDirectory("XDG_CONFIG_HOME", "/.config");
}
std::string getDataHome() {
    return baseDirectory("XDG_DATA_HOME", "/.local/share");
}
std::string getStateDir() {
    return baseDirectory("XDG_STATE_HOME", "/.local/state");
}
std::string getCacheDir() {
    return baseDirectory("XDG_CACHE_HOME", "/.cache");
}

std::string PlatformFolders::getDocumentsFolder() const {
    return userDirectory("XDG_DOCUMENTS_DIR", "/Documents");
}
std::string PlatformFolders::getDesktopFolder() const {
    return userDirectory("XDG_DESKTOP_DIR", "/Desktop");
}
std::string PlatformFolders::getPicturesFolder() const {
    return userDirectory("XDG_PICTURES_DIR", "/Pictures");
}
std::string PlatformFolders::getMusicFolder() const {
    return userDirectory("XDG_MUSIC_DIR", "/Music");
}
std::string PlatformFolders::getVideoFolder() const {
    return userDirectory("XDG_VIDEOS_DIR", "/Videos");
}
std::string PlatformFolders::getDownloadFolder1() const {
    return userDirectory("XDG_DOWNLOAD_DIR", "/Downloads");
}
std::string PlatformFolders::getSaveGamesFolder1() const {
    return getDataHome();
}

std::string getDocumentsFolder() {
    return PlatformFolders().getDocumentsFolder();
}
std::string getDesktopFolder() {
    return PlatformFolders().getDesktopFolder();
}
std::string getPicturesFolder() {
    return PlatformFolders().getPicturesFolder();
}
std::string getMusicFolder() {
    return PlatformFolders().getMusicFolder();
}
std::string getVideoFolder() {
    return PlatformFolders().getVideoFolder();
}
std::string getDownloadFolder() {
    return PlatformFolders().getDownloadFolder1();
}
std::string getSaveGamesFolder1() {
    return PlatformFolders().getSaveGamesFolder1();
}
std::string getSaveGamesFolder2() {
    return PlatformFolders().getSaveGamesFolder1();
}

} // namespace tessel
