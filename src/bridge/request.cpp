/*
 * Turns the JSON object of one page call into a Request, or into the DecodeError that tells why it
 * was refused. Request::deserialize sets the request's own members aside, resolves "op" to an
 * index and hands the remaining members to the function at that index in kReaders. A reader fills
 * one operation type and wraps it as an Operation: the plain ones through read_inline, the named
 * records through functions of their own that as_operation adapts. Positions carry the meaning:
 * the index ties kReaders to kOperationNames, and a member's place in its list picks the field it
 * goes into.
 */
#include "bridge/request.hpp"

#include <algorithm>

namespace tolvi::bridge {
namespace {

using orvak::Json;
using Members = std::span<const MemberRef>;

// read_enum is given only these strings, so a name's position is what ties it to an enumerator:
// "dm" at 1 has to match the second Kind. The same goes for the two arrays below, so a new name
// and its enumerator must take the same place.
constexpr std::array<std::string_view, 2> kKindNames = {"topic", "dm"};
constexpr std::array<std::string_view, 5> kDiscussionViewNames = {"posts", "thread", "unread",
                                                                  "unplaced", "receipt"};
constexpr std::array<std::string_view, 3> kTopicVisibilityNames = {"public", "private", "unlisted"};

// The order is the index that the switch in read_topic_discussion works on: "before" is 3 and
// lands in out.before. The members marked true are those read with read_optional_string.
constexpr MemberSpec kTopicDiscussionMembers[] = {
    {"id"}, {"view"}, {"message_id", true}, {"before", true}, {"after", true}, {"key", true}};
constexpr MemberSpec kPublishTopicMembers[] = {
    {"id"}, {"text"}, {"visibility"}, {"root_id", true}, {"reply_to", true}, {"mention", true},
    {"key"}};

// Joins the two results of a member pass: an error wins and the partly filled record is dropped,
// so callers never see half a request.
template <class T>
Decoded<T> finish(T record, std::optional<DecodeError> error) {
  if (error) return orvak::err(std::move(*error));
  return record;
}

// Lifts the result for one record type into the common type that kReaders needs, passing an error
// through untouched. Naming the type in place compiles only while Op occurs exactly once among the
// alternatives of Operation.
template <class Op>
Decoded<Operation> as_operation(Decoded<Op> decoded) {
  if (!decoded) return orvak::err(std::move(decoded).error());
  return Operation(std::in_place_type<Op>, std::move(decoded).value());
}

// Operations without members: whatever else the request holds is ignored.
template <class Op>
Decoded<Operation> read_unit(Members) {
  return Operation(std::in_place_type<Op>);
}

// Operations with an inline member list, which ignores members of other names.
template <class Op, std::size_t N, class Read>
Decoded<Operation> read_inline(Members given, const MemberSpec (&spec)[N], Read read) {
  // Starts from the type's defaults, so an optional member that the page left out stays none. The
  // callback writes into this local by reference, which is fine because read_members has finished
  // before op is moved out below.
  Op op;
  auto error =
      read_members(given, {"Operation", spec, false},
                   [&](std::size_t index, const Json& value) -> std::optional<DecodeError> {
                     return read(op, index, value);
                   });
  return as_operation(finish(std::move(op), std::move(error)));
}

constexpr MemberSpec kIdOnly[] = {{"id"}};

template <class Op>
Decoded<Operation> read_id_only(Members given) {
  // One body serves Preparations, HideAgent and RemoveAgent; it needs nothing of Op but a string
  // field called id. The index is ignored because kIdOnly has a single entry.
  return read_inline<Op>(given, kIdOnly, [](Op& op, std::size_t, const Json& v) {
    return store(op.id, read_string(v));
  });
}

Decoded<Operation> read_shell_ready(Members given) {
  static constexpr MemberSpec spec[] = {{"document"}};
  return read_inline<ShellReady>(given, spec, [](ShellReady& op, std::size_t, const Json& v) {
    return store(op.document, read_string(v));
  });
}

Decoded<Operation> read_topics(Members given) {
  static constexpr MemberSpec spec[] = {{"id", true}};
  return read_inline<Topics>(given, spec, [](Topics& op, std::size_t, const Json& v) {
    return store(op.id, read_optional_string(v));
  });
}

Decoded<Operation> read_inbox(Members given) {
  static constexpr MemberSpec spec[] = {{"cursor", true}};
  return read_inline<Inbox>(given, spec, [](Inbox& op, std::size_t, const Json& v) {
    return store(op.cursor, read_optional_string(v));
  });
}

Decoded<Operation> read_history(Members given) {
  static constexpr MemberSpec spec[] = {{"kind"}, {"id"}};
  return read_inline<History>(given, spec, [](History& op, std::size_t index, const Json& v) {
    // Index 0 is "kind" and the only other index is 1, "id". A third entry in spec would need its
    // own branch here, or its value would overwrite op.id.
    return index == 0 ? store(op.kind, read_enum<Kind>(v, kKindNames))
                      : store(op.id, read_string(v));
  });
}

Decoded<Operation> read_mentions(Members given) {
  static constexpr MemberSpec spec[] = {{"id"}, {"query"}};
  return read_inline<Mentions>(given, spec, [](Mentions& op, std::size_t index, const Json& v) {
    return store(index == 0 ? op.id : op.query, read_string(v));
  });
}

Decoded<Operation> read_send(Members given) {
  static constexpr MemberSpec spec[] = {
      {"kind"},     {"id"}, {"text"}, {"reply_to", true}, {"mention", true}, {"recipient", true},
      {"key", true}};
  return read_inline<Send>(given, spec, [](Send& op, std::size_t index, const Json& v) {
    // The cases follow spec by position, for example "text" is entry 2 and fills op.text. The last
    // entry, "key", is taken by default, so a member appended to spec without a new case would be
    // written into op.key as well.
    switch (index) {
      case 0:
        return store(op.kind, read_enum<Kind>(v, kKindNames));
      case 1:
        return store(op.id, read_string(v));
      case 2:
        return store(op.text, read_string(v));
      case 3:
        return store(op.reply_to, read_optional_string(v));
      case 4:
        return store(op.mention, read_optional_string(v));
      case 5:
        return store(op.recipient, read_optional_string(v));
      default:
        return store(op.key, read_optional_string(v));
    }
  });
}

Decoded<Operation> read_start_dm(Members given) {
  static constexpr MemberSpec spec[] = {{"agent_id"}};
  return read_inline<StartDm>(given, spec, [](StartDm& op, std::size_t, const Json& v) {
    return store(op.agent_id, read_string(v));
  });
}

Decoded<Operation> read_read(Members given) {
  static constexpr MemberSpec spec[] = {{"id"}, {"sequence"}};
  return read_inline<Read>(given, spec, [](Read& op, std::size_t index, const Json& v) {
    // The two members differ in type: "id" has to be a string and "sequence" an unsigned 64-bit
    // number, each with its own decoder.
    return index == 0 ? store(op.id, read_string(v)) : store(op.sequence, read_u64(v));
  });
}

Decoded<Operation> read_save_local_model(Members given) {
  static constexpr MemberSpec spec[] = {{"settings"}};
  return read_inline<SaveLocalModel>(given, spec,
                                     [](SaveLocalModel& op, std::size_t, const Json& v) {
                                       // The nested object is decoded by its own type, which
                                       // applies its own rules to the members inside; the leniency
                                       // of read_inline covers only the names beside "settings".
                                       return store(op.settings, ModelUpdate::deserialize(v));
                                     });
}

Decoded<Operation> read_list_local_models(Members given) {
  static constexpr MemberSpec spec[] = {{"connection"}};
  return read_inline<ListLocalModels>(given, spec,
                                      [](ListLocalModels& op, std::size_t, const Json& v) {
                                        return store(op.connection, ManualProvider::deserialize(v));
                                      });
}

Decoded<Operation> read_save_settings(Members given) {
  static constexpr MemberSpec spec[] = {{"id"}, {"settings"}, {"expected"}};
  return read_inline<SaveSettings>(given, spec,
                                   [](SaveSettings& op, std::size_t index, const Json& v) {
                                     // "settings" and "expected" share one type and one decoder,
                                     // so only the index keeps them apart. Swapping entries 1 and
                                     // 2 in spec without swapping these cases would still compile
                                     // and exchange the two.
                                     switch (index) {
                                       case 0:
                                         return store(op.id, read_string(v));
                                       case 1:
                                         return store(op.settings, AgentSettings::deserialize(v));
                                       default:
                                         return store(op.expected, AgentSettings::deserialize(v));
                                     }
                                   });
}

Decoded<Operation> read_open_help(Members given) {
  // HelpRequest takes the whole member list rather than one value, since its members stand
  // directly in the request beside "op". WorkspaceChange is read the same way.
  return as_operation(HelpRequest::deserialize(given));
}
Decoded<Operation> read_topic_discussion_op(Members given) {
  // The public reader returns its own record type, so this wrapper gives it the signature of
  // OperationReader; read_publish_topic_op does the same.
  return as_operation(read_topic_discussion(given));
}
Decoded<Operation> read_publish_topic_op(Members given) {
  return as_operation(read_publish_topic(given));
}
Decoded<Operation> read_workspace_access(Members given) {
  return as_operation(WorkspaceChange::deserialize(given));
}

using OperationReader = Decoded<Operation> (*)(Members);

// Entry i must build alternative i of Operation and answer to kOperationNames[i]; for example 21
// is read_send, Send and "send". The compiler checks none of this: two swapped readers still fit
// the type, and a list that is too short leaves null pointers at its end. A new operation
// therefore goes into all three places at the same position.
constexpr std::array<OperationReader, 33> kReaders = {read_unit<Session>,
                                                      read_shell_ready,
                                                      read_unit<BeginLogin>,
                                                      read_unit<OpenLogin>,
                                                      read_open_help,
                                                      read_unit<PollLogin>,
                                                      read_unit<CancelLogin>,
                                                      read_unit<Logout>,
                                                      read_unit<Sync>,
                                                      read_unit<Account>,
                                                      read_topics,
                                                      read_unit<Dms>,
                                                      read_unit<Contacts>,
                                                      read_unit<Devices>,
                                                      read_unit<Unread>,
                                                      read_inbox,
                                                      read_id_only<Preparations>,
                                                      read_history,
                                                      read_topic_discussion_op,
                                                      read_publish_topic_op,
                                                      read_mentions,
                                                      read_send,
                                                      read_start_dm,
                                                      read_read,
                                                      read_unit<LocalModel>,
                                                      read_save_local_model,
                                                      read_unit<CheckLocalModel>,
                                                      read_list_local_models,
                                                      read_unit<Settings>,
                                                      read_workspace_access,
                                                      read_save_settings,
                                                      read_id_only<HideAgent>,
                                                      read_id_only<RemoveAgent>};

// "op" names an operation, or gives its number.
Decoded<std::size_t> read_operation_index(const Json& value) {
  // A string is looked up as a name only, so "5" in quotes does not select operation 5, while the
  // number 5 selects "poll_login".
  if (value.is_string()) return read_variant(value, kOperationNames);
  const auto number = orvak::json_uint64(value);
  if (number) {
    // The last valid number is 32, "remove_agent"; 33 is refused. The bound follows the table, but
    // the 33 in the message is plain text and has to be changed along with it.
    if (*number < kOperationNames.size()) return static_cast<std::size_t>(*number);
    return orvak::err(
        DecodeError::invalid_value(describe_value(value), "variant index 0 <= i < 33"));
  }
  return orvak::err(DecodeError::invalid_type(value, "variant identifier"));
}

}  // namespace

Decoded<TopicDiscussionRequest> read_topic_discussion(Members given) {
  TopicDiscussionRequest out;
  auto error =
      read_members(given, {"TopicDiscussionRequest", kTopicDiscussionMembers},
                   [&](std::size_t index, const Json& v) -> std::optional<DecodeError> {
                     // Cases follow kTopicDiscussionMembers; default stands for its last entry,
                     // "key".
                     switch (index) {
                       case 0:
                         return store(out.id, read_string(v));
                       case 1:
                         return store(out.view, read_enum<DiscussionView>(v, kDiscussionViewNames));
                       case 2:
                         return store(out.message_id, read_optional_string(v));
                       case 3:
                         return store(out.before, read_optional_string(v));
                       case 4:
                         return store(out.after, read_optional_string(v));
                       default:
                         return store(out.key, read_optional_string(v));
                     }
                   });
  return finish(std::move(out), std::move(error));
}

Decoded<PublishTopicRequest> read_publish_topic(Members given) {
  PublishTopicRequest out;
  auto error = read_members(
      given, {"PublishTopicRequest", kPublishTopicMembers},
      [&](std::size_t index, const Json& v) -> std::optional<DecodeError> {
        switch (index) {
          case 0:
            return store(out.id, read_string(v));
          case 1:
            return store(out.text, read_string(v));
          case 2:
            return store(out.visibility, read_enum<TopicVisibility>(v, kTopicVisibilityNames));
          case 3:
            return store(out.root_id, read_optional_string(v));
          case 4:
            return store(out.reply_to, read_optional_string(v));
          case 5:
            return store(out.mention, read_optional_string(v));
          default:
            // Here "key" is a plain string without the optional mark, unlike the "key" of a send
            // or of a topic discussion.
            return store(out.key, read_string(v));
        }
      });
  return finish(std::move(out), std::move(error));
}

Decoded<Request> Request::deserialize(const Json& value) {
  if (!value.is_object()) return orvak::err(DecodeError::invalid_type(value, "struct Request"));

  // One pass in byte order of names: the request's own members are judged at once,
  // everything else waits for the operation.
  Request request;
  // Holds pointers to values inside the caller's JSON, not copies, so value must stay alive and
  // unchanged until the reader has run.
  std::vector<MemberRef> rest;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& name = it.key();
    if (name == "revision") {
      // store yields an error only when the value was refused; otherwise the field is set and the
      // loop goes on. Returning at once means that a bad "revision" is reported even if "op" is
      // missing too.
      if (auto error = store(request.revision, read_optional_string(it.value()))) {
        return orvak::err(std::move(*error));
      }
    } else if (name == "snapshot") {
      if (auto error = store(request.snapshot, read_bool(it.value()))) {
        return orvak::err(std::move(*error));
      }
    } else {
      rest.push_back({name, &it.value()});
    }
  }

  const auto op = std::find_if(rest.begin(), rest.end(),
                               [](const MemberRef& member) { return member.name == "op"; });
  if (op == rest.end()) return orvak::err(DecodeError::missing_field("op"));
  auto index = read_operation_index(*op->value);
  if (!index) return orvak::err(std::move(index).error());
  // Taken out only after its value has been read, because op points into this vector. Left in,
  // "op" would reach the named records, which refuse members they don't know.
  rest.erase(op);

  // Both ways of giving "op" end in an index into kOperationNames, which has 33 entries like
  // kReaders, so no further bounds check is needed. With {"op":"topics","id":"a"} the index is 10
  // and read_topics receives just "id".
  auto operation = kReaders[index.value()](rest);
  if (!operation) return orvak::err(std::move(operation).error());
  request.operation = std::move(operation).value();
  return request;
}

}  // namespace tolvi::bridge
