/*
 * Runs SQLite's integrity check and reports whether it answered ok.
 */
#include "data/sqlite/session.h"

namespace veyra::data::sqlite {

bool intact_check(Conn& c) {
  auto s = c.query("PRAGMA integrity_check");
  return s.step() && s.text(0) == "ok";
}

}  // namespace veyra::data::sqlite
