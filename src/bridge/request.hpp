/*
 * Gives each operation a type of its own and joins them in the variant Operation, which Request
 * carries next to the revision and the snapshot flag. Operations without data are empty structs,
 * so the alternative held is all they say. The position in the variant is also the operation's
 * number and its place in kOperationNames, which lets operation_name work without a switch.
 * Request::deserialize builds the whole from JSON, and the defaulted comparisons let two requests
 * be compared member by member.
 */
#pragma once
// The typed form of one `desktop` call of the page: the session revision it was made
// for, whether a cached answer will do, and exactly one operation with its members.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/agent_settings.hpp"
#include "bridge/conversation_types.hpp"
#include "bridge/decode.hpp"
#include "bridge/local_model.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge {

// Being the first alternative, this is what a default-constructed Operation holds. The comparison
// is needed even in an empty type, because comparing two variants requires it of every
// alternative.
struct Session {
  bool operator==(const Session&) const = default;
};
struct ShellReady {
  std::string document;
  bool operator==(const ShellReady&) const = default;
};
struct BeginLogin {
  bool operator==(const BeginLogin&) const = default;
};
struct OpenLogin {
  bool operator==(const OpenLogin&) const = default;
};
// Carries no device code: the pending one is kept in the Challenge of the sign-in slot in
// login.hpp.
struct PollLogin {
  bool operator==(const PollLogin&) const = default;
};
struct CancelLogin {
  bool operator==(const CancelLogin&) const = default;
};
struct Logout {
  bool operator==(const Logout&) const = default;
};
struct Sync {
  bool operator==(const Sync&) const = default;
};
struct Account {
  bool operator==(const Account&) const = default;
};
struct Topics {
  // None when the page sent no "id", which stays distinct from an empty string.
  std::optional<std::string> id;
  bool operator==(const Topics&) const = default;
};
struct Dms {
  bool operator==(const Dms&) const = default;
};
struct Contacts {
  bool operator==(const Contacts&) const = default;
};
struct Devices {
  bool operator==(const Devices&) const = default;
};
struct Unread {
  bool operator==(const Unread&) const = default;
};
struct Inbox {
  std::optional<std::string> cursor;
  bool operator==(const Inbox&) const = default;
};
struct Preparations {
  std::string id;
  bool operator==(const Preparations&) const = default;
};
struct History {
  // The initial value only keeps the field defined before decoding; "kind" has no optional mark in
  // the reader's list.
  Kind kind = Kind::topic;
  std::string id;
  bool operator==(const History&) const = default;
};
struct Mentions {
  std::string id;
  std::string query;
  bool operator==(const Mentions&) const = default;
};
struct Send {
  Kind kind = Kind::topic;
  std::string id;
  std::string text;
  // These four may be left out of the request and are then none, while kind, id and text carry no
  // optional mark in read_send.
  std::optional<std::string> reply_to;
  std::optional<std::string> mention;
  std::optional<std::string> recipient;
  std::optional<std::string> key;
  bool operator==(const Send&) const = default;
};
struct StartDm {
  std::string agent_id;
  bool operator==(const StartDm&) const = default;
};
struct Read {
  std::string id;
  std::uint64_t sequence = 0;
  bool operator==(const Read&) const = default;
};
struct LocalModel {
  bool operator==(const LocalModel&) const = default;
};
struct SaveLocalModel {
  ModelUpdate settings;
  bool operator==(const SaveLocalModel&) const = default;
};
struct CheckLocalModel {
  bool operator==(const CheckLocalModel&) const = default;
};
struct ListLocalModels {
  ManualProvider connection;
  bool operator==(const ListLocalModels&) const = default;
};
struct Settings {
  bool operator==(const Settings&) const = default;
};
struct SaveSettings {
  std::string id;
  AgentSettings settings;
  // Same type and decoder as settings; read_save_settings tells the two apart by their place in
  // its member list.
  AgentSettings expected;
  bool operator==(const SaveSettings&) const = default;
};
struct HideAgent {
  std::string id;
  bool operator==(const HideAgent&) const = default;
};
struct RemoveAgent {
  std::string id;
  bool operator==(const RemoveAgent&) const = default;
};

// The alternatives stand in the order of kOperationNames: an operation's index is its
// number, which the page may send as "op" instead of the name.
using Operation =
    std::variant<Session, ShellReady, BeginLogin, OpenLogin, HelpRequest, PollLogin, CancelLogin,
                 Logout, Sync, Account, Topics, Dms, Contacts, Devices, Unread, Inbox, Preparations,
                 History, TopicDiscussionRequest, PublishTopicRequest, Mentions, Send, StartDm,
                 Read, LocalModel, SaveLocalModel, CheckLocalModel, ListLocalModels, Settings,
                 WorkspaceChange, SaveSettings, HideAgent, RemoveAgent>;

// The order is part of the contract with the page, which may send the number: an entry inserted in
// the middle shifts the number of every one after it. Entries must also line up with kReaders in
// request.cpp, so that "read" at 23 is decoded by read_read.
inline constexpr std::array<std::string_view, 33> kOperationNames = {"session",
                                                                     "shell_ready",
                                                                     "begin_login",
                                                                     "open_login",
                                                                     "open_help",
                                                                     "poll_login",
                                                                     "cancel_login",
                                                                     "logout",
                                                                     "sync",
                                                                     "account",
                                                                     "topics",
                                                                     "dms",
                                                                     "contacts",
                                                                     "devices",
                                                                     "unread",
                                                                     "inbox",
                                                                     "preparations",
                                                                     "history",
                                                                     "topic_discussion",
                                                                     "publish_topic",
                                                                     "mentions",
                                                                     "send",
                                                                     "start_dm",
                                                                     "read",
                                                                     "local_model",
                                                                     "save_local_model",
                                                                     "check_local_model",
                                                                     "list_local_models",
                                                                     "settings",
                                                                     "workspace_access",
                                                                     "save_settings",
                                                                     "hide_agent",
                                                                     "remove_agent"};
// Guards the count, not the order. Swapping "dms" and "contacts" would still pass with 33 on both
// sides, yet each name would then select the other's operation.
static_assert(std::variant_size_v<Operation> == kOperationNames.size());

// The "op" name of an operation.
inline std::string_view operation_name(const Operation& operation) {
  // The view points at a string literal, so it outlives the operation. The variant must hold a
  // value, since a valueless one reports an index outside the table.
  return kOperationNames[operation.index()];
}

struct Request {
  // The session revision the page made the call for; none when it has none yet.
  std::optional<std::string> revision;
  // Whether an answer from the runtime's cache will do.
  bool snapshot = false;
  // Holds Session until deserialize assigns the decoded operation, so a default-made Request reads
  // as "session". The "op" text itself isn't kept; operation_name gives it back from the index.
  Operation operation;

  // Refuses anything but an object with a known "op" whose operation's members have
  // their declared types; extra members are ignored except in the named records.
  static Decoded<Request> deserialize(const orvak::Json& value);
  // Two requests are equal only if they hold the same alternative: Dms and Contacts differ
  // although both are empty.
  bool operator==(const Request&) const = default;
};

// The readers of the two records whose members stand at the top of the request.
Decoded<TopicDiscussionRequest> read_topic_discussion(std::span<const MemberRef> members);
// Both readers expect the list without "op", "revision" and "snapshot", as Request::deserialize
// passes it, because these records don't ignore unknown members.
Decoded<PublishTopicRequest> read_publish_topic(std::span<const MemberRef> members);

}  // namespace tolvi::bridge
