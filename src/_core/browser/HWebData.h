#pragma once

#include <filesystem>
#include <string>

// The folders where the window's web engine keeps an application's data (cookies, localStorage,
// IndexedDB, service workers) and its cache. Each application has its own, under the host's own
// folders, so that two applications never see each other's data.
struct HWebDataFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};

namespace hwebdata {

// `$XDG_DATA_HOME/taviro/apps/<id>` and `$XDG_CACHE_HOME/taviro/apps/<id>` (`~/.local/share` and
// `~/.cache` without them), the id written so that it stays one folder name.
HWebDataFolders foldersOf(const std::string& applicationId);
// The folders that the web engine chose by itself before, named after the program; empty paths
// for a name that is no folder name.
HWebDataFolders earlierFoldersOf(const std::string& programName);
// On an application's first start (its data folder does not exist yet), moves what the web
// engine kept in `earlier` into `folders`, so that the first application to start takes the
// data that every application of the program shared. Creates `folders`; failures are logged.
void adopt(const HWebDataFolders& folders, const HWebDataFolders& earlier);

} // namespace hwebdata
