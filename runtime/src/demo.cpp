#include "demo.hpp"

#include "seed.hpp"

namespace orvak::runtime {

void fill_demo_workspace(Db& db, const Workspace& ws) {
  Seeder seed(db, ws);
  seed.rename_owner("Mira Lindqvist");
}

}  // namespace orvak::runtime
