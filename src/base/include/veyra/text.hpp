// Small text helpers shared by the host components.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veyra {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Converts bytes to UTF-8, replacing every ill-formed sequence by U+FFFD
// (one replacement per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);

std::string ascii_lower(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Appends the Base64 text of bytes to out (no separate buffer).
void base64_append(std::string& out, std::string_view bytes);
// Standard alphabet with padding; whitespace is skipped. Empty optional-like
// result signalled by the bool.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace veyra
