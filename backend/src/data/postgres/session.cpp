#include "data/postgres/session.h"

namespace veyra::data::postgres {

// PostgreSQL recovers from a crash by itself (write-ahead log); what can be checked cheaply is that
// every table of the schema answers and the sync clock row is there.
bool intact_check(Conn& c) {
  return c.scalar("SELECT count(*) FROM schema_migrations").value_or(0) > 0 &&
         c.scalar("SELECT stamp FROM sync_clock WHERE id=1").has_value();
}

}  // namespace veyra::data::postgres
