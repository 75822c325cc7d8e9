/*
 * Encodes bytes as padded standard base64 and decodes it back strictly. decodedSize is the gate:
 * it checks length, alphabet, padding and unused bits. The raw decode assumes that check has
 * already passed and only writes bytes. The string decode chains the two, sizing its buffer from
 * decodedSize before filling it.
 */
#include "_core/_helpers/HBase64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace hbase64 {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup built at compile time: each of the 256 byte values maps to its index in the
// alphabet, or to -1. The -1 also covers '=', so padding left among the digits fails the alphabet
// check.
constexpr std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t index = 0; index < alphabet.size(); ++index)
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
    return table;
}();

int valueOf(char digit) {
    return values[static_cast<unsigned char>(digit)];
}

} // namespace

void append(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const std::size_t start = out.size();
    // Every started group of three bytes gives four characters, e.g. 4 bytes give (4 + 2) / 3 * 4
    // = 8.
    out.resize(start + (size + 2) / 3 * 4);
    char* to = out.data() + start;
    std::size_t at = 0;
    for (; at + 3 <= size; at += 3) {
        const std::uint32_t group =
            (std::uint32_t(bytes[at]) << 16) | (std::uint32_t(bytes[at + 1]) << 8) | bytes[at + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            *to++ = alphabet[(group >> shift) & 0x3F];
    }
    // One or two bytes remain. For example, the single byte 0x4D makes group 0x4D0000, whose top
    // two sextets are 19 and 16, so the output is "TQ==".
    if (at < size) {
        const bool two = at + 1 < size;
        const std::uint32_t group =
            (std::uint32_t(bytes[at]) << 16) | (two ? std::uint32_t(bytes[at + 1]) << 8 : 0);
        *to++ = alphabet[(group >> 18) & 0x3F];
        *to++ = alphabet[(group >> 12) & 0x3F];
        *to++ = two ? alphabet[(group >> 6) & 0x3F] : '=';
        *to++ = '=';
    }
}

std::optional<std::size_t> decodedSize(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // At most two '=' are counted. A third stays among the digits and fails the alphabet check.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view digits = text.substr(0, text.size() - padding);
    if (std::any_of(digits.begin(), digits.end(), [](char digit) { return valueOf(digit) < 0; }))
        return std::nullopt;
    // The last digit before the padding holds bits that do not fill a byte: 2 spare with one '='
    // (two bytes from 18 bits) and 4 with two '='. Nonzero spare bits would let several texts
    // decode to the same bytes, so they are refused.
    if (padding > 0 && (valueOf(digits.back()) & (padding == 1 ? 0x03 : 0x0F)) != 0)
        return std::nullopt;
    return text.size() / 4 * 3 - padding;
}

void decode(std::string_view text, unsigned char* out) {
    std::uint32_t group = 0;
    int bits = 0;
    for (const char digit : text) {
        if (digit == '=')
            break;
        // Bits gather six at a time. Once eight or more are held, the top eight leave as one byte
        // and the remainder stays in the low bits of group.
        group = (group << 6) | static_cast<std::uint32_t>(valueOf(digit));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<unsigned char>(group >> bits);
        }
    }
}

std::optional<std::string> decode(std::string_view text) {
    const auto size = decodedSize(text);
    if (!size)
        return std::nullopt;
    std::string bytes(*size, '\0');
    decode(text, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

} // namespace hbase64
