/*
 * Stores messages and turns stored rows into the JSON that routes return. insert_message numbers a
 * message, advances its conversation and marks an answered request, then reads the row back
 * through find_message. message_json starts from such a row and looks up the sender, the reply
 * target and the person or agent asked to reply, so names and avatars found there are current,
 * while actor_name remains as stored with the message.
 */
#include "messages.hpp"

#include "clock.hpp"
#include "ids.hpp"

namespace orvak::runtime {

// The order is tied to the offsets in read_message_row; a column added or moved here must change
// there too.
const char* const kMessageColumns =
    "m.id, m.conv_id, m.seq, m.actor_type, m.actor_id, m.actor_name, m.text, m.title, "
    "m.reply_to, m.root_id, m.is_quote, m.request_type, m.request_id, m.answered_by, "
    "m.attachments, m.created_at";

// c is the index of the first message column, so a query may select others before it: with c = 2,
// id is column 2 and created_at column 17.
MessageRow read_message_row(const Stmt& s, int c) {
  MessageRow row;
  row.id = s.text(c + 0);
  row.conv_id = s.text(c + 1);
  row.seq = s.int64(c + 2);
  row.actor_type = s.text(c + 3);
  row.actor_id = s.opt_text(c + 4);
  row.actor_name = s.text(c + 5);
  row.text = s.opt_text(c + 6);
  row.title = s.opt_text(c + 7);
  row.reply_to = s.opt_text(c + 8);
  row.root_id = s.opt_text(c + 9);
  row.is_quote = s.int64(c + 10) != 0;
  row.request_type = s.opt_text(c + 11);
  row.request_id = s.opt_text(c + 12);
  row.answered_by = s.opt_text(c + 13);
  row.attachments = s.opt_text(c + 14);
  row.created_at = s.int64(c + 15);
  return row;
}

MessageRow insert_message(Db& db, std::int64_t ws, const NewMessage& m) {
  // With head_seq at 7 the new message gets 8; without a value it gets 1. The read and the later
  // update must share a transaction, or two writers could take the same number.
  std::int64_t seq =
      db.scalar("SELECT head_seq FROM conversations WHERE ws = ? AND id = ?", ws, m.conv_id)
          .value_or(0) +
      1;
  std::string id = new_id("msg");
  db.run(
      "INSERT INTO messages(ws, id, conv_id, seq, actor_type, actor_id, actor_name, text, title, "
      "reply_to, root_id, is_quote, request_type, request_id, attachments, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      ws, id, m.conv_id, seq, m.actor_type, m.actor_id, m.actor_name, m.text, m.title, m.reply_to,
      m.root_id, m.is_quote, m.request_type, m.request_id, m.attachments, m.created_at);
  db.run(
      "UPDATE conversations SET head_seq = ?, last_message_at = ?, updated_at = ? "
      "WHERE ws = ? AND id = ?",
      seq, m.created_at, m.created_at, ws, m.conv_id);
  // Matches nothing for a conversation without a topics row.
  db.run("UPDATE topics SET updated_at = ? WHERE ws = ? AND conv_id = ?", m.created_at, ws,
         m.conv_id);
  // A reply by the one who was asked to reply answers the request.
  if (m.reply_to && m.actor_id) {
    // The type and id must be those of the one asked, and the request must be in the same
    // conversation. The NULL test keeps the first answer when several replies follow.
    db.run(
        "UPDATE messages SET answered_by = ? WHERE ws = ? AND id = ? AND conv_id = ? "
        "AND request_type = ? AND request_id = ? AND answered_by IS NULL",
        id, ws, *m.reply_to, m.conv_id, m.actor_type, *m.actor_id);
  }
  return *find_message(db, ws, id);
}

// A deleted message counts as absent, so a reply to it has no preview.
std::optional<MessageRow> find_message(Db& db, std::int64_t ws, const std::string& id) {
  auto stmt = db.query(std::string("SELECT ") + kMessageColumns +
                           " FROM messages m WHERE m.ws = ? AND m.id = ? AND m.deleted = 0",
                       ws, id);
  if (!stmt.step()) return std::nullopt;
  return read_message_row(stmt);
}

namespace {

struct Person {
  std::string name;
  std::optional<std::string> avatar;
  std::string status;
};

std::optional<Person> find_user(Db& db, std::int64_t ws, const std::string& id) {
  auto s = db.query("SELECT display_name, avatar_url, status FROM users WHERE ws = ? AND id = ?",
                    ws, id);
  if (!s.step()) return std::nullopt;
  return Person{s.text(0), s.opt_text(1), s.text(2)};
}

Json opt(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Falls back to the name stored with the message when the user, the agent or the agent's owner
// can't be found.
std::string sender_name(Db& db, std::int64_t ws, const MessageRow& row) {
  if (row.actor_type == "system" || !row.actor_id) return row.actor_name;
  if (row.actor_type == "agent") {
    auto s = db.query(
        "SELECT u.display_name FROM agents a JOIN users u ON u.ws = a.ws AND u.id = a.owner_id "
        "WHERE a.ws = ? AND a.id = ?",
        ws, *row.actor_id);
    if (s.step()) return s.text(0);
    return row.actor_name;
  }
  auto person = find_user(db, ws, *row.actor_id);
  return person ? person->name : row.actor_name;
}

// Any type other than "human" is looked up as an agent. The LEFT JOIN keeps an agent whose owner
// has no user row, with an empty owner name.
std::optional<Json> participant_json(Db& db, std::int64_t ws, const std::string& type,
                                     const std::string& id) {
  if (type == "human") {
    auto person = find_user(db, ws, id);
    if (!person) return std::nullopt;
    return Json{{"type", "human"},
                {"id", id},
                {"name", person->name},
                {"owner_display_name", ""},
                {"avatar_url", opt(person->avatar)},
                {"online_status", person->status}};
  }
  auto s = db.query(
      "SELECT a.name, a.status, u.display_name FROM agents a "
      "LEFT JOIN users u ON u.ws = a.ws AND u.id = a.owner_id WHERE a.ws = ? AND a.id = ?",
      ws, id);
  if (!s.step()) return std::nullopt;
  return Json{{"type", "agent"},       {"id", id},
              {"name", s.text(0)},     {"owner_display_name", s.opt_text(2).value_or("")},
              {"avatar_url", nullptr}, {"online_status", s.text(1)}};
}

// Absent text or title is left out of the payload, whereas other absent fields appear as null.
Json message_json(Db& db, std::int64_t ws, const MessageRow& row) {
  Json payload = Json::object();
  if (row.text) payload["text"] = *row.text;
  if (row.title) payload["title"] = *row.title;

  Json out{{"message_id", row.id},
           {"conversation_id", row.conv_id},
           {"sequence", row.seq},
           {"actor_type", row.actor_type},
           {"actor_id", opt(row.actor_id)},
           {"actor_name", row.actor_name},
           {"sender_display_name", sender_name(db, ws, row)},
           {"sender_avatar_url", nullptr},
           {"payload", payload},
           {"is_quote", row.is_quote},
           {"reply_to", opt(row.reply_to)},
           {"root_id", opt(row.root_id)},
           {"reply_preview", nullptr},
           {"reply_request", nullptr},
           {"created_at", rfc3339(row.created_at)}};

  // Agents and the system keep a null avatar.
  if (row.actor_type == "human" && row.actor_id) {
    if (auto person = find_user(db, ws, *row.actor_id)) {
      out["sender_avatar_url"] = opt(person->avatar);
    }
  }
  if (row.reply_to) {
    if (auto target = find_message(db, ws, *row.reply_to)) {
      // The preview goes one level deep: it doesn't include what the target itself replied to.
      out["reply_preview"] = Json{{"message_id", target->id},
                                  {"actor_name", target->actor_name},
                                  {"actor_type", target->actor_type},
                                  {"sender_display_name", sender_name(db, ws, *target)},
                                  {"text", opt(target->text)}};
    }
  }
  if (row.request_type && row.request_id) {
    // The participant's JSON is reused with answered_by added, which stays null while the request
    // is open.
    if (auto who = participant_json(db, ws, *row.request_type, *row.request_id)) {
      (*who)["answered_by"] = opt(row.answered_by);
      out["reply_request"] = *who;
    }
  }
  if (row.attachments) {
    auto parsed = read_json(*row.attachments);
    // Text that doesn't parse to an array leaves the "attachments" member out without failing the
    // message.
    if (parsed.ok() && parsed.value().is_array()) out["attachments"] = parsed.value();
  }
  return out;
}

}  // namespace orvak::runtime
