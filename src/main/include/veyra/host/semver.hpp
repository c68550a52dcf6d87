// Semantic versions (major.minor.patch[-pre][+build]).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::host {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers

  // Accepts an optional leading "v"; build metadata is ignored.
  static std::optional<SemVer> parse(std::string_view text);
  // -1, 0, 1 by precedence.
  static int compare(const SemVer& a, const SemVer& b);
};

}  // namespace veyra::host
