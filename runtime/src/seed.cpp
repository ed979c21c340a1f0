/*
 * Fills one workspace with rows that look like real use, writing straight to the tables through
 * the shared connection. People, devices and agents come first, because the ids returned for them
 * are what topics, direct conversations and posts take as arguments. Each topic or direct
 * conversation is a conversations row plus a row of its own kind, and messages attach to the
 * conversation id. Row times default to the present. No method here opens a transaction, so a
 * caller that wants several calls to land together has to wrap them.
 */
#include "seed.hpp"

#include "clock.hpp"
#include "ids.hpp"

namespace orvak::runtime {

// The name is stored twice for an agent, in its own column and in this object. The object stands
// in only when a seed has no settings at all: given settings replace it whole, and no missing
// member is filled in from here.
Json default_agent_settings(const std::string& name) {
  return Json{{"name", name},
              {"introduction", ""},
              {"newMessages", "topic-policy"},
              {"replyPolicy", "automatic"},
              {"lazyLoading", false},
              {"contextMessages", 20}};
}

// Changes an existing users row and inserts none, so it has no effect when the owner has no row
// yet. Messages posted before keep the name that was looked up when they were posted.
void Seeder::rename_owner(const std::string& name) {
  db_.run("UPDATE users SET display_name = ? WHERE ws = ? AND id = ?", name, ws_.id, ws_.owner_id);
}

// Without a friendship both friendship columns stay NULL. With one, the table accepts only
// 'friends', 'incoming' or 'outgoing', and friendship_at gets the same time as created_at.
std::string Seeder::person(const std::string& name, std::optional<std::string> friendship,
                           const std::string& status) {
  std::string id = new_id("usr");
  std::int64_t now = now_ms();
  db_.run(
      "INSERT INTO users(ws, id, display_name, status, friendship, friendship_at, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      ws_.id, id, name, status, friendship,
      friendship ? std::optional<std::int64_t>(now) : std::nullopt, now);
  return id;
}

std::string Seeder::device(const std::string& name, const std::string& status,
                           const std::string& platform) {
  std::string id = new_id("dev");
  db_.run("INSERT INTO devices(ws, id, name, status, platform) VALUES (?, ?, ?, ?, ?)", ws_.id, id,
          name, status, platform);
  return id;
}

// Expiry and revocation times are stored as given and not compared with the clock, so a time in
// the past seeds an agent that has already expired or been revoked.
std::string Seeder::agent(const AgentSeed& seed) {
  std::string id = new_id("agtc");
  Json settings = seed.settings.value_or(default_agent_settings(seed.name));
  db_.run(
      "INSERT INTO agents(ws, id, owner_id, name, description, device_id, status, managed, "
      "settings, created_at, expires_at, revoked_at, hidden) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      ws_.id, id, seed.owner_id.value_or(ws_.owner_id), seed.name, seed.description, seed.device_id,
      seed.status, seed.managed, write_json(settings), now_ms(), seed.expires_at, seed.revoked_at,
      seed.hidden);
  return id;
}

// The table holds one row per agent, so a second call for the same agent breaks its UNIQUE rule
// instead of replacing the first row. The revision is a number in the seed but a text column, so 1
// is stored as "1".
void Seeder::agent_workspace(const std::string& agent_id, const std::string& device_id,
                             const WorkspaceSeed& seed) {
  db_.run(
      "INSERT INTO agent_workspaces(ws, agent_id, alias, device_id, path, mode, access, harness, "
      "revision, available, capability) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      ws_.id, agent_id, seed.alias, device_id, seed.path, seed.mode, seed.access, seed.harness,
      std::to_string(seed.revision), seed.available, seed.capability);
}

// Makes only the shared half: the caller must add the topics or dms row. Both sequence counters
// start at the table's default of 0, which means no messages and nothing read.
std::string Seeder::new_conversation(const std::string& kind, std::int64_t at) {
  std::string id = new_id("conv");
  db_.run("INSERT INTO conversations(ws, id, kind, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
          ws_.id, id, kind, at, at);
  return id;
}

// One time serves the conversation, the topic and its first members, so a topic seeded in the past
// is consistent throughout. The braces run left to right, so the conversation row exists before
// the topics row that names it.
Topic Seeder::topic(const TopicSeed& seed) {
  std::int64_t at = seed.created_at.value_or(now_ms());
  Topic topic{new_id("topic"), new_conversation("topic", at)};
  std::string owner = seed.owner_id.value_or(ws_.owner_id);
  db_.run(
      "INSERT INTO topics(ws, id, conv_id, title, description, visibility, state, type, owner_id, "
      "github_linked, github_writes, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      ws_.id, topic.id, topic.conv_id, seed.title, seed.description, seed.visibility, seed.state,
      seed.type, owner, seed.github_linked, seed.github_writes, at, at);
  // The topic's owner always joins first. The two conditions below concern the workspace owner:
  // when someone else owns the topic, owner_is_member decides whether the workspace owner joins
  // too.
  join(topic, "human", owner, "active", at);
  if (seed.owner_is_member && owner != ws_.owner_id)
    join(topic, "human", ws_.owner_id, "active", at);
  // When the workspace owner owns the topic but should not be a member, the row just written by
  // join is taken out again, leaving a topic with an owner and no members.
  if (!seed.owner_is_member && owner == ws_.owner_id) {
    db_.run(
        "DELETE FROM topic_members WHERE ws = ? AND topic_id = ? AND member_type = 'human' AND "
        "member_id = ?",
        ws_.id, topic.id, ws_.owner_id);
  }
  return topic;
}

// Joining again updates the one row of that member, so a later call with another state changes the
// membership rather than adding to it.
void Seeder::join(const Topic& topic, const std::string& member_type, const std::string& member_id,
                  const std::string& state, std::optional<std::int64_t> at) {
  db_.run(
      "INSERT INTO topic_members(ws, topic_id, member_type, member_id, state, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(ws, topic_id, member_type, member_id) "
      "DO UPDATE SET state = excluded.state, updated_at = excluded.updated_at",
      ws_.id, topic.id, member_type, member_id, state, at.value_or(now_ms()));
}

// Each call opens a new conversation, even when one with this person exists, since the table does
// not make the pair unique.
std::string Seeder::dm_with_person(const std::string& user_id) {
  std::int64_t at = now_ms();
  std::string conv = new_conversation("dm", at);
  db_.run("INSERT INTO dms(ws, conv_id, other_user_id, membership_since) VALUES (?, ?, ?, ?)",
          ws_.id, conv, user_id, at);
  return conv;
}

std::string Seeder::dm_with_agent(const std::string& agent_id) {
  std::int64_t at = now_ms();
  std::string conv = new_conversation("dm", at);
  db_.run("INSERT INTO dms(ws, conv_id, other_agent_id, membership_since) VALUES (?, ?, ?, ?)",
          ws_.id, conv, agent_id, at);
  return conv;
}

// Both other ids stay NULL here; is_system alone marks the room.
std::string Seeder::system_room() {
  std::int64_t at = now_ms();
  std::string conv = new_conversation("dm", at);
  db_.run("INSERT INTO dms(ws, conv_id, is_system, membership_since) VALUES (?, ?, 1, ?)", ws_.id,
          conv, at);
  return conv;
}

// Any type but "agent" is looked up among users. The fallback names keep actor_name filled, which
// the messages table requires, when the id is unknown.
std::string Seeder::name_of(const std::string& type, const std::string& id) {
  if (type == "agent") {
    auto s = db_.query("SELECT name FROM agents WHERE ws = ? AND id = ?", ws_.id, id);
    if (s.step()) return s.text(0);
    return "Agent";
  }
  auto s = db_.query("SELECT display_name FROM users WHERE ws = ? AND id = ?", ws_.id, id);
  if (s.step()) return s.text(0);
  return "Someone";
}

std::string Seeder::post(const std::string& conv_id, const Post& post) {
  NewMessage m;
  m.conv_id = conv_id;
  m.actor_type = post.actor_type;
  if (post.actor_type == "system") {
    m.actor_name = "TOLVI";
  } else {
    m.actor_id = post.actor_id.value_or(ws_.owner_id);
    m.actor_name = name_of(post.actor_type, *m.actor_id);
  }
  m.text = post.text;
  m.title = post.title;
  m.request_type = post.request_type;
  m.request_id = post.request_id;
  m.created_at = post.created_at.value_or(now_ms());
  // Without attachments the field stays unset rather than holding an empty list. One file "a.txt"
  // becomes a list with one object whose name is "a.txt".
  if (!post.attachments.empty()) {
    Json files = Json::array();
    for (const auto& name : post.attachments) files.push_back(Json{{"name", name}});
    m.attachments = write_json(files);
  }
  // Replies are treated differently by kind: in a direct conversation only reply_to is set, while
  // a topic also needs the quote flag and a thread root.
  bool topic =
      db_.scalar("SELECT COUNT(*) FROM topics WHERE ws = ? AND conv_id = ?", ws_.id, conv_id) == 1;
  if (post.reply_to) {
    m.reply_to = post.reply_to;
    if (topic) {
      auto target = find_message(db_, ws_.id, *post.reply_to);
      m.is_quote = true;
      // Keeps threads one level deep. If B quotes A, its root is A; if C then quotes B, C replies
      // to B but takes B's root, A. A target without a root, or one not found, becomes the root
      // itself.
      m.root_id = target && target->root_id ? target->root_id : post.reply_to;
    }
  }
  MessageRow row = insert_message(db_, ws_.id, m);
  // Writing counts as reading: the owner's own post moves the read mark up to its sequence number.
  if (m.actor_type == "human" && m.actor_id == ws_.owner_id) mark_read(conv_id, row.seq);
  return row.id;
}

// The mark only moves forward: with 7 stored, a call with 5 leaves 7.
void Seeder::mark_read(const std::string& conv_id, std::int64_t sequence) {
  db_.run("UPDATE conversations SET last_read_seq = MAX(last_read_seq, ?) WHERE ws = ? AND id = ?",
          sequence, ws_.id, conv_id);
}

// A second call for the same message and agent replaces the row, and with it the expiry.
void Seeder::preparation(const std::string& conv_id, const std::string& message_id,
                         const std::string& agent_id, std::optional<std::int64_t> expires_at) {
  db_.run(
      "INSERT OR REPLACE INTO preparations(ws, conv_id, message_id, agent_id, expires_at) "
      "VALUES (?, ?, ?, ?, ?)",
      ws_.id, conv_id, message_id, agent_id, expires_at);
}

}  // namespace orvak::runtime
