/*
 * The settings object keeps its name and file system, but both reads return JSON null for any key
 * and `change` does nothing. The constructor and destructor only write trace lines.
 */
#include "_core/settings/HSettings.h"

#include "_core/_helpers/HLogs.h"

HSettings::HSettings(const std::string& name, HFileSystem& fileSystem)
    : name(name), fileSystem(fileSystem) {
    HLOG_TRACE("HSettings::HSettings");
}

HSettings::~HSettings() {
    HLOG_TRACE("HSettings::~HSettings");
}

boost::json::value HSettings::read(const std::string&) const {
    return nullptr;
}

boost::json::value HSettings::read(const std::string&, const std::string&) const {
    return nullptr;
}

void HSettings::change(const std::string&, const std::string&, const boost::json::value&) {}
