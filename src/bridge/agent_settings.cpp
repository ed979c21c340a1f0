/*
 * Decodes three records from the page's JSON, checks their values and writes two of them back out
 * as JSON. Decoding settles the members and their types: the shared readers hand each member to a
 * callback by its index in a member table, and the first step that fails leaves an error instead
 * of a record. The rules on content come later, in AgentSettings::valid() and
 * WorkspaceChange::payload(), so a record that decoded may still be refused. Callers must check
 * valid() themselves, while payload() gives no body unless its checks pass.
 */
#include "bridge/agent_settings.hpp"

#include <array>
#include <charconv>
#include <limits>

#include <unicode/uchar.h>

#include "bridge/conversation.hpp"
#include "orvak/unicode.hpp"

namespace tolvi::bridge {
namespace {

using orvak::Json;

// Each table lists its names in the order of the enum's values, because json_name() uses the value
// as the index. Reading uses the same tables, so a new enum value needs its name at the same
// place.
constexpr std::array<std::string_view, 2> kNewMessagesNames = {"topic-policy", "direct-only"};
constexpr std::array<std::string_view, 2> kReplyPolicyNames = {"automatic", "disabled"};
constexpr std::array<std::string_view, 2> kHelpTargetNames = {"contacts", "agent_cli_setup"};

// The position here is the index that deserialize() switches on, so the two must change together.
constexpr MemberSpec kAgentSettingsMembers[] = {{"name"},        {"introduction"},
                                                {"newMessages"}, {"replyPolicy"},
                                                {"lazyLoading"}, {"contextMessages"}};
constexpr MemberSpec kWorkspaceChangeMembers[] = {
    {"id"}, {"alias"}, {"expected_revision"}, {"mode"}};
constexpr MemberSpec kHelpRequestMembers[] = {{"target"}};

constexpr std::size_t kMaxAliasBytes = 40;

// An error wins over the record, which may be only partly filled by then.
template <class T>
Decoded<T> finish(T record, std::optional<DecodeError> error) {
  if (error) return orvak::err(std::move(*error));
  return record;
}

bool is_alphabetic(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
  // ASCII is settled above, so digits and punctuation never reach ICU. The upper bound keeps the
  // cast to the signed UChar32 within the Unicode range.
  return c > 0x7F && c <= 0x10FFFF &&
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool has_control(const std::u32string& text) {
  for (const char32_t c : text) {
    if (orvak::is_control(c)) return true;
  }
  return false;
}

// Canonical decimal only: the text must be what the number writes back as.
std::optional<std::uint64_t> canonical_revision(std::string_view text) {
  std::string_view digits = text;
  // The sign is skipped only for parsing. The comparison at the end uses the whole text, so "+5"
  // is refused because 5 writes back as "5".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Catches numbers beyond 64 bits: 18446744073709551615 is the largest accepted, and one more is
  // out of range.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Refuses leading zeros: "007" parses as 7, which writes back as "7".
  if (std::to_string(value) != text) return std::nullopt;
  return value;
}

// A lower-case ASCII letter, then lower-case letters, digits, "-" or "_", 40 bytes at most.
// "docs-2" passes; "2docs" and "Docs" do not.
bool is_alias(std::string_view alias) {
  if (alias.empty() || alias.size() > kMaxAliasBytes) return false;
  if (alias.front() < 'a' || alias.front() > 'z') return false;
  for (const char c : alias) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

bool is_mode(std::string_view mode) {
  for (const std::string_view known : kWorkspaceModes) {
    if (mode == known) return true;
  }
  return false;
}

using client::invalid_request;

}  // namespace

std::string_view json_name(NewMessages value) {
  return kNewMessagesNames[static_cast<std::size_t>(value)];
}
std::string_view json_name(ReplyPolicy value) {
  return kReplyPolicyNames[static_cast<std::size_t>(value)];
}
std::string_view json_name(HelpTarget value) {
  return kHelpTargetNames[static_cast<std::size_t>(value)];
}

Decoded<AgentSettings> AgentSettings::deserialize(const Json& value) {
  AgentSettings out;
  auto error = read_record(
      value, {"AgentSettings", kAgentSettingsMembers},
      [&](std::size_t index, const Json& member) -> std::optional<DecodeError> {
        switch (index) {
          case 0:
            return store(out.name, read_string(member));
          case 1:
            return store(out.introduction, read_string(member));
          case 2:
            return store(out.new_messages, read_enum<NewMessages>(member, kNewMessagesNames));
          case 3:
            return store(out.reply_policy, read_enum<ReplyPolicy>(member, kReplyPolicyNames));
          case 4:
            return store(out.lazy_loading, read_bool(member));
          // Index 5, contextMessages; as the default case it also gives every path a return.
          default:
            return store(out.context_messages, read_u8(member));
        }
      });
  return finish(std::move(out), std::move(error));
}

Json AgentSettings::serialize() const {
  return Json{{"name", name},
              {"introduction", introduction},
              {"newMessages", json_name(new_messages)},
              {"replyPolicy", json_name(reply_policy)},
              {"lazyLoading", lazy_loading},
              {"contextMessages", context_messages}};
}

bool AgentSettings::valid() const {
  // The trimmed name is used only for this test. The length below counts the name as it stands,
  // outer spaces included.
  if (orvak::trim_white_space(name).empty()) return false;
  // Counted in bytes, unlike the introduction: 40 two-byte letters fill the name's limit, while
  // 500 of them fit in an introduction.
  if (name.size() > kMaxAgentNameBytes) return false;
  // Text that is not valid UTF-8 has no code points to check and is refused, here and for the
  // introduction.
  const auto name_points = orvak::decode_utf8(name);
  if (!name_points || has_control(*name_points)) return false;
  const auto intro_points = orvak::decode_utf8(introduction);
  if (!intro_points || intro_points->size() > kMaxIntroductionLength) return false;
  if (has_control(*intro_points)) return false;
  // An empty introduction is fine, but one such as "123 !" has no letter and is refused.
  if (!intro_points->empty()) {
    bool has_letter = false;
    for (const char32_t c : *intro_points) has_letter = has_letter || is_alphabetic(c);
    if (!has_letter) return false;
  }
  return context_messages <= kMaxContextMessages;
}

Decoded<WorkspaceChange> WorkspaceChange::deserialize(std::span<const MemberRef> members) {
  WorkspaceChange out;
  auto error = read_members(
      members, {"WorkspaceChange", kWorkspaceChangeMembers},
      [&](std::size_t index, const Json& member) {
        // In the order of kWorkspaceChangeMembers, so that the index picks the matching field. All
        // four are read as strings, the revision too; payload() turns it into a number.
        std::string* fields[] = {&out.id, &out.alias, &out.expected_revision, &out.mode};
        return store(*fields[index], read_string(member));
      });
  return finish(std::move(out), std::move(error));
}

ClientResult<Json> WorkspaceChange::payload() const {
  // The first check that fails decides the error: a bad credential passes on the error of
  // checked_id(), the others give invalid_request().
  auto credential = checked_id(id, kAgentCredentialPrefix);
  if (!credential) return orvak::err(std::move(credential).error());
  const auto revision = canonical_revision(expected_revision);
  if (!revision) return orvak::err(invalid_request());
  if (!is_alias(alias)) return orvak::err(invalid_request());
  if (!is_mode(mode)) return orvak::err(invalid_request());
  // The names shift here: the alias becomes the option "id", and the record's own id becomes
  // "connectionId". An expected_revision of "7" goes out as the number 7.
  return Json{
      {"mode", mode},
      {"options", Json{{"id", alias}, {"connectionId", id}, {"expectedRevision", *revision}}}};
}

Decoded<HelpRequest> HelpRequest::deserialize(std::span<const MemberRef> members) {
  HelpRequest out;
  auto error = read_members(
      members, {"HelpRequest", kHelpRequestMembers}, [&](std::size_t, const Json& member) {
        return store(out.target, read_enum<HelpTarget>(member, kHelpTargetNames));
      });
  return finish(std::move(out), std::move(error));
}

}  // namespace tolvi::bridge
