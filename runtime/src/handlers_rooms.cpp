// Reading rooms: a topic, histories, discussions, mentions, reply preparations, read
// marks, opening a conversation with an agent, and the inbox.

#include <algorithm>
#include <variant>

#include "clock.hpp"
#include "cursor.hpp"
#include "handlers.hpp"
#include "ids.hpp"
#include "messages.hpp"
#include "orvak/unicode.hpp"
#include "paging.hpp"
#include "rooms.hpp"

namespace orvak::runtime::handlers {

namespace {

// How long an agent counts as preparing a reply when it gave no end itself.
constexpr std::int64_t kRollingPreparation_ms = 2 * 60 * 1000;
// The discussion views take no limit from the caller: this is their page size, the total that a
// page centred on a message is split from, and the cap on the list of unread threads.
constexpr std::int64_t kDiscussionPage = 50;

// The shape of the id is checked before any lookup, so a malformed id gets the same answer as one
// that names nothing.
const std::string& topic_param(const Context& ctx) {
  if (!is_id(ctx.param(0), "topic")) throw not_found();
  return ctx.param(0);
}

// Only the exact words "true" and "false" are taken. An absent parameter gives the fallback, but
// an empty one or "1" is a bad request.
bool flag(const Context& ctx, const std::string& name, bool fallback) {
  auto value = ctx.query(name);
  if (!value) return fallback;
  if (*value == "true") return true;
  if (*value == "false") return false;
  throw bad_request();
}

// Reads what seq_cursor_json writes: both use the "seq" tag, so a cursor handed out by one page
// can be sent back for the next. An absent cursor is no error; one that does not decode is.
std::optional<std::int64_t> seq_cursor(const Context& ctx, const std::string& name) {
  auto text = ctx.query(name);
  if (!text) return std::nullopt;
  auto seq = decode_cursor("seq", *text);
  if (!seq) throw bad_request("invalid_cursor");
  return seq;
}

// The sequence is not looked at when `present` is false, which lets callers pass 0 for an empty
// page.
Json seq_cursor_json(bool present, std::int64_t seq) {
  return present ? Json(encode_cursor("seq", seq)) : Json(nullptr);
}

// A value bound to one "?" of a condition, in order.
using SqlArg = std::variant<std::string, std::int64_t>;

// `where` and `order` go into the SQL as they are, so they must be text written in the code;
// values from a request belong in `args`. The "?" for `seq` must be the last one in `where`, after
// those that `args` fills. Deleted messages are left out here, for every view built on this.
std::vector<MessageRow> select_messages(Db& db, std::int64_t ws, const std::string& where,
                                        const std::string& order, std::int64_t limit,
                                        const std::vector<SqlArg>& args, std::int64_t seq) {
  std::string sql = std::string("SELECT ") + kMessageColumns +
                    " FROM messages m WHERE m.ws = ? AND m.deleted = 0 AND " + where +
                    " ORDER BY " + order + " LIMIT ?";
  Stmt s = db.prepare(sql);
  // Parameters count from 1 and follow the order of the "?" marks. For "m.conv_id = ? AND m.seq <
  // ?" the workspace is 1, the conversation 2, the sequence 3 and the limit 4.
  int index = 0;
  s.bind(++index, ws);
  for (const auto& arg : args) std::visit([&](const auto& v) { s.bind(++index, v); }, arg);
  s.bind(++index, seq);
  s.bind(++index, limit);
  std::vector<MessageRow> rows;
  while (s.step()) rows.push_back(read_message_row(s));
  return rows;
}

// Keeps the order of the rows, on which the callers rely when they take cursors from the first and
// last row.
Json rows_json(Db& db, std::int64_t ws, const std::vector<MessageRow>& rows) {
  Json items = Json::array();
  for (const auto& row : rows) items.push_back(message_json(db, ws, row));
  return items;
}

// The newest `limit` messages matching `where` below `before` (or the oldest above
// `after`), in ascending order, with whether more exist beyond each end.
struct Window {
  // In ascending sequence whichever way they were selected, so front() is the oldest and back()
  // the newest.
  std::vector<MessageRow> rows;
  // Stays false when the page starts at the very beginning, as nothing can lie before it.
  bool older = false;
  // Stays false when the page ends at the newest message.
  bool newer = false;
};

// Both bounds are exclusive. `after` decides the direction when it is set, so callers refuse a
// request that carries both cursors. `from_start` reads upwards from the first match, without a
// cursor.
Window window(Db& db, std::int64_t ws, const std::string& where, const std::vector<SqlArg>& args,
              std::optional<std::int64_t> before, std::optional<std::int64_t> after,
              std::int64_t limit, bool from_start = false) {
  Window w;
  if (after || from_start) {
    std::int64_t from = after.value_or(0);
    // One row more than the page is asked for, to learn whether another page follows without
    // counting. With a limit of 50, a 51st row sets `newer` and is dropped again.
    w.rows = select_messages(db, ws, where + " AND m.seq > ?", "m.seq ASC", limit + 1, args, from);
    w.newer = static_cast<std::int64_t>(w.rows.size()) > limit;
    if (w.newer) w.rows.pop_back();
    // A single match at or below the cursor is enough to know that older ones exist. The cursor's
    // own message counts as older, since the page starts above it. Without a cursor the page
    // starts at the first match and the query is skipped.
    w.older =
        after.has_value() &&
        !select_messages(db, ws, where + " AND m.seq <= ?", "m.seq DESC", 1, args, from).empty();
    return w;
  }
  // Without a cursor the bound is the largest integer, which makes this the newest page.
  std::int64_t to = before.value_or(INT64_MAX);
  w.rows = select_messages(db, ws, where + " AND m.seq < ?", "m.seq DESC", limit + 1, args, to);
  w.older = static_cast<std::int64_t>(w.rows.size()) > limit;
  // The rows are still newest first here, so the extra one at the back is the oldest. It has to go
  // before the reversal, or the newest message would be dropped instead.
  if (w.older) w.rows.pop_back();
  std::reverse(w.rows.begin(), w.rows.end());
  // Without `before` the page already ends at the newest match, so only a page reached by cursor
  // needs to look further up.
  w.newer = before.has_value() &&
            !select_messages(db, ws, where + " AND m.seq >= ?", "m.seq ASC", 1, args, to).empty();
  return w;
}

// Counts code points, not bytes, so a cut never splits a multi-byte character. Text that does not
// decode as UTF-8 is returned whole, whatever its length.
std::string truncate_code_points(const std::string& text, std::size_t max) {
  auto points = decode_utf8(text);
  if (!points || points->size() <= max) return text;
  return encode_utf8(std::u32string_view(*points).substr(0, max));
}

// The conversation must be the owner's: a topic taken part in, or a direct one.
std::string owned_conversation_kind(Db& db, const Workspace& ws, const std::string& conv_id) {
  if (!is_id(conv_id, "conv")) throw not_found();
  if (auto topic = find_topic_by_conv(db, ws, conv_id)) {
    // A topic that exists but is not taken part in answers just like an unknown one, so the reply
    // does not tell the two apart.
    if (!topic->participant) throw not_found();
    return "topic";
  }
  if (find_dm(db, ws, conv_id)) return "dm";
  throw not_found();
}

}  // namespace

ApiResponse get_topic(Context& ctx) {
  const std::string& id = topic_param(ctx);
  auto read = ctx.read_access();
  return ApiResponse::json(readable_topic(read.db, ctx.ws(), id).json);
}

// All parameters are checked before read access is taken, so a bad request never reaches the
// database. By default the newest page is returned; latest=false without a cursor starts at the
// oldest message.
ApiResponse topic_history(Context& ctx) {
  const std::string& id = topic_param(ctx);
  bool latest = flag(ctx, "latest", true);
  bool presence = flag(ctx, "include_presence", false);
  std::int64_t limit = ctx.query_int("limit", 50, 1, 100);
  auto before = seq_cursor(ctx, "before");
  auto after = seq_cursor(ctx, "after");
  if (before && after) throw bad_request();

  auto read = ctx.read_access();
  Db& db = read.db;
  TopicView topic = readable_topic(db, ctx.ws(), id);
  Window w =
      window(db, ctx.ws().id, "m.conv_id = ?", {topic.conv_id}, before, after, limit, !latest);
  // has_more speaks only of older messages; newer ones show in next_cursor being set.
  // previous_cursor is meant to come back as `before` and next_cursor as `after`. A page holding
  // sequences 41 to 90 with more on both sides gives cursors for 41 and 90, and as bounds are
  // exclusive neither message is repeated.
  Json out{{"conversation_id", topic.conv_id},
           {"items", rows_json(db, ctx.ws().id, w.rows)},
           {"has_more", w.older},
           {"previous_cursor",
            seq_cursor_json(w.older && !w.rows.empty(), w.rows.empty() ? 0 : w.rows.front().seq)},
           {"next_cursor",
            seq_cursor_json(w.newer && !w.rows.empty(), w.rows.empty() ? 0 : w.rows.back().seq)},
           {"head_sequence", topic.head},
           {"last_read_sequence", topic.last_read},
           {"message_deletion_revision", topic.deletion_revision}};
  if (presence) out["agent_presence"] = agent_presence(db, ctx.ws(), topic.id);
  return ApiResponse::json(std::move(out));
}

ApiResponse dm_history(Context& ctx) {
  const std::string& id = ctx.param(0);
  if (!is_id(id, "conv")) throw not_found();
  flag(ctx, "include_presence", false);  // only topics have presence; still checked
  bool latest = flag(ctx, "latest", true);
  std::int64_t limit = ctx.query_int("limit", 50, 1, 100);
  auto before = seq_cursor(ctx, "before");
  auto after = seq_cursor(ctx, "after");
  if (before && after) throw bad_request();

  auto read = ctx.read_access();
  Db& db = read.db;
  // The lookup also brings the clearing mark, which becomes part of the condition below: with a
  // mark of 30, message 31 is the first that can appear, in the page itself and in the checks for
  // older and newer ones.
  auto dm = find_dm(db, ctx.ws(), id);
  if (!dm) throw not_found();
  // Messages up to the clearing mark are gone for this member.
  Window w = window(db, ctx.ws().id, "m.conv_id = ? AND m.seq > ?",
                    {dm->conv_id, dm->cleared_through}, before, after, limit, !latest);
  // history_revision repeats the clearing mark, so it changes when the mark moves and a client can
  // tell that messages it holds are gone from this history.
  return ApiResponse::json(
      Json{{"conversation_id", dm->conv_id},
           {"items", rows_json(db, ctx.ws().id, w.rows)},
           {"has_more", w.older},
           {"previous_cursor",
            seq_cursor_json(w.older && !w.rows.empty(), w.rows.empty() ? 0 : w.rows.front().seq)},
           {"next_cursor",
            seq_cursor_json(w.newer && !w.rows.empty(), w.rows.empty() ? 0 : w.rows.back().seq)},
           {"head_sequence", dm->head},
           {"last_read_sequence", dm->json["last_read_sequence"]},
           {"cleared_through_sequence", dm->cleared_through},
           {"history_revision", dm->cleared_through}});
}

// Five views share one answer shape. Fields that a view does not fill stay null, or an empty array
// for the items; only the unread view adds a field, its activities.
ApiResponse discussion(Context& ctx) {
  const std::string& id = topic_param(ctx);
  auto view = ctx.query("view").value_or("posts");
  auto message_id = ctx.query("message_id");
  auto key = ctx.query("key");
  auto before = seq_cursor(ctx, "before");
  auto after = seq_cursor(ctx, "after");
  if (before && after) throw bad_request();
  bool needs_message = view == "thread";
  bool needs_key = view == "receipt";
  if (view != "posts" && view != "thread" && view != "unread" && view != "unplaced" &&
      view != "receipt") {
    throw bad_request();
  }
  // Each of the two parameters goes with exactly one view: message_id is required for "thread" and
  // key for "receipt", and either is refused with any other view.
  if (needs_message != message_id.has_value() || needs_key != key.has_value()) {
    throw bad_request();
  }
  // A receipt is at most one message, so there is nothing to page through.
  if (needs_key && (before || after)) throw bad_request();
  if (message_id && !is_id(*message_id, "msg")) throw bad_request();
  // The key has no prefix of its own. One is put in front only so that is_id can check the rest by
  // the same rules as an id; the lookup further down uses the bare key.
  if (key && !is_id("k_" + *key, "k")) throw bad_request();

  auto read = ctx.read_access();
  Db& db = read.db;
  const Workspace& ws = ctx.ws();
  TopicView topic = readable_topic(db, ws, id);
  Json out{{"topic", topic.json},
           {"view", view},
           {"head_sequence", topic.head},
           {"items", Json::array()},
           {"root", nullptr},
           {"focus", nullptr},
           {"receipt", nullptr},
           {"previous_cursor", nullptr},
           {"next_cursor", nullptr}};
  // An empty page leaves both cursors null, as there is no row to take a sequence from.
  auto put_window = [&](const Window& w) {
    out["items"] = rows_json(db, ws.id, w.rows);
    if (!w.rows.empty()) {
      out["previous_cursor"] = seq_cursor_json(w.older, w.rows.front().seq);
      out["next_cursor"] = seq_cursor_json(w.newer, w.rows.back().seq);
    }
  };

  if (view == "posts") {
    put_window(window(db, ws.id, "m.conv_id = ? AND m.is_quote = 0", {topic.conv_id}, before, after,
                      kDiscussionPage));
  } else if (view == "thread") {
    // The lookup covers the whole workspace, so the conversation is compared as well. Without
    // that, a message of another conversation could be read through a topic the caller may see.
    auto focus = find_message(db, ws.id, *message_id);
    if (!focus || focus->conv_id != topic.conv_id) throw not_found();
    // A message without a root id starts its own thread.
    std::string root_id = focus->root_id.value_or(focus->id);
    // The root may be missing. The replies are still listed then, and "root" stays null.
    auto root = find_message(db, ws.id, root_id);
    std::string where = "m.conv_id = ? AND m.root_id = ?";
    std::vector<SqlArg> args{topic.conv_id, root_id};
    Window w;
    // With a cursor this is ordinary paging. Without one, asking for the root itself opens the
    // thread at its first reply.
    if (before || after || focus->id == root_id) {
      w = window(db, ws.id, where, args, before, after, kDiscussionPage, !before && !after);
    } else {
      // Centre the page on the message asked for.
      Window earlier =
          window(db, ws.id, where, args, focus->seq + 1, std::nullopt, kDiscussionPage / 2);
      // The earlier part is bounded by the focus sequence plus one, so it ends with the focus
      // itself, and this part starts above it, so the focus is not listed twice. It takes what is
      // left of the page: if the earlier part found 10 messages, up to 40 follow, and with a full
      // 25 there are 25 more.
      Window later = window(db, ws.id, where, args, std::nullopt, focus->seq,
                            kDiscussionPage - static_cast<std::int64_t>(earlier.rows.size()));
      w.rows = earlier.rows;
      w.rows.insert(w.rows.end(), later.rows.begin(), later.rows.end());
      // Only the outer ends count. What each half says about the other side merely describes the
      // seam between them.
      w.older = earlier.older;
      w.newer = later.newer;
    }
    put_window(w);
    if (root) out["root"] = message_json(db, ws.id, *root);
    out["focus"] = message_json(db, ws.id, *focus);
  } else if (view == "unread") {
    // The owner's own messages are never unread. IS is used because actor_id may be null: with "="
    // the comparison would yield null, NOT would leave it null, and the message would silently
    // drop out.
    std::string where =
        "m.conv_id = ? AND m.seq > ? AND NOT (m.actor_type = 'human' AND m.actor_id IS ?)";
    // Without a cursor the page opens at the first unread message, not at the newest.
    put_window(window(db, ws.id, where, {topic.conv_id, topic.last_read, ws.owner_id}, before,
                      after, kDiscussionPage, !before && !after));
    // One entry per thread with unread messages, the most recent activity first.
    Json activities = Json::array();
    // A message without a root id is grouped under its own id, together with its replies. If only
    // replies 31 and 40 of an older thread are unread, the thread gives one row with 31 as first
    // and 40 as last. The cursors play no part here, so each page carries the same kind of list,
    // up to its cap.
    auto s = db.query(
        "SELECT COALESCE(m.root_id, m.id) AS thread, MIN(m.seq), MAX(m.seq) FROM messages m "
        "WHERE m.ws = ? AND m.conv_id = ? AND m.deleted = 0 AND m.seq > ? "
        "AND NOT (m.actor_type = 'human' AND m.actor_id IS ?) "
        "GROUP BY thread ORDER BY MAX(m.seq) DESC LIMIT ?",
        ws.id, topic.conv_id, topic.last_read, ws.owner_id, kDiscussionPage);
    // The grouped rows are read to the end before the loop below runs further queries for each of
    // them.
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> threads;
    while (s.step()) threads.emplace_back(s.text(0), s.int64(1), s.int64(2));
    for (const auto& [thread, first, last] : threads) {
      auto root = find_message(db, ws.id, thread);
      // A thread whose root is missing, or is itself marked as a quote, gets no entry, so the list
      // may be shorter than the query's limit.
      if (!root || root->is_quote) continue;
      // The grouping yields only the lowest sequence; this turns it into the id of that message.
      auto first_unread =
          db.query("SELECT id FROM messages WHERE ws = ? AND conv_id = ? AND seq = ?", ws.id,
                   topic.conv_id, first);
      if (!first_unread.step()) continue;
      activities.push_back(Json{{"root", message_json(db, ws.id, *root)},
                                {"first_unread_id", first_unread.text(0)},
                                {"last_sequence", last}});
    }
    out["activities"] = std::move(activities);
  } else if (view == "unplaced") {
    // Replies whose thread no longer exists.
    put_window(window(db, ws.id,
                      "m.conv_id = ? AND m.is_quote = 1 AND NOT EXISTS (SELECT 1 FROM messages r "
                      "WHERE r.ws = m.ws AND r.id = m.root_id AND r.deleted = 0)",
                      {topic.conv_id}, before, after, kDiscussionPage));
  } else {
    // Finds the message that a post with this key led to, so a client that lost the answer can
    // learn whether its post arrived. The key counts only for the owner and this conversation;
    // used elsewhere, it finds nothing here.
    auto s = db.query(
        "SELECT message_id FROM idempotency WHERE ws = ? AND actor_id = ? AND key = ? AND "
        "conv_id = ?",
        ws.id, ws.owner_id, *key, topic.conv_id);
    // No row, a row without a message id and a message that is not found all leave the receipt
    // null, which is an answer and not an error.
    if (s.step() && !s.is_null(0)) {
      if (auto receipt = find_message(db, ws.id, s.text(0))) {
        out["receipt"] = message_json(db, ws.id, *receipt);
      }
    }
  }
  return ApiResponse::json(std::move(out));
}

ApiResponse mentions(Context& ctx) {
  const std::string& id = topic_param(ctx);
  std::string query = ctx.query("q").value_or("");
  std::int64_t limit = ctx.query_int("limit", 5, 1, 20);
  auto points = decode_utf8(query);
  // The limit is in code points and applies before trimming, so surrounding blanks count towards
  // the 80.
  if (!points || points->size() > 80) throw bad_request();
  std::string needle;
  // Only ASCII letters are lowered: 'A' is 65 and 'a' 97, hence 32. The bytes of multi-byte
  // characters are outside that range and stay intact, but accented capitals do not match their
  // small forms.
  for (char c : query) needle.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  // An empty needle is found in every name, so a missing or blank query lists the first members by
  // name.
  needle = trim_white_space(needle);

  auto read = ctx.read_access();
  Db& db = read.db;
  TopicView topic = readable_topic(db, ctx.ws(), id);
  // The topic is readable at this point, so a reader who does not take part is told that this is
  // forbidden rather than that there is no such topic.
  if (!topic.participant) throw ApiError(403, "forbidden");
  // Each member matches at most one of the two joins, and COALESCE takes the name from whichever
  // did. The test for a null a.id lets people through, while revoked and removed agents are left
  // out. The owner is not offered as a mention.
  auto s = db.query(
      "SELECT m.member_type, m.member_id, COALESCE(u.display_name, a.name) AS name "
      "FROM topic_members m "
      "LEFT JOIN users u ON m.member_type = 'human' AND u.ws = m.ws AND u.id = m.member_id "
      "LEFT JOIN agents a ON m.member_type = 'agent' AND a.ws = m.ws AND a.id = m.member_id "
      "WHERE m.ws = ? AND m.topic_id = ? AND m.state = 'active' AND m.member_id != ? "
      "AND (a.id IS NULL OR (a.revoked_at IS NULL AND a.removed = 0)) "
      "ORDER BY name",
      ctx.ws().id, id, ctx.ws().owner_id);
  std::vector<std::pair<std::string, std::string>> members;
  while (s.step()) {
    // Neither join found a named row for this member, so there is nothing to match.
    if (s.is_null(2)) continue;
    std::string lowered;
    for (char c : s.text(2))
      lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    // A match may lie anywhere in the name: "an" finds "Joanna".
    if (lowered.find(needle) == std::string::npos) continue;
    members.emplace_back(s.text(0), s.text(1));
  }
  Json items = Json::array();
  for (const auto& [type, member] : members) {
    // The limit cannot go into the query, because names are matched only afterwards. Members
    // without participant JSON do not use up a place.
    if (static_cast<std::int64_t>(items.size()) >= limit) break;
    if (auto p = participant_json(db, ctx.ws().id, type, member)) items.push_back(*p);
  }
  return ApiResponse::json(Json{{"items", std::move(items)}});
}

ApiResponse preparations(Context& ctx) {
  auto read = ctx.read_access();
  Db& db = read.db;
  const std::string& conv = ctx.param(0);
  std::string kind = owned_conversation_kind(db, ctx.ws(), conv);
  std::int64_t now = now_ms();
  // A preparation ends by itself once the agent has replied to the message: the NOT EXISTS hides
  // it from then on, even if its row remains. Rows without an end are kept until that happens or
  // the agent or message drops out.
  auto s = db.query(
      "SELECT p.message_id, p.agent_id, a.name, p.expires_at FROM preparations p "
      "JOIN agents a ON a.ws = p.ws AND a.id = p.agent_id "
      "JOIN messages m ON m.ws = p.ws AND m.id = p.message_id AND m.deleted = 0 "
      "WHERE p.ws = ? AND p.conv_id = ? AND (p.expires_at IS NULL OR p.expires_at > ?) "
      "AND a.revoked_at IS NULL AND a.removed = 0 "
      "AND NOT EXISTS (SELECT 1 FROM messages r WHERE r.ws = p.ws AND r.conv_id = p.conv_id "
      "AND r.actor_type = 'agent' AND r.actor_id = p.agent_id AND r.reply_to = p.message_id) "
      "ORDER BY m.seq LIMIT 20",
      ctx.ws().id, conv, now);
  Json items = Json::array();
  while (s.step()) {
    // An agent that gave no end gets one two minutes from this call, so it moves on with every
    // poll while the preparation lasts.
    std::int64_t expires = s.opt_int64(3).value_or(now + kRollingPreparation_ms);
    items.push_back(Json{{"conversation_id", conv},
                         {"conversation_kind", kind},
                         {"message_id", s.text(0)},
                         {"agent_id", s.text(1)},
                         {"agent_name", s.text(2)},
                         {"expires_at", rfc3339(expires)}});
  }
  return ApiResponse::json(Json{{"items", std::move(items)}});
}

ApiResponse mark_read(Context& ctx) {
  Json body = ctx.body_object();
  auto it = body.find("sequence");
  if (it == body.end()) throw bad_request();
  auto sequence = json_int64(*it);
  if (!sequence || *sequence < 1) throw bad_request();

  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  const std::string& conv = ctx.param(0);
  // Called for its not_found alone; the kind is not needed here.
  owned_conversation_kind(db, ctx.ws(), conv);
  Txn txn(db);
  std::int64_t head =
      db.scalar("SELECT head_seq FROM conversations WHERE ws = ? AND id = ?", ctx.ws().id, conv)
          .value_or(0);
  // A mark above the head would count messages as read that are yet to be posted. A missing row
  // gives a head of 0, which refuses every sequence, as they start at 1.
  if (*sequence > head) throw bad_request("invalid_sequence");
  // The mark only moves forward. With 40 stored, a late request for 25 leaves it at 40.
  db.run("UPDATE conversations SET last_read_seq = MAX(last_read_seq, ?) WHERE ws = ? AND id = ?",
         *sequence, ctx.ws().id, conv);
  // Read back because the stored mark may be higher than the one sent. The value is there: a
  // sequence of at least 1 passed the check against the head, so the row exists.
  std::int64_t last_read = *db.scalar(
      "SELECT last_read_seq FROM conversations WHERE ws = ? AND id = ?", ctx.ws().id, conv);
  txn.commit();
  // The store lock is still held after the commit, so the count fits the mark returned beside it.
  return ApiResponse::json(Json{{"conversation_id", conv},
                                {"last_read_sequence", last_read},
                                {"unread_count", unread_in(db, ctx.ws(), conv, last_read)}});
}

// Can be repeated: the first call creates the conversation and later ones return the same one.
ApiResponse start_dm(Context& ctx) {
  const std::string& agent = ctx.param(0);
  if (!is_id(agent, "agtc")) throw not_found();
  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  auto s = db.query(
      "SELECT revoked_at, expires_at FROM agents WHERE ws = ? AND id = ? AND owner_id = ? AND "
      "removed = 0",
      ctx.ws().id, agent, ctx.ws().owner_id);
  if (!s.step()) throw not_found();
  std::int64_t now = now_ms();
  // An end that falls exactly on the current time counts as passed. This also refuses an existing
  // conversation, since it comes before the lookup.
  if (!s.is_null(0) || (!s.is_null(1) && s.int64(1) <= now)) {
    throw conflict("agent_dm_unavailable");
  }
  // The lookup and the inserts run under one lock, so two calls at once cannot both find nothing
  // and create two conversations. The transaction keeps a conversation from being stored without
  // its dms row.
  Txn txn(db);
  auto existing =
      db.query("SELECT conv_id FROM dms WHERE ws = ? AND other_agent_id = ?", ctx.ws().id, agent);
  std::string conv;
  if (existing.step()) {
    conv = existing.text(0);
  } else {
    conv = new_id("conv");
    db.run(
        "INSERT INTO conversations(ws, id, kind, created_at, updated_at) VALUES (?, ?, 'dm', ?, ?)",
        ctx.ws().id, conv, now, now);
    db.run("INSERT INTO dms(ws, conv_id, other_agent_id, membership_since) VALUES (?, ?, ?, ?)",
           ctx.ws().id, conv, agent, now);
  }
  txn.commit();
  return ApiResponse::json(find_dm(db, ctx.ws(), conv)->json);
}

ApiResponse inbox(Context& ctx) {
  PageRequest page = page_request(ctx, "inbox", 25);
  // A query without a limit gets 25 entries.
  if (!ctx.query("limit")) page.limit = 25;
  auto read = ctx.read_access();
  Db& db = read.db;
  const Workspace& ws = ctx.ws();
  // From the requests to the person, found by their index, to their topics: the planner,
  // left to itself, walks every topic the person is in, thousands in a large workspace.
  const std::string pending = R"sql(
FROM messages m
CROSS JOIN topics t ON t.ws = m.ws AND t.conv_id = m.conv_id
CROSS JOIN topic_members p ON p.ws = t.ws AND p.topic_id = t.id AND p.member_type = 'human'
     AND p.member_id = ?2 AND p.state = 'active'
WHERE m.ws = ?1 AND m.deleted = 0 AND m.request_type = 'human' AND m.request_id = ?2
  AND m.answered_by IS NULL)sql";
  // Counts everything pending, not just this page. It shares its condition and read access with
  // the page query, so the two agree.
  std::int64_t count = db.scalar("SELECT COUNT(*) " + pending, ws.id, ws.owner_id).value_or(0);
  // Entries run from the newest row id down, so a page continues below its cursor. 0 stands for no
  // cursor and becomes the largest integer.
  std::int64_t below = page.after == 0 ? INT64_MAX : page.after;
  // Three columns come before the message columns, which is why read_message_row starts at 3
  // below; a column added in front must move that offset. The extra row beyond the limit shows
  // whether another page follows.
  auto s = db.query(std::string("SELECT m.rid, t.id, t.title, ") + kMessageColumns + " " + pending +
                        " AND m.rid < ?3 ORDER BY m.rid DESC LIMIT ?4",
                    ws.id, ws.owner_id, below, page.limit + 1);
  // The row id is kept beside the JSON because paging needs it and the entry itself does not carry
  // it.
  struct Row {
    std::int64_t rid;
    Json json;
  };
  std::vector<Row> rows;
  while (s.step()) {
    MessageRow m = read_message_row(s, 3);
    rows.push_back(
        Row{s.int64(0), Json{{"message_id", m.id},
                             {"topic_id", s.text(1)},
                             {"topic_title", s.text(2)},
                             {"conversation_id", m.conv_id},
                             {"sequence", m.seq},
                             {"actor_type", m.actor_type},
                             {"actor_id", m.actor_id ? Json(*m.actor_id) : Json(nullptr)},
                             {"actor_name", m.actor_name},
                             {"preview", truncate_code_points(m.text.value_or(""), 280)},
                             {"created_at", rfc3339(m.created_at)}}});
  }
  Json out = make_page(
      rows, page, "inbox", [](const Row& r) { return r.rid; }, [](const Row& r) { return r.json; });
  out["pending_count"] = count;
  return ApiResponse::json(std::move(out));
}

}  // namespace orvak::runtime::handlers
