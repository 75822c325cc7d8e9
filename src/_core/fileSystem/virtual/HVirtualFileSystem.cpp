/*
 * Serves files from a borrowed table of records and one data blob, without copying any bytes. file
 * scans the table in order for the first file record named "/" + path whose offset and size fit
 * the blob, and wraps a pointer into the blob in an HVirtualFile. files walks the same table with
 * the same checks and lists every such record, keyed by its name without the leading "/". Records
 * without a name are logged and skipped.
 */
#include "_core/fileSystem/virtual/HVirtualFileSystem.h"

#include "_core/_helpers/HLogs.h"

#include <exception>
#include <string_view>

HVirtualFile::HVirtualFile(std::string name, const unsigned char* data, std::uint64_t size,
                           const char* tag)
    : HFilePrivate(std::move(name), data, size, true, false, -1,
                   HFileVersion{tag != nullptr ? tag : "", -1}) {
    HLOG_TRACE("HVirtualFile::HVirtualFile::", this->name, ":", size);
}

HVirtualFileSystem::HVirtualFileSystem(const VFILE* table, std::int64_t entries,
                                       const unsigned char* data, std::int64_t dataSize)
    : table(table), entries(entries), data(data), dataSize(dataSize) {}

std::string HVirtualFileSystem::absolutePath(const std::string& path) const {
    return "vDisk:" + path;
}

namespace {

void logRecord(std::int64_t index, const VFILE& record) {
    HLOG_ERROR("HVirtualFileSystem::file.idx ::", index);
    HLOG_ERROR("HVirtualFileSystem::file.type::", static_cast<int>(record.type));
    HLOG_ERROR("HVirtualFileSystem::file.name::", record.name != nullptr ? record.name : "");
}

// Written so that a huge offset or size cannot overflow the sum.
bool insideBlob(const VFILE& record, std::int64_t dataSize) {
    // Example with dataSize 100: offset 90 and size 10 pass, offset 90 and size 11 fail since 11 >
    // 100 - 90; testing offset <= dataSize first keeps the subtraction from going negative.
    return record.offset >= 0 && record.size >= 0 && record.offset <= dataSize &&
           record.size <= dataSize - record.offset;
}

} // namespace

std::shared_ptr<const HFilePrivate> HVirtualFileSystem::file(const std::string& path) const {
    // Record names carry a leading "/", so the path "a.txt" is looked up as "/a.txt".
    const std::string key = "/" + path;
    HLOG_TRACE("HVirtualFileSystem::file::entries:", entries, ",dataSize:", dataSize);
    // The scan is linear and the first match wins, so a duplicate name resolves to its earliest
    // record in the table.
    for (std::int64_t index = 0; index < entries; ++index) {
        const VFILE& record = table[index];
        if (record.type != VFILE_FILE)
            continue;
        try {
            if (record.name == nullptr || record.name[0] == '\0') {
                logRecord(index, record);
                continue;
            }
            // Whole-string comparison: a path with a zero byte inside must not match its prefix.
            if (std::string_view(record.name) != key)
                continue;
            HLOG_TRACE("HVirtualFileSystem::file::found::", path);
            // A record whose bytes fall outside the blob is skipped, so a later record of the same
            // name can still match.
            if (!insideBlob(record, dataSize))
                continue;
            auto found = std::make_shared<HVirtualFile>(
                key, data + record.offset, static_cast<std::uint64_t>(record.size), record.tag);
            HLOG_TRACE("HVirtualFileSystem::file::return");
            return found;
        } catch (const std::exception& error) {
            HLOG_ERROR("HVirtualFileSystem::file.err ::", error.what());
            logRecord(index, record);
        }
    }
    return nullptr;
}

std::vector<std::pair<std::string, HFile>> HVirtualFileSystem::files() const {
    std::vector<std::pair<std::string, HFile>> all;
    for (std::int64_t index = 0; index < entries; ++index) {
        const VFILE& record = table[index];
        if (record.type != VFILE_FILE)
            continue;
        if (record.name == nullptr || record.name[0] == '\0') {
            logRecord(index, record);
            continue;
        }
        // `file` looks for "/" + path: a name without the "/" is never found.
        if (record.name[0] != '/' || !insideBlob(record, dataSize))
            continue;
        // Skipping the first character drops the leading "/", so the key is the path that file
        // takes; the handle keeps the full name, as file does.
        all.emplace_back(record.name + 1,
                         HFile(std::make_shared<HVirtualFile>(
                             record.name, data + record.offset,
                             static_cast<std::uint64_t>(record.size), record.tag)));
    }
    return all;
}
