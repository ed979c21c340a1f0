#pragma once
// The demo workspace: a small team with people, agents on two devices, topics with
// threads, direct messages, an inbox and a local model, so every screen has something
// to show.

#include "sqlite.hpp"
#include "store.hpp"

namespace orvak::runtime {

void fill_demo_workspace(Db& db, const Workspace& ws);

}  // namespace orvak::runtime
