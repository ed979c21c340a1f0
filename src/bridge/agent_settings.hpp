#pragma once
// What the page sends to change how one of the user's agents works, to grant or withdraw
// its access to its working directory here, and to open a help page. All three are read
// only from the page's request, so each refuses members it does not declare.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/decode.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge {

enum class NewMessages { topic_policy, direct_only };
enum class ReplyPolicy { automatic, disabled };
enum class HelpTarget { contacts, agent_cli_setup };

std::string_view json_name(NewMessages value);
std::string_view json_name(ReplyPolicy value);
std::string_view json_name(HelpTarget value);

inline constexpr std::size_t kMaxAgentNameBytes = 80;
inline constexpr std::size_t kMaxIntroductionLength = 500;  // Unicode scalar values
inline constexpr std::uint8_t kMaxContextMessages = 50;

// The settings of one agent, under camelCase member names.
struct AgentSettings {
  std::string name;
  std::string introduction;
  NewMessages new_messages = NewMessages::topic_policy;
  ReplyPolicy reply_policy = ReplyPolicy::automatic;
  bool lazy_loading = false;
  std::uint8_t context_messages = 0;

  // An object, or an array of the six members in declared order.
  static Decoded<AgentSettings> deserialize(const orvak::Json& value);
  orvak::Json serialize() const;
  // Whether the runtime may be sent these settings: a non-blank name of at most 80 bytes,
  // an introduction of at most 500 characters with a letter in it (or empty), no control
  // character in either, and at most 50 context messages. Nothing is trimmed.
  bool valid() const;
  bool operator==(const AgentSettings&) const = default;
};

inline constexpr std::string_view kWorkspaceModes[] = {"workspace-read", "workspace-full",
                                                       "read-only"};

// One change of an agent's workspace access, read from the request's own members.
struct WorkspaceChange {
  std::string id;
  std::string alias;
  std::string expected_revision;
  std::string mode;

  static Decoded<WorkspaceChange> deserialize(std::span<const MemberRef> members);
  // The runtime's body {"mode", "options": {"id", "connectionId", "expectedRevision"}},
  // or 400 "invalid_request" for a malformed credential, revision, alias or mode.
  ClientResult<orvak::Json> payload() const;
  bool operator==(const WorkspaceChange&) const = default;
};

// Which help page to open, read from the request's own members.
struct HelpRequest {
  HelpTarget target = HelpTarget::contacts;

  static Decoded<HelpRequest> deserialize(std::span<const MemberRef> members);
  bool operator==(const HelpRequest&) const = default;
};

}  // namespace tolvi::bridge
