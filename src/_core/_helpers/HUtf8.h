#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as JSON and the page need it: well formed, no overlong forms, no surrogates, nothing
// above U+10FFFF.
namespace hutf8 {

// The length of the longest valid prefix; `text.size()` when all of it is valid.
std::size_t validPrefix(std::string_view text);

inline bool isValid(std::string_view text) {
    return validPrefix(text) == text.size();
}

// The text with each byte that is not part of a valid sequence replaced by U+FFFD.
std::string repaired(std::string_view text);

} // namespace hutf8
