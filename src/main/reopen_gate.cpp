#include "main/reopen_gate.hpp"

namespace tolvi::shell {

void ReopenGate::offer(std::uint64_t document, const SessionState& revision) {
  if (document != generation || reloading) return;
  if (!offered_revision) {
    if (shown_revision && *shown_revision == revision) return;
    offered_revision = revision;
    return;
  }
  if (*offered_revision == revision) return;
  // Two different sessions for one document: its state cannot be trusted any more.
  stale = true;
  offered_revision = revision;
}

bool ReopenGate::reveals_unchanged(const ClientResult<SessionState>& current) const {
  return !polling && !offered_revision && current.ok() && !stale && shown_revision &&
         *shown_revision == current.value();
}

std::uint64_t ReopenGate::begin_reload() {
  shown_revision.reset();
  offered_revision.reset();
  ++generation;
  stale = false;
  polling = false;
  reloading = true;
  return generation;
}

ReopenGate::Ready ReopenGate::ready(std::uint64_t document, const SessionState& revision) {
  if (document != generation || stale) return Ready::refused;
  bool accepted = false;
  if (offered_revision) {
    // An offered "no session" admits only a page without a revision; an offered
    // revision admits only that revision.
    accepted = *offered_revision == revision;
  } else {
    accepted = !revision || (shown_revision && *shown_revision && *shown_revision == revision);
  }
  if (!accepted) return Ready::refused;
  offered_revision.reset();
  shown_revision = revision;
  if (!reloading) return Ready::accepted;
  reloading = false;
  return Ready::accepted_reveal;
}

std::optional<std::uint64_t> ReopenGate::begin_poll() {
  if (reloading) return std::nullopt;
  polling = true;
  return generation;
}

bool ReopenGate::end_poll(std::uint64_t noted, bool revoked) {
  if (generation != noted || reloading) return false;
  polling = false;
  if (revoked) stale = true;
  return revoked;
}

}  // namespace tolvi::shell
