#pragma once
// Topics and direct conversations as the signed-in person sees them: the room
// records that lists, reads and posts answer with, and who may read or post where.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvak/json.hpp"
#include "sqlite.hpp"
#include "store.hpp"

namespace orvak::runtime {

struct TopicView {
  std::int64_t rid = 0;
  std::string id;
  std::string conv_id;
  std::string visibility;
  std::string state;
  std::int64_t head = 0;
  std::int64_t last_read = 0;
  std::int64_t deletion_revision = 0;
  bool participant = false;  // the owner is an active member
  Json json;                 // the record as answered
};

struct DmView {
  std::int64_t rid = 0;
  std::string conv_id;
  bool is_system = false;
  std::optional<std::string> other_user_id;
  std::optional<std::string> other_agent_id;
  bool can_send = false;
  std::int64_t head = 0;
  std::int64_t cleared_through = 0;
  Json json;
};

// Topics visible to the owner, optionally only those taken part in, in row order,
// starting after a row id, at most limit + 1 rows (so the caller sees whether more exist).
std::vector<TopicView> list_topics(Db& db, const Workspace& ws, bool participating,
                                   std::int64_t after_rid, std::int64_t limit);
std::optional<TopicView> find_topic(Db& db, const Workspace& ws, const std::string& topic_id);
std::optional<TopicView> find_topic_by_conv(Db& db, const Workspace& ws,
                                            const std::string& conv_id);

std::vector<DmView> list_dms(Db& db, const Workspace& ws, std::int64_t after_rid,
                             std::int64_t limit);
std::optional<DmView> find_dm(Db& db, const Workspace& ws, const std::string& conv_id);

// A topic the owner may read: a member's topic, or a public or unlisted one.
// Private topics of others do not exist for the owner (404 "not_found").
TopicView readable_topic(Db& db, const Workspace& ws, const std::string& topic_id);

// Messages the owner has not read in a conversation (others' messages after the mark).
std::int64_t unread_in(Db& db, const Workspace& ws, const std::string& conv_id,
                       std::int64_t last_read);

// The agents taking part in a topic with their presence.
Json agent_presence(Db& db, const Workspace& ws, const std::string& topic_id);

}  // namespace orvak::runtime
