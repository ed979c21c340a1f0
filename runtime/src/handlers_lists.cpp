// The four paged lists: topics, direct conversations, contacts and agent credentials.

#include "clock.hpp"
#include "handlers.hpp"
#include "paging.hpp"
#include "rooms.hpp"

namespace orvak::runtime::handlers {

namespace {

// An absent value becomes an explicit null, so the member is present in each row of the answer.
Json opt_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json opt_time(const std::optional<std::int64_t>& v) {
  return v ? Json(rfc3339(*v)) : Json(nullptr);
}

}  // namespace

// The call with five arguments below is not recursion: it is found through the types of its
// arguments and does the query, while this handler only checks the request and builds the page.
ApiResponse list_topics(Context& ctx) {
  PageRequest page = page_request(ctx, "topics");
  bool participating = false;
  // Only the exact words "true" and "false" are accepted; "1" or an empty value is refused.
  // Without the parameter, topics are not limited to those the owner takes part in.
  if (auto value = ctx.query("participating")) {
    if (*value != "true" && *value != "false") throw bad_request();
    participating = *value == "true";
  }
  auto read = ctx.read_access();
  auto rows = list_topics(read.db, ctx.ws(), participating, page.after, page.limit);
  return ApiResponse::json(make_page(
      rows, page, "topics", [](const TopicView& t) { return t.rid; },
      [](const TopicView& t) { return t.json; }));
}

ApiResponse list_dms(Context& ctx) {
  PageRequest page = page_request(ctx, "dms");
  auto read = ctx.read_access();
  // The time is taken before the list is read. If it were taken afterwards, a credential that
  // expired in between would be missed by the query below, and the answer would count as good for
  // too long.
  std::int64_t before = now_ms();
  auto rows = list_dms(read.db, ctx.ws(), page.after, page.limit);
  // Whether an agent can still be written to changes when its credential expires.
  if (auto next =
          read.db.scalar("SELECT MIN(expires_at) FROM agents WHERE ws = ? AND expires_at > ?",
                         ctx.ws().id, before)) {
    // Set to the earliest expiry still ahead among all agents of the workspace, not just those on
    // this page. With expiries at 500 and 900 and the time at 600, it is 900. Without one ahead,
    // MIN gives NULL and the field is left alone.
    ctx.good_until_ms = *next;
  }
  return ApiResponse::json(make_page(
      rows, page, "dms", [](const DmView& d) { return d.rid; },
      [](const DmView& d) { return d.json; }));
}

ApiResponse list_friends(Context& ctx) {
  PageRequest page = page_request(ctx, "friends");
  auto read = ctx.read_access();
  // The rid is the cursor, so rows must come in its order and strictly after the last one seen.
  // One row beyond the limit is asked for: with a limit of 50, a 51st row shows that more follow.
  auto s = read.db.query(
      "SELECT rid, id, display_name, avatar_url, status, friendship, friendship_at FROM users "
      "WHERE ws = ? AND friendship IS NOT NULL AND rid > ? ORDER BY rid LIMIT ?",
      ctx.ws().id, page.after, page.limit + 1);
  std::vector<std::pair<std::int64_t, Json>> rows;
  while (s.step()) {
    rows.emplace_back(s.int64(0), Json{{"id", s.text(1)},
                                       {"display_name", s.text(2)},
                                       {"avatar_url", opt_text(s.opt_text(3))},
                                       {"online_status", s.text(4)},
                                       {"friendship", s.text(5)},
                                       {"friendship_updated_at", opt_time(s.opt_int64(6))}});
  }
  return ApiResponse::json(make_page(
      rows, page, "friends", [](const auto& r) { return r.first; },
      [](const auto& r) { return r.second; }));
}

ApiResponse list_connections(Context& ctx) {
  PageRequest page = page_request(ctx, "connections");
  auto read = ctx.read_access();
  // The LEFT JOIN keeps agents that have no device row; an inner join would drop them from the
  // list. Revoked and hidden agents are listed too, and only removed ones are left out.
  auto s = read.db.query(
      "SELECT a.rid, a.id, a.name, a.description, a.status, a.expires_at, a.revoked_at, "
      "a.hidden, a.created_at, a.managed, d.id, d.name, d.status, d.platform FROM agents a "
      "LEFT JOIN devices d ON d.ws = a.ws AND d.id = a.device_id "
      "WHERE a.ws = ? AND a.owner_id = ? AND a.removed = 0 AND a.rid > ? ORDER BY a.rid LIMIT ?",
      ctx.ws().id, ctx.ws().owner_id, page.after, page.limit + 1);
  std::vector<std::pair<std::int64_t, Json>> rows;
  while (s.step()) {
    // Revocation outweighs the stored status: a revoked agent is shown as offline even if its
    // column still says otherwise.
    bool revoked = !s.is_null(6);
    Json device = nullptr;
    // A NULL device id means the join found nothing, and the whole device member is then null
    // instead of an object of empty strings.
    if (!s.is_null(10)) {
      device = Json{{"id", s.text(10)},
                    {"name", s.text(11)},
                    {"status", s.text(12)},
                    {"platform", s.text(13)}};
    }
    rows.emplace_back(
        s.int64(0),
        Json{{"id", s.text(1)},
             {"name", s.text(2)},
             {"description", s.text(3)},
             {"runtime", {{"status", revoked ? "offline" : s.text(4)}}},
             {"expires_at", opt_time(s.opt_int64(5))},
             {"revoked_at", opt_time(s.opt_int64(6))},
             {"hidden", s.int64(7) != 0},
             {"created_at", rfc3339(s.int64(8))},
             {"managed", s.int64(9) != 0},
             {"device", device},
             // Billing details of the credential; the program drops them before the page.
             {"subscription", {{"plan", "team"}, {"status", revoked ? "ended" : "active"}}}});
  }
  return ApiResponse::json(make_page(
      rows, page, "connections", [](const auto& r) { return r.first; },
      [](const auto& r) { return r.second; }));
}

}  // namespace orvak::runtime::handlers
