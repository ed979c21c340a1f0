// Fills a stand-in runtime database with the demo workspace and then topics and
// direct-message rooms, each with one message, until each list (and the contacts) holds
// ROOMS: the largest lists the page has to show (a listing of more than 2,000 fails by design).
//
//   seed_rooms DATABASE ROOMS [API_BASE]

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "clock.hpp"
#include "demo.hpp"
#include "seed.hpp"
#include "store.hpp"

using namespace orvak::runtime;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: seed_rooms DATABASE ROOMS [API_BASE]\n");
    return 2;
  }
  // The runtime refuses a database that others may read.
  ::umask(077);
  const int rooms = std::atoi(argv[2]);
  const std::string api_base = argc == 4 ? argv[3] : "https://api.tolvi.app";
  try {
    auto filler = [rooms](Db& db, const Workspace& ws) {
      fill_demo_workspace(db, ws);
      Seeder seed(db, ws);
      const std::int64_t now = now_ms();
      const auto held = [&](const char* sql) {
        return static_cast<int>(db.scalar(sql, ws.id).value_or(0));
      };
      const int topics = rooms - held("SELECT COUNT(*) FROM topics WHERE ws = ?");
      const int dms = rooms - held("SELECT COUNT(*) FROM dms WHERE ws = ?");
      // The people of the new rooms are contacts too, up to the same cap: a longer contact
      // list would fail as a whole and leave the contacts out of the measure.
      const int friends =
          rooms - held("SELECT COUNT(*) FROM users WHERE ws = ? AND friendship IS NOT NULL");
      for (int i = 0; i < topics || i < dms; ++i) {
        const std::string n = std::to_string(i + 1);
        if (i < topics) {
          TopicSeed topic;
          topic.title = "Topic " + n + ": release planning and follow-ups";
          topic.description = "Seeded topic number " + n;
          topic.created_at = now - (rooms - i) * 60'000LL;
          Topic made = seed.topic(topic);
          Post post;
          post.text = "First note in topic " + n;
          post.created_at = now - (rooms - i) * 30'000LL;
          seed.post(made.conv_id, post);
        }
        if (i >= dms) continue;

        std::optional<std::string> friendship;
        if (i < friends) friendship = "friends";
        std::string person = seed.person("Person " + n, friendship, i % 3 ? "offline" : "online");
        std::string room = seed.dm_with_person(person);
        Post message;
        message.actor_id = person;
        message.text = "Hello from person " + n;
        message.created_at = now - (rooms - i) * 20'000LL;
        seed.post(room, message);
      }
    };
    Store store(argv[1], "Mira Lindqvist", filler);
    store.workspace(api_base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed_rooms: %s\n", e.what());
    return 1;
  }
  return 0;
}
