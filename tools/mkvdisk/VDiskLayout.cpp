/*
 * Turns a folder tree into the records and bytes of a disk image. layoutImage walks the tree into
 * records and counts file offsets as it goes. imageData then reads those same files in record
 * order and joins them, so each file's bytes start at its recorded offset. entityTag hashes such
 * bytes into a quoted tag. imageData needs the records from layoutImage while the files are
 * unchanged, and a size that differs throws.
 */
#include "VDiskLayout.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Upper-cases only ASCII a to z and leaves every other byte as it is, UTF-8 included, so the order
// does not depend on the locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void walk(const fs::path& folder, const std::string& prefix, std::vector<VDiskEntry>& entries,
          std::int64_t& offset) {
    // directory_iterator gives no fixed order, so the children are collected and sorted.
    std::vector<fs::directory_entry> children(fs::directory_iterator(folder), {});
    // The plain name breaks ties between names that differ only in case, so that builds repeat.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        const auto nameA = a.path().filename().string();
        const auto nameB = b.path().filename().string();
        const auto upperA = upper(nameA);
        const auto upperB = upper(nameB);
        // For "b", "A" and "a" the upper-cased keys are "B", "A" and "A". The tie between the two
        // "A" keys is settled by "A" < "a", which gives "A", "a", "b".
        return upperA != upperB ? upperA < upperB : nameA < nameB;
    });
    for (const auto& child : children) {
        const std::string name = prefix + "/" + child.path().filename().string();
        // Entries that are neither folders nor regular files get no record. Folder records keep
        // offset and size 0, so only files move the offset.
        if (child.is_directory()) {
            entries.push_back({1, name, 0, 0, child.path()});
            walk(child.path(), name, entries, offset);
        } else if (child.is_regular_file()) {
            // The size is read here, at walk time. imageData checks the bytes against it later,
            // because the offsets of all later files depend on it.
            const auto size = static_cast<std::int64_t>(child.file_size());
            entries.push_back({2, name, offset, size, child.path()});
            offset += size;
        }
    }
}

} // namespace

std::vector<VDiskEntry> layoutImage(const fs::path& root) {
    if (!fs::is_directory(root))
        throw std::runtime_error("not a folder: " + root.string());
    std::vector<VDiskEntry> entries;
    std::int64_t offset = 0;
    walk(root, "", entries, offset);
    return entries;
}

std::string imageData(const std::vector<VDiskEntry>& entries) {
    std::string data;
    for (const auto& entry : entries) {
        if (entry.type != 2)
            continue;
        std::ifstream stream(entry.source, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        // Reading to the end sets eofbit, which is fine. A stream that failed without reaching the
        // end, such as a file that could not be opened, throws.
        if (!stream.good() && !stream.eof())
            throw std::runtime_error("cannot read " + entry.source.string());
        if (static_cast<std::int64_t>(bytes.size()) != entry.size)
            throw std::runtime_error("changed while reading: " + entry.source.string());
        data += bytes;
    }
    return data;
}

std::string entityTag(std::string_view bytes) {
    const std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                    reinterpret_cast<const guchar*>(bytes.data()), bytes.size()),
        &g_free);
    if (!digest)
        throw std::runtime_error("cannot compute a checksum");
    // The hexadecimal SHA-256 digest is 64 characters, so its first 32 are the first 128 bits.
    return "\"" + std::string(digest.get(), 32) + "\"";
}
