// Fills a stand-in runtime database with the demo workspace and a history behind it:
// MESSAGES older messages spread over its rooms (a few busy, most quiet), of mixed
// lengths from a word to several paragraphs, all read. What the demo shows as new and
// unread stays as it is: a workspace that has grown for a year.
//
//   seed_messages DATABASE MESSAGES [API_BASE]

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clock.hpp"
#include "demo.hpp"
#include "ids.hpp"
#include "store.hpp"

using namespace orvak::runtime;

namespace {

constexpr std::int64_t kYear_ms = 365LL * 24 * 3600 * 1000;

struct Speaker {
  std::string type;  // "human" or "agent"
  std::string id;
  std::string name;
};

struct Room {
  std::string conv_id;
  std::vector<Speaker> speakers;
  std::int64_t oldest = 0;  // the first message it holds now, or its creation
  int added = 0;
};

const char* const kWords[] = {
    "release", "plan",    "the",     "model",  "review", "we",      "should",   "check",
    "numbers", "before",  "Friday",  "agent",  "notes",  "deploy",  "question", "about",
    "latency", "and",     "memory",  "in",     "draft",  "summary", "for",      "customer",
    "team",    "roadmap", "next",    "sprint", "fixed",  "bug",     "tests",    "passing",
    "thanks",  "looks",   "good",    "to",     "me",     "merged",  "branch",   "forecast",
    "budget",  "office",  "meeting", "agenda", "shared", "link",    "updated",  "a",
};

// A message text: mostly a line or two, some a paragraph, a few long ones in several
// paragraphs (the heights a history really has).
std::string text_of(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  int k = kind(random);
  int words = k < 50 ? 2 + k % 12 : k < 85 ? 20 + (k * 7) % 60 : 120 + (k * 37) % 380;
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += (words > 100 && i % 90 == 0) ? "\n\n" : " ";
    text += kWords[word(random)];
  }
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + (k % 5 == 0 ? "?" : ".");
}

std::string name_of(Db& db, const Workspace& ws, const std::string& type, const std::string& id) {
  auto s = type == "agent"
               ? db.query("SELECT name FROM agents WHERE ws = ? AND id = ?", ws.id, id)
               : db.query("SELECT display_name FROM users WHERE ws = ? AND id = ?", ws.id, id);
  return s.step() ? s.text(0) : "Someone";
}

std::vector<Room> rooms_of(Db& db, const Workspace& ws) {
  std::vector<Room> rooms;
  Speaker owner{"human", ws.owner_id, name_of(db, ws, "human", ws.owner_id)};
  auto oldest = [&](const std::string& conv) {
    return *db.scalar(
        "SELECT MIN(t) FROM (SELECT created_at AS t FROM conversations WHERE ws = ?1 AND id = ?2 "
        "UNION ALL SELECT MIN(created_at) FROM messages WHERE ws = ?1 AND conv_id = ?2)",
        ws.id, conv);
  };
  auto topics = db.query("SELECT id, conv_id FROM topics WHERE ws = ? ORDER BY rid", ws.id);
  while (topics.step()) {
    Room room{topics.text(1), {}, 0, 0};
    auto members = db.query(
        "SELECT member_type, member_id FROM topic_members WHERE ws = ? AND topic_id = ? "
        "AND state = 'active'",
        ws.id, topics.text(0));
    while (members.step()) {
      room.speakers.push_back(
          {members.text(0), members.text(1), name_of(db, ws, members.text(0), members.text(1))});
    }
    if (room.speakers.empty()) room.speakers.push_back(owner);
    rooms.push_back(std::move(room));
  }
  auto dms = db.query(
      "SELECT conv_id, other_user_id, other_agent_id FROM dms WHERE ws = ? AND is_system = 0 "
      "ORDER BY rid",
      ws.id);
  while (dms.step()) {
    Room room{dms.text(0), {owner}, 0, 0};
    if (auto user = dms.opt_text(1)) room.speakers.push_back({"human", *user, ""});
    if (auto agent = dms.opt_text(2)) room.speakers.push_back({"agent", *agent, ""});
    for (auto& speaker : room.speakers) speaker.name = name_of(db, ws, speaker.type, speaker.id);
    rooms.push_back(std::move(room));
  }
  for (auto& room : rooms) room.oldest = oldest(room.conv_id);
  return rooms;
}

// Puts `count` older messages before what the room holds: the room's own messages move up
// by that many sequences, and its read mark with them, so they read as before.
void add_history(Db& db, const Workspace& ws, Room& room, int count, std::mt19937& random) {
  if (count == 0) return;
  db.run("UPDATE messages SET seq = -seq WHERE ws = ? AND conv_id = ?", ws.id, room.conv_id);
  db.run("UPDATE messages SET seq = ? - seq WHERE ws = ? AND conv_id = ?", count, ws.id,
         room.conv_id);
  db.run(
      "UPDATE conversations SET head_seq = head_seq + ?1, last_read_seq = last_read_seq + ?1, "
      "created_at = MIN(created_at, ?2) WHERE ws = ?3 AND id = ?4",
      count, room.oldest - kYear_ms, ws.id, room.conv_id);
  db.run(
      "UPDATE dms SET cleared_through = CASE WHEN cleared_through > 0 THEN cleared_through + ?1 "
      "ELSE 0 END, membership_since = MIN(membership_since, ?2) WHERE ws = ?3 AND conv_id = ?4",
      count, room.oldest - kYear_ms, ws.id, room.conv_id);
  std::uniform_int_distribution<std::size_t> who(0, room.speakers.size() - 1);
  const std::int64_t step = kYear_ms / (count + 1);
  for (int i = 0; i < count; ++i) {
    const Speaker& speaker = room.speakers[who(random)];
    db.run(
        "INSERT INTO messages(ws, id, conv_id, seq, actor_type, actor_id, actor_name, text, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        ws.id, new_id("msg"), room.conv_id, i + 1, speaker.type, speaker.id, speaker.name,
        text_of(random), room.oldest - kYear_ms + step * (i + 1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: seed_messages DATABASE MESSAGES [API_BASE]\n");
    return 2;
  }
  // The runtime refuses a database that others may read.
  ::umask(077);
  const long messages = std::atol(argv[2]);
  if (messages < 0) {
    std::fprintf(stderr, "seed_messages: MESSAGES must be 0 or more\n");
    return 2;
  }
  const std::string api_base = argc == 4 ? argv[3] : "https://api.tolvi.app";
  try {
    auto filler = [messages](Db& db, const Workspace& ws) {
      fill_demo_workspace(db, ws);
      std::vector<Room> rooms = rooms_of(db, ws);
      if (rooms.empty() || messages == 0) return;
      // A few busy rooms and a long tail: room i weighs about 1/(i+1).
      std::mt19937 random(20261218);
      std::shuffle(rooms.begin(), rooms.end(), random);
      std::vector<double> weights;
      for (std::size_t i = 0; i < rooms.size(); ++i) weights.push_back(1.0 / double(i + 1));
      std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
      for (long i = 0; i < messages; ++i) ++rooms[pick(random)].added;
      for (auto& room : rooms) add_history(db, ws, room, room.added, random);
    };
    Store store(argv[1], "Mira Lindqvist", filler);
    auto lock = store.lock();
    store.workspace(api_base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed_messages: %s\n", e.what());
    return 1;
  }
  return 0;
}
