#pragma once
// The database schema of the stand-in workspace store.

#include "sqlite.hpp"

namespace orvak::runtime {

// Creates every table that is missing; refuses a database of a newer schema.
void ensure_schema(Db& db);

}  // namespace orvak::runtime
