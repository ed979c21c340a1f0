// Fills a stand-in runtime database with the demo workspace and then topics and
// direct-message rooms until each list (and the contacts) holds ROOMS: the largest lists the
// page has to show (a listing of more than 2,000 shows its first 2,000 and says so).
//
//   seed_rooms [--mixed] DATABASE ROOMS [API_BASE]
//
// By default every room holds one message, so every row has the same height. With --mixed
// the rooms look like a real workspace: most hold no message, every tenth three unread ones,
// some one message of their owner's, and titles, names and previews of different lengths
// (the long ones wrap).

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "demo.hpp"
#include "seed.hpp"
#include "store.hpp"

using namespace orvak::runtime;

namespace {

// Every title holds its number, so that typing digits into a search narrows the list.
std::string topic_title(int n, bool mixed) {
  const std::string number = std::to_string(n);
  if (!mixed) return "Topic " + number + ": release planning and follow-ups";
  switch (n % 6) {
    case 0:
      return "Ops " + number;
    case 1:
      return "Topic " + number + ": release planning and follow-ups";
    case 2:
      return "Migration " + number +
             ": moving the billing service onto the new storage cluster, with rollback drills, "
             "the on-call handover notes and the list of customers to warn beforehand";
    case 3:
      return "Design review " + number;
    case 4:
      return "Hiring loop " + number + " for the platform team (second round)";
    default:
      return "Q" + number +
             " roadmap: what ships, what slips, and who decides when the two "
             "teams disagree about the order";
  }
}

std::string person_name(int n, bool mixed) {
  const std::string number = std::to_string(n);
  if (!mixed || n % 4 != 0) return "Person " + number;
  if (n % 8 == 0)
    return "Person " + number + " Alexandria Konstantinopoulou-Vandenberghe de la Fontaine";
  return "P " + number;
}

const std::array<const char*, 4> kTexts = {
    "ok",
    "Can you look at the draft before noon?",
    "I went through the whole thread and I think we should move the launch by a week: the "
    "migration is not done, two of the dashboards still read from the old cluster, and the "
    "support team has not seen the new flow yet. Happy to talk it through tomorrow morning.",
    "Notes from today's call are in the document, with the three open questions at the end.",
};

}  // namespace

int main(int argc, char** argv) {
  bool mixed = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--mixed") == 0) {
    mixed = true;
    first = 2;
  }
  const int given = argc - first;
  if (given < 2 || given > 3) {
    std::fprintf(stderr, "usage: seed_rooms [--mixed] DATABASE ROOMS [API_BASE]\n");
    return 2;
  }
  // The runtime refuses a database that others may read.
  ::umask(077);
  const char* database = argv[first];
  const int rooms = std::atoi(argv[first + 1]);
  const std::string api_base = given == 3 ? argv[first + 2] : "https://api.tolvi.app";
  try {
    auto filler = [rooms, mixed](Db& db, const Workspace& ws) {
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
      // Who writes the unread messages in topics; not contacts.
      std::vector<std::string> authors;
      if (mixed) {
        for (const char* name : {"Noor Haddad", "Elias Brandt", "Sunniva Aas"})
          authors.push_back(seed.person(name, std::nullopt, "online"));
      }
      // A room's messages: in the mixed seed three unread from `other` in every tenth room,
      // one of the owner's own in another tenth, none in the rest.
      const auto fill_room = [&](const std::string& conv, int i, const std::string& other,
                                 std::int64_t at) {
        if (!mixed) {
          Post post;
          post.actor_id = other.empty() ? std::nullopt : std::optional<std::string>(other);
          post.text = (other.empty() ? "First note in topic " : "Hello from person ") +
                      std::to_string(i + 1);
          post.created_at = at;
          seed.post(conv, post);
          return;
        }
        if (i % 10 == 0) {
          for (int k = 0; k < 3; ++k) {
            Post post;
            post.actor_id = other;
            post.text = kTexts[static_cast<std::size_t>(i / 10 + k) % kTexts.size()];
            post.created_at = at + k * 1000;
            seed.post(conv, post);
          }
        } else if (i % 10 == 5) {
          Post post;
          post.text = kTexts[static_cast<std::size_t>(i / 10) % kTexts.size()];
          post.created_at = at;
          seed.post(conv, post);
        }
      };
      for (int i = 0; i < topics || i < dms; ++i) {
        const std::string n = std::to_string(i + 1);
        if (i < topics) {
          TopicSeed topic;
          topic.title = topic_title(i + 1, mixed);
          topic.description = "Seeded topic number " + n;
          topic.created_at = now - (rooms - i) * 60'000LL;
          Topic made = seed.topic(topic);
          const std::string author =
              authors.empty() ? std::string() : authors[static_cast<std::size_t>(i) % 3];
          fill_room(made.conv_id, i, author, now - (rooms - i) * 30'000LL);
        }
        if (i >= dms) continue;

        std::optional<std::string> friendship;
        if (i < friends) friendship = "friends";
        std::string person =
            seed.person(person_name(i + 1, mixed), friendship, i % 3 ? "offline" : "online");
        std::string room = seed.dm_with_person(person);
        fill_room(room, i, person, now - (rooms - i) * 20'000LL);
      }
    };
    Store store(database, "Mira Lindqvist", filler);
    store.workspace(api_base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed_rooms: %s\n", e.what());
    return 1;
  }
  return 0;
}
