/*
 * Holds whole listings in one vector ordered by use, behind a single mutex. A listing calls find
 * before its first page and keep after its last. Both hand over shared pointers to constant lists,
 * so a reader can go on with a list that has been dropped meanwhile.
 */
#include "bridge/catalog_memo.hpp"

#include <algorithm>
#include <utility>

namespace tolvi::bridge {

std::shared_ptr<const KeptList> CatalogMemo::find(const ListKey& key) {
  std::lock_guard lock(mutex_);
  auto found =
      std::find_if(kept_.begin(), kept_.end(), [&](const auto& list) { return list->key == key; });
  if (found == kept_.end()) return nullptr;
  // Moves the match to the end and the later ones down a place, so the front stays the least
  // recently used.
  std::rotate(found, found + 1, kept_.end());
  return kept_.back();
}

void CatalogMemo::keep(KeptList list) {
  list.bytes = 0;
  for (const KeptPage& page : list.pages) list.bytes += page.path.size() + page.body.size();
  auto kept = std::make_shared<const KeptList>(std::move(list));
  // Released outside the lock: a list's pages and reply can take a while to free.
  std::vector<std::shared_ptr<const KeptList>> gone;
  std::lock_guard lock(mutex_);
  auto leaves = [&](const std::shared_ptr<const KeptList>& old) {
    return old->key == kept->key || old->key.revision != kept->key.revision;
  };
  for (auto& old : kept_)
    if (leaves(old)) gone.push_back(std::move(old));
  // The loop above left null pointers behind, and the sum below dereferences each entry.
  std::erase(kept_, nullptr);
  if (kept->bytes > kBudget) return;
  std::size_t total = kept->bytes;
  for (const auto& old : kept_) total += old->bytes;
  while (!kept_.empty() && (kept_.size() == kKept || total > kBudget)) {
    total -= kept_.front()->bytes;
    gone.push_back(std::move(kept_.front()));
    kept_.erase(kept_.begin());
  }
  kept_.push_back(std::move(kept));
}

}  // namespace tolvi::bridge
