#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The file requests' system half. Each operation answers what went wrong as a Fault, which the
// service turns into its error reply.
namespace hfiles {

// The largest file `readFile` answers, as large as the largest request body.
inline constexpr std::size_t kReadLimit = std::size_t{64} << 20;

enum class Operand { Path, From, To };

struct Fault {
    enum class Kind { System, TooLarge, TrashMissing };
    Kind kind = Kind::System;
    // The errno value; 0 when only `reason` describes the failure.
    int error = 0;
    // Overrides the errno text when not empty.
    std::string reason;
    // The parameter whose path the failure concerns.
    Operand operand = Operand::Path;
};

// A regular file open for reading; closed with the object.
class ReadableFile {
public:
    explicit ReadableFile(int descriptor, std::uint64_t size) : fd(descriptor), bytes(size) {}
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    int descriptor() const { return fd; }
    // The size when it was opened; the file may change since.
    std::uint64_t size() const { return bytes; }

private:
    int fd;
    std::uint64_t bytes;
};

// Opens a regular file of at most kReadLimit bytes, following links.
std::variant<ReadableFile, Fault> openForReading(const std::string& path);
// Reads the file from its start in blocks of `blockSize` bytes (the last one shorter) and hands
// each to `take`, which stops the reading by answering false. More than kReadLimit bytes is a
// TooLarge fault.
std::optional<Fault> readBlocks(const ReadableFile& file, std::size_t blockSize,
                                const std::function<bool(std::string_view)>& take);
// Replaces the file whole: a reader sees the old bytes or the new ones, never a mix. Through a
// link, the file it names is written, created when missing.
std::optional<Fault> writeFile(const std::string& path, std::string_view bytes);
// Creates the folder with its missing parents; an existing folder is no failure.
std::optional<Fault> makeFolder(const std::string& path);
// Never replaces an existing `to`.
std::optional<Fault> rename(const std::string& from, const std::string& to);
// A file, a link or an empty folder.
std::optional<Fault> remove(const std::string& path);
// Into the desktop's trash, through GIO loaded on first use.
std::optional<Fault> trash(const std::string& path);

} // namespace hfiles
