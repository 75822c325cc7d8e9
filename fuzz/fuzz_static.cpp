// What a static GET reads from a request: the path's escapes and the Range, If-Range,
// If-None-Match, If-Modified-Since and Accept headers. The input is one header value, read by
// each; what comes back must stay inside the file and survive a round trip.
#include "_core/server/files/HStaticFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string decoded;
    if (hstatic::percentDecode(input, decoded)) {
        if (decoded.size() > input.size())
            __builtin_trap();
        hstatic::staysInside(decoded);
        hstatic::isPageRoute(decoded, input);
    }

    for (const std::uint64_t fileSize :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{10}, UINT64_MAX}) {
        const auto range = hstatic::byteRange(input, fileSize);
        if (range.kind == hstatic::ByteRange::Kind::part &&
            (range.length == 0 || range.offset >= fileSize ||
             range.length > fileSize - range.offset))
            __builtin_trap();
    }

    if (const auto date = hstatic::parseHttpDate(input)) {
        if (hstatic::parseHttpDate(hstatic::httpDate(*date)) != date)
            __builtin_trap();
    }
    hstatic::noneMatchNames(input, "\"84d89877f0d4041efb6bf91a16f0248f\"");
    hstatic::rangeHolds(input, HFileVersion{"\"1-a\"", 784111777});
    return 0;
}
