#pragma once
// ReopenGate: decides whether the hidden main window may be shown with the page it
// holds or must get a fresh document first, and which document may reveal it. The
// caller holds the "reopen gate" mutex around every member call.

#include <cstdint>
#include <optional>
#include <string>

#include "client/error.hpp"

namespace tolvi::shell {

// A session as the gate sees it: none when there is no session, else its revision.
using SessionState = std::optional<std::string>;

struct ReopenGate {
  // What shell_ready made of a document.
  enum class Ready { refused, accepted, accepted_reveal };

  // The session with which the current document was last accepted; none: nothing yet.
  std::optional<SessionState> shown_revision;
  // A session that a check reported for the current document and that the document has
  // not confirmed yet; none: nothing.
  std::optional<SessionState> offered_revision;
  std::uint64_t generation = 0;
  bool stale = false;
  bool reloading = false;
  bool polling = false;

  // A session check of document `document` reported `revision`.
  void offer(std::uint64_t document, const SessionState& revision);

  // Whether show_window may reveal the window with its page as it is, given the stored
  // session read just now (an error when it could not be read).
  bool reveals_unchanged(const ClientResult<SessionState>& current) const;

  // Starts a reload: the new document's generation.
  std::uint64_t begin_reload();
  // Hiding or navigating failed: the reload is over, its generation stays.
  void reload_failed() { reloading = false; }
  // The page's process ended or its document failed to load: no reload in flight can
  // finish, and the page must be replaced before it is shown.
  void page_lost() {
    reloading = false;
    stale = true;
  }
  // The reload of generation `noted` has not reported in time: it is given up (true) unless
  // it finished or another one started meanwhile.
  bool give_up_reload(std::uint64_t noted) {
    if (!reloading || generation != noted) return false;
    reloading = false;
    stale = true;
    return true;
  }

  // The page's document `document` reports itself running with `revision`.
  Ready ready(std::uint64_t document, const SessionState& revision);

  // A hidden-window check starts: the generation it belongs to, none while reloading.
  std::optional<std::uint64_t> begin_poll();
  // The check of generation `noted` ended; true when the window must be looked at again
  // on the main thread because the session was found revoked.
  bool end_poll(std::uint64_t noted, bool revoked);

  bool operator==(const ReopenGate&) const = default;
};

}  // namespace tolvi::shell
