#pragma once
// Messages of topics and direct conversations: storing one, reading them back, and
// the JSON shape in which every route shows a message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvak/json.hpp"
#include "sqlite.hpp"

namespace orvak::runtime {

struct NewMessage {
  std::string conv_id;
  std::string actor_type;  // "human", "agent" or "system"
  std::optional<std::string> actor_id;
  std::string actor_name;
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> reply_to;
  std::optional<std::string> root_id;
  bool is_quote = false;
  std::optional<std::string> request_type;  // "human" or "agent": asked to reply
  std::optional<std::string> request_id;
  std::optional<std::string> attachments;  // JSON array text
  std::int64_t created_at = 0;
};

struct MessageRow {
  std::string id;
  std::string conv_id;
  std::int64_t seq = 0;
  std::string actor_type;
  std::optional<std::string> actor_id;
  std::string actor_name;
  std::optional<std::string> text;
  std::optional<std::string> title;
  std::optional<std::string> reply_to;
  std::optional<std::string> root_id;
  bool is_quote = false;
  std::optional<std::string> request_type;
  std::optional<std::string> request_id;
  std::optional<std::string> answered_by;
  std::optional<std::string> attachments;
  std::int64_t created_at = 0;
};

// Columns in the order read_message_row expects, for "SELECT <columns> FROM messages m".
extern const char* const kMessageColumns;
MessageRow read_message_row(const Stmt& stmt, int first_column = 0);

// Appends a message with the next sequence of its conversation and moves the
// conversation's head; the caller holds a transaction.
MessageRow insert_message(Db& db, std::int64_t ws, const NewMessage& message);

std::optional<MessageRow> find_message(Db& db, std::int64_t ws, const std::string& id);

// The message as routes answer it (payload, reply preview, reply request, sender).
Json message_json(Db& db, std::int64_t ws, const MessageRow& row);

// A person or agent as a participant: type, id, name, owner, avatar, presence.
std::optional<Json> participant_json(Db& db, std::int64_t ws, const std::string& type,
                                     const std::string& id);

// The display name of whoever a message is sent for: a person's own name, or the
// name of the agent's owner.
std::string sender_name(Db& db, std::int64_t ws, const MessageRow& row);

}  // namespace orvak::runtime
