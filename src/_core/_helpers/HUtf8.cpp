#include "HUtf8.h"

#include <cstdint>
#include <cstring>

namespace hutf8 {

namespace {

// Skips ASCII, most of most texts, eight bytes at a time while none has its high bit set;
// stops within eight bytes of the first byte that is not.
std::size_t pastAscii(std::string_view text, std::size_t at) {
    constexpr std::uint64_t highBits = 0x8080808080808080;
    for (std::uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & highBits) != 0)
            break;
    }
    return at;
}

// The length of the valid sequence that starts the text, 0 when there is none.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t at) {
        return static_cast<unsigned char>(text[at]);
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t at = 2; at < length; ++at)
        if (byte(at) < 0x80 || byte(at) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::size_t validPrefix(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        at = pastAscii(text, at);
        if (at == text.size())
            break;
        const std::size_t length = sequenceLength(text.substr(at));
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

std::string repaired(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 8);
    while (!text.empty()) {
        const std::size_t valid = validPrefix(text);
        result.append(text.substr(0, valid));
        if (valid == text.size())
            break;
        result.append("\xEF\xBF\xBD");
        text.remove_prefix(valid + 1);
    }
    return result;
}

} // namespace hutf8
