// Diagnostics: one line per call on standard output, "[Tag] message".
#pragma once

#include <string_view>

namespace veyra {

void log_line(std::string_view tag, std::string_view message);
// Writes the text as given (caller supplies any line break).
void log_raw(std::string_view text);

}  // namespace veyra
