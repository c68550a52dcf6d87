// Fuzzes the sync push payload parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sync_payload.h"

// Each input must either parse or fail with status 400 or 422. Any other outcome aborts the run,
// so the fuzzer records that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = veyra::sync::parse_push(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r) {
    for (auto& c : r->conversations) {
      // A parsed conversation id must be 1 to 128 bytes long. Each message id in it is held to the
      // same bounds.
      if (c.id.empty() || c.id.size() > 128) __builtin_trap();
      for (auto& m : c.messages)
        if (m.id.empty() || m.id.size() > 128) __builtin_trap();
    }
  } else if (r.error().status != 400 && r.error().status != 422) {
    __builtin_trap();
  }
  return 0;
}
