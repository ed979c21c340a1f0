/*
 * Turns database rows into the room records that the API answers with. Two long SELECTs, one for
 * topics and one for direct conversations, gather a room's fields, counts and names in one row;
 * the list and find functions append their own conditions to them. read_topic and read_dm then
 * pick the columns by position and build both the typed view and its JSON. A change to a SELECT's
 * column list must therefore be matched in its reader, and its numbered parameters in each
 * function that binds them.
 */
#include "rooms.hpp"

#include "api_error.hpp"
#include "clock.hpp"

namespace orvak::runtime {

namespace {

Json opt_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json opt_time(const std::optional<std::int64_t>& v) {
  return v ? Json(rfc3339(*v)) : Json(nullptr);
}

// A room's messages are sequences 1 to its head, none ever removed: its count is the head
// less the deleted ones, which a partial index holds, so that it costs the same in a room
// of any length.
constexpr const char* kTopicSelect = R"sql(
SELECT t.rid, t.id, t.conv_id, t.title, t.description, t.visibility, t.state, t.type,
       t.owner_id, t.github_linked, t.github_writes, t.deletion_revision, t.created_at,
       t.updated_at, c.head_seq, c.last_read_seq, c.last_message_at, m.state, m.updated_at,
       u.display_name, u.avatar_url,
       (SELECT COUNT(*) FROM topic_members p
         WHERE p.ws = t.ws AND p.topic_id = t.id AND p.state = 'active'),
       c.head_seq - (SELECT COUNT(*) FROM messages x
         WHERE x.ws = t.ws AND x.conv_id = t.conv_id AND x.deleted = 1),
       (SELECT COUNT(*) FROM messages x
         WHERE x.ws = t.ws AND x.conv_id = t.conv_id AND x.deleted = 0
           AND x.seq > c.last_read_seq AND NOT (x.actor_type = 'human' AND x.actor_id IS ?1))
FROM topics t
JOIN conversations c ON c.ws = t.ws AND c.id = t.conv_id
LEFT JOIN topic_members m ON m.ws = t.ws AND m.topic_id = t.id
     AND m.member_type = 'human' AND m.member_id = ?1
LEFT JOIN users u ON u.ws = t.ws AND u.id = t.owner_id
WHERE t.ws = ?2 )sql";

// Reads the current row of kTopicSelect by column position, counted from 0: 14 and 15 are the head
// and the read mark, 17 and 18 the owner's membership, 21 to 23 the participant, message and
// unread counts.
TopicView read_topic(Db& db, const Workspace& ws, const Stmt& s) {
  TopicView v;
  v.rid = s.int64(0);
  v.id = s.text(1);
  v.conv_id = s.text(2);
  v.visibility = s.text(5);
  v.state = s.text(6);
  v.deletion_revision = s.int64(11);
  v.head = s.int64(14);
  // Null when the left join found no membership. A membership in another state than active is
  // reported in participation_state but does not make a participant.
  auto member_state = s.opt_text(17);
  v.participant = member_state && *member_state == "active";
  // The query works out a mark and an unread count for any topic; someone not taking part is shown
  // 0 for both, whatever the row holds.
  v.last_read = v.participant ? s.int64(15) : 0;
  std::int64_t unread = v.participant ? s.int64(23) : 0;
  std::optional<std::int64_t> last_message_at = s.opt_int64(16);

  v.json = Json{{"id", v.id},
                {"conversation_id", v.conv_id},
                {"title", s.text(3)},
                {"description", s.text(4)},
                {"visibility", v.visibility},
                {"state", v.state},
                {"type", s.text(7)},
                {"owner_id", s.text(8)},
                {"owner_display_name", opt_text(s.opt_text(19))},
                {"owner_avatar_url", opt_text(s.opt_text(20))},
                {"github_linked", s.int64(9) != 0},
                {"github_writes", s.int64(10) != 0},
                {"message_deletion_revision", v.deletion_revision},
                {"created_at", rfc3339(s.int64(12))},
                {"updated_at", rfc3339(s.int64(13))},
                {"last_message_at", opt_time(last_message_at)},
                {"participant", v.participant},
                {"participation_state", opt_text(member_state)},
                {"participation_updated_at", opt_time(s.opt_int64(18))},
                {"participant_count", s.int64(21)},
                {"message_count", s.int64(22)},
                {"head_sequence", v.head},
                {"last_read_sequence", v.last_read},
                {"unread_count", unread},
                {"can_send", v.participant && v.state == "open"}};
  return v;
}

// Only the workspace is bound from outside: the unread count finds the owner through the
// workspaces table. IS matters in that comparison, because with = a human message without an actor
// id would yield NULL and drop out of the count.
constexpr const char* kDmSelect = R"sql(
SELECT d.rid, d.conv_id, d.other_user_id, d.other_agent_id, d.is_system, d.membership_since,
       d.cleared_through, c.head_seq, c.last_read_seq, c.last_message_at, c.created_at,
       c.updated_at, u.display_name, u.avatar_url, u.status, a.name, a.status, a.revoked_at,
       a.expires_at, a.removed, a.owner_id,
       (SELECT COUNT(*) FROM messages x JOIN workspaces w ON w.id = x.ws
         WHERE x.ws = d.ws AND x.conv_id = d.conv_id AND x.deleted = 0
           AND x.seq > c.last_read_seq AND NOT (x.actor_type = 'human' AND x.actor_id IS w.owner_id))
FROM dms d
JOIN conversations c ON c.ws = d.ws AND c.id = d.conv_id
LEFT JOIN users u ON u.ws = d.ws AND u.id = d.other_user_id
LEFT JOIN agents a ON a.ws = d.ws AND a.id = d.other_agent_id
WHERE d.ws = ?1 )sql";

// Reads the current row of kDmSelect by position. The other side is an agent, a person or neither,
// and that choice sets the name, the status and whether the owner may post.
DmView read_dm(Db& db, const Workspace& ws, const Stmt& s) {
  DmView v;
  v.rid = s.int64(0);
  v.conv_id = s.text(1);
  v.other_user_id = s.opt_text(2);
  v.other_agent_id = s.opt_text(3);
  v.is_system = s.int64(4) != 0;
  v.cleared_through = s.int64(6);
  v.head = s.int64(7);
  std::int64_t last_read = s.int64(8);
  std::int64_t now = now_ms();

  // These stand when the row names neither an agent nor a person; can_send then keeps its default,
  // false.
  std::string name = "TOLVI";
  Json status = nullptr;
  if (v.other_agent_id) {
    name = s.opt_text(15).value_or("Agent");
    status = opt_text(s.opt_text(16));
    bool revoked = !s.is_null(17);
    // No expiry date means no expiry. The moment itself already counts as expired: expires_at 1000
    // at time 1000 refuses posts.
    bool expired = !s.is_null(18) && s.int64(18) <= now;
    bool removed = !s.is_null(19) && s.int64(19) != 0;
    v.can_send = !v.is_system && !revoked && !expired && !removed;
  } else if (v.other_user_id) {
    name = s.opt_text(12).value_or("Someone");
    status = opt_text(s.opt_text(14));
    // The name comes from a left join, so it is null when there is no such user: the room is still
    // listed, as "Someone", but can't be posted to.
    v.can_send = !v.is_system && !s.is_null(12);
  }

  // other_agent_status carries a person's status too. history_revision repeats the cleared mark,
  // so clearing further also changes the revision.
  v.json = Json{{"id", v.conv_id},
                {"conversation_id", v.conv_id},
                {"is_system", v.is_system},
                {"other_display_name", name},
                {"other_avatar_url", v.other_user_id ? opt_text(s.opt_text(13)) : Json(nullptr)},
                {"other_agent_status", status},
                {"can_send", v.can_send},
                {"membership_since", rfc3339(s.int64(5))},
                {"created_at", rfc3339(s.int64(10))},
                {"updated_at", rfc3339(s.int64(11))},
                {"last_message_at", opt_time(s.opt_int64(9))},
                {"head_sequence", v.head},
                {"last_read_sequence", last_read},
                {"unread_count", s.int64(21)},
                {"cleared_through_sequence", v.cleared_through},
                {"history_revision", v.cleared_through}};
  // Both ids are left out, not sent as null, when there is nothing to name.
  if (v.other_agent_id) v.json["other_agent_id"] = *v.other_agent_id;
  // An agent's room names its owner, so the page can show whose agent it is.
  if (auto owner = v.other_agent_id ? s.opt_text(20) : v.other_user_id)
    v.json["other_user_id"] = *owner;
  return v;
}

}  // namespace

// Counts by the same rule as the SELECTs above, but from a mark the caller passes in. With mark 10
// and messages 11, 12 and 13, where 12 is the owner's own and 13 is deleted, the answer is 1.
std::int64_t unread_in(Db& db, const Workspace& ws, const std::string& conv_id,
                       std::int64_t last_read) {
  return db
      .scalar(
          "SELECT COUNT(*) FROM messages WHERE ws = ? AND conv_id = ? AND deleted = 0 AND seq > ? "
          "AND NOT (actor_type = 'human' AND actor_id IS ?)",
          ws.id, conv_id, last_read, ws.owner_id)
      .value_or(0);
}

std::vector<TopicView> list_topics(Db& db, const Workspace& ws, bool participating,
                                   std::int64_t after_rid, std::int64_t limit) {
  std::string sql = std::string(kTopicSelect) + " AND t.rid > ?3 AND ";
  // The parentheses keep OR inside the workspace and row conditions; without them public topics of
  // other workspaces would match. An unlisted topic is listed only for its active members.
  sql += participating ? "m.state = 'active'" : "(m.state = 'active' OR t.visibility = 'public')";
  sql += " ORDER BY t.rid LIMIT ?4";
  // One row more than asked for: a limit of 50 fetches up to 51, and a 51st row shows that another
  // page exists.
  auto s = db.query(sql, ws.owner_id, ws.id, after_rid, limit + 1);
  std::vector<TopicView> out;
  while (s.step()) out.push_back(read_topic(db, ws, s));
  return out;
}

// Checks no visibility, so a private topic of others is returned too; readable_topic adds that
// check.
std::optional<TopicView> find_topic(Db& db, const Workspace& ws, const std::string& topic_id) {
  auto s = db.query(std::string(kTopicSelect) + " AND t.id = ?3", ws.owner_id, ws.id, topic_id);
  if (!s.step()) return std::nullopt;
  return read_topic(db, ws, s);
}

// Leaves visibility unchecked as well: callers must look at `participant` and `visibility`
// themselves.
std::optional<TopicView> find_topic_by_conv(Db& db, const Workspace& ws,
                                            const std::string& conv_id) {
  auto s = db.query(std::string(kTopicSelect) + " AND t.conv_id = ?3", ws.owner_id, ws.id, conv_id);
  if (!s.step()) return std::nullopt;
  return read_topic(db, ws, s);
}

TopicView readable_topic(Db& db, const Workspace& ws, const std::string& topic_id) {
  auto topic = find_topic(db, ws, topic_id);
  // A missing topic and a private one get the same refusal, so the answer does not reveal which it
  // was. A former member of a private topic is refused too, since only an active membership
  // counts.
  if (!topic || (!topic->participant && topic->visibility == "private")) throw not_found();
  return *topic;
}

std::vector<DmView> list_dms(Db& db, const Workspace& ws, std::int64_t after_rid,
                             std::int64_t limit) {
  // Paging goes by row id, not by offset, so rows added or removed before the mark don't shift the
  // next page.
  auto s = db.query(std::string(kDmSelect) + " AND d.rid > ?2 ORDER BY d.rid LIMIT ?3", ws.id,
                    after_rid, limit + 1);
  std::vector<DmView> out;
  while (s.step()) out.push_back(read_dm(db, ws, s));
  return out;
}

std::optional<DmView> find_dm(Db& db, const Workspace& ws, const std::string& conv_id) {
  auto s = db.query(std::string(kDmSelect) + " AND d.conv_id = ?2", ws.id, conv_id);
  if (!s.step()) return std::nullopt;
  return read_dm(db, ws, s);
}

Json agent_presence(Db& db, const Workspace& ws, const std::string& topic_id) {
  // Starts as an object, so a topic without agents gives an empty one.
  Json out = Json::object();
  // Agents are keyed by id. The inner join passes over a membership whose agent has no row.
  auto s = db.query(
      "SELECT a.id, a.status FROM topic_members m JOIN agents a ON a.ws = m.ws AND a.id = "
      "m.member_id WHERE m.ws = ? AND m.topic_id = ? AND m.member_type = 'agent' AND m.state = "
      "'active'",
      ws.id, topic_id);
  while (s.step()) out[s.text(0)] = s.text(1);
  return out;
}

}  // namespace orvak::runtime
