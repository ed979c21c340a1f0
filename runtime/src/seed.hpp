#pragma once
// Building blocks for filling a workspace: people, devices, agents, topics, direct
// conversations and messages. The demo data and the tests use them; the caller holds
// the store's lock or owns the database alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages.hpp"
#include "orvak/json.hpp"
#include "store.hpp"

namespace orvak::runtime {

struct AgentSeed {
  std::string name;
  std::string description;
  std::optional<std::string> device_id;
  std::string status = "online";
  bool managed = false;                   // run by this computer's runtime: has settings
  std::optional<std::string> owner_id{};  // the workspace owner when none
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> revoked_at;
  bool hidden = false;
  std::optional<Json> settings;  // the six settings members; defaults when none
};

struct WorkspaceSeed {
  std::string alias;
  std::string path;
  std::string mode = "project";
  std::string access = "read-only";
  std::string harness = "brenlo";
  std::string capability = "full";
  bool available = true;
  std::uint64_t revision = 1;
};

struct TopicSeed {
  std::string title{};
  std::string description{};
  std::string visibility = "public";
  std::string state = "open";
  std::string type = "discussion";
  std::optional<std::string> owner_id{};  // the workspace owner when none
  bool github_linked = false;
  bool github_writes = false;
  bool owner_is_member = true;
  std::optional<std::int64_t> created_at{};
};

struct Topic {
  std::string id;
  std::string conv_id;
};

struct Post {
  std::string actor_type = "human";     // "human", "agent" or "system"
  std::optional<std::string> actor_id;  // the owner when none (human)
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> reply_to;  // in a topic this makes a quote in reply_to's thread
  std::optional<std::string> request_type;
  std::optional<std::string> request_id;
  std::vector<std::string> attachments;
  std::optional<std::int64_t> created_at;
};

class Seeder {
 public:
  Seeder(Db& db, Workspace ws) : db_(db), ws_(std::move(ws)) {}
  const Workspace& workspace() const { return ws_; }

  void rename_owner(const std::string& name);
  std::string person(const std::string& name, std::optional<std::string> friendship = {},
                     const std::string& status = "offline");
  std::string device(const std::string& name, const std::string& status,
                     const std::string& platform = "linux");
  std::string agent(const AgentSeed& seed);
  void agent_workspace(const std::string& agent_id, const std::string& device_id,
                       const WorkspaceSeed& seed);

  Topic topic(const TopicSeed& seed);
  void join(const Topic& topic, const std::string& member_type, const std::string& member_id,
            const std::string& state = "active", std::optional<std::int64_t> at = {});

  std::string dm_with_person(const std::string& user_id);
  std::string dm_with_agent(const std::string& agent_id);
  std::string system_room();

  // Returns the new message's id; timestamps default to now.
  std::string post(const std::string& conv_id, const Post& post);
  void mark_read(const std::string& conv_id, std::int64_t sequence);
  void preparation(const std::string& conv_id, const std::string& message_id,
                   const std::string& agent_id, std::optional<std::int64_t> expires_at = {});

 private:
  std::string new_conversation(const std::string& kind, std::int64_t at);
  std::string name_of(const std::string& type, const std::string& id);

  Db& db_;
  Workspace ws_;
};

// The settings an agent gets when none are given.
Json default_agent_settings(const std::string& name);

}  // namespace orvak::runtime
