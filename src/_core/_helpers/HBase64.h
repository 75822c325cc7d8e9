#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Standard base64 with padding, the form the page reads with atob() and writes with btoa().
namespace hbase64 {

void append(std::string& out, std::string_view bytes);

inline std::string encode(std::string_view bytes) {
    std::string text;
    append(text, bytes);
    return text;
}

// The decoded size of padded standard base64 whose unused bits are zero, so that one value has
// one text; nullopt for anything else.
std::optional<std::size_t> decodedSize(std::string_view text);

// `text` has passed decodedSize; `out` has room for that many bytes.
void decode(std::string_view text, unsigned char* out);

// The bytes of `text`; nullopt when decodedSize refuses it.
std::optional<std::string> decode(std::string_view text);

} // namespace hbase64
