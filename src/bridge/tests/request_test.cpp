/*
 * Checks how JSON becomes a typed `Request`, and how unusable input is turned into one exact error
 * message. Refusal tables pass through `decode` and `refusal` to a full text comparison;
 * acceptance tables pass through `decode` to a comparison with a `Request` built by small helper
 * functions. The tables pin the order in which problems are found: `revision`, `snapshot`, `op`,
 * then the operation's own members in byte order of their names, and absent members last. Later
 * tests look at the error's separate fields, compare selection by number with selection by name,
 * and turn decoded example requests back into JSON with `describe`. The tests share only constants
 * and keep no state between them.
 */
#include "bridge/request.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace tolvi::bridge {
namespace {

using orvak::Json;

// Parses with the ordinary parser, so that a member named twice keeps its last value.
Decoded<Request> decode(const std::string& text) {
  return Request::deserialize(Json::parse(text));
}

// Returns the error text, or a marker when the request was accepted against expectation. An
// accepted `session` gives `<decoded session>`, so the failed comparison shows which operation got
// through, and the error is read only when there is one.
std::string refusal(const std::string& text) {
  const auto decoded = decode(text);
  if (decoded) return "<decoded " + std::string(operation_name(decoded->operation)) + ">";
  return decoded.error().text();
}

// The order matters: a name's position, counted from 0, is also the number that `op` accepts.
// `session` is 0, `open_help` is 4, `send` is 21 and `remove_agent` is 32, which makes 33 names.
// Adding an operation changes this list and also the bound in the `0 <= i < 33` messages below.
const std::string kAllOperations =
    "`session`, `shell_ready`, `begin_login`, `open_login`, `open_help`, `poll_login`, "
    "`cancel_login`, `logout`, `sync`, `account`, `topics`, `dms`, `contacts`, `devices`, "
    "`unread`, `inbox`, `preparations`, `history`, `topic_discussion`, `publish_topic`, "
    "`mentions`, `send`, `start_dm`, `read`, `local_model`, `save_local_model`, "
    "`check_local_model`, `list_local_models`, `settings`, `workspace_access`, "
    "`save_settings`, `hide_agent`, `remove_agent`";

// Messages list the members in this fixed order, not in the byte order used for finding problems.
// `op`, `revision` and `snapshot` are not listed, although a request of this kind may carry them.
const std::string kDiscussionMembers =
    "one of `id`, `view`, `message_id`, `before`, `after`, `key`";
const std::string kPublishMembers =
    "one of `id`, `text`, `visibility`, `root_id`, `reply_to`, `mention`, `key`";

// A complete and acceptable settings object in JSON text. It serves as the `expected` half of save
// requests and as the base that `settings_with` alters, and its values must stay equal to those of
// `kAda`, which the decode cases compare against.
const std::string kSettings =
    R"({"name":"Ada","introduction":"Helps.","newMessages":"topic-policy",)"
    R"("replyPolicy":"automatic","lazyLoading":false,"contextMessages":20})";

// `settings` is pasted in as raw JSON text, so a case can pass an array or a bare string as well
// as an object. The `expected` half is valid here, so a refusal can only come from the `settings`
// half.
std::string save_settings_with(const std::string& settings) {
  return R"({"op":"save_settings","id":"agtc_x","expected":)" + kSettings + R"(,"settings":)" +
         settings + "}";
}

// Changes one member of the valid settings, or adds it when the name is new, as with `hidden`.
// `value` is itself parsed as JSON, so a string must bring its own quotes: `256` gives a number,
// while `"topic_policy"` has to be passed with its quotation marks.
std::string settings_with(const std::string& member, const std::string& value) {
  Json settings = Json::parse(kSettings);
  settings[member] = Json::parse(value);
  return settings.dump();
}

// `message` is the whole expected error text and not a fragment, so a change in wording, quoting
// or the order of alternatives fails the case.
struct RefusalCase {
  std::string request;
  std::string message;
};

// One test body serves all the refusal tables below. The first argument of each instantiation
// becomes a prefix of the test name, so it must be unique within this suite; the `Op` table runs
// as `Op/RequestRefusal.NamesTheFirstProblem/0` and onwards.
class RequestRefusal : public testing::TestWithParam<RefusalCase> {};

// Many cases contain several faults on purpose, and only the one found first may appear in the
// message. The request text is added to the failure output because the generated test name holds
// just an index.
TEST_P(RequestRefusal, NamesTheFirstProblem) {
  EXPECT_EQ(refusal(GetParam().request), GetParam().message) << GetParam().request;
}

// The outer value has to be an object. An array is refused here even though nested records, such
// as the settings of `save_settings`, also accept an array of their members in order.
INSTANTIATE_TEST_SUITE_P(
    NotAnObject, RequestRefusal,
    testing::Values(RefusalCase{"5", "invalid type: integer `5`, expected struct Request"},
                    RefusalCase{"[]", "invalid type: sequence, expected struct Request"},
                    RefusalCase{"null", "invalid type: null, expected struct Request"},
                    RefusalCase{R"("op")",
                                R"(invalid type: string "op", expected struct Request)"}));

// `revision` and `snapshot` belong to every request and are checked before `op` is looked at. With
// `op` set to `nope` and `revision` set to 5, the complaint is about the 5; with `op` set to 99
// and `snapshot` set to 0.5, it is about the 0.5. Null is refused for `snapshot`, whereas a null
// `revision` is accepted and counts as absent.
INSTANTIATE_TEST_SUITE_P(
    RevisionAndSnapshot, RequestRefusal,
    testing::Values(
        RefusalCase{R"({"op":"nope","revision":5})",
                    "invalid type: integer `5`, expected a string"},
        RefusalCase{R"({"op":"unread","snapshot":null})", "invalid type: null, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":"yes"})",
                    R"(invalid type: string "yes", expected a boolean)"},
        RefusalCase{R"({"op":"unread","snapshot":1})",
                    "invalid type: integer `1`, expected a boolean"},
        RefusalCase{R"({"op":"unread","revision":true})",
                    "invalid type: boolean `true`, expected a string"},
        RefusalCase{R"({"op":"unread","revision":{}})", "invalid type: map, expected a string"},
        // "revision" sorts before "snapshot", and both before anything of the operation.
        RefusalCase{R"({"snapshot":null,"revision":[1]})",
                    "invalid type: sequence, expected a string"},
        RefusalCase{R"({"op":99,"snapshot":0.5})",
                    "invalid type: floating point `0.5`, expected a boolean"},
        RefusalCase{R"({"id":5,"snapshot":null,"op":"preparations"})",
                    "invalid type: null, expected a boolean"}));

// `op` is either an exact name, with case and trailing spaces significant, or a number from 0 to
// 32. An integer that is too large is a wrong value: 33 and 18446744073709551615 both get the
// index message. A negative integer or a floating point number is a wrong type instead, so `1.0`
// does not select operation 1. Extra members are harmless at this stage, because `op` is settled
// before they are examined.
INSTANTIATE_TEST_SUITE_P(
    Op, RequestRefusal,
    testing::Values(
        RefusalCase{"{}", "missing field `op`"},
        RefusalCase{R"({"revision":"r","snapshot":true,"id":"x"})", "missing field `op`"},
        RefusalCase{R"({"op":"Session"})",
                    "unknown variant `Session`, expected one of " + kAllOperations},
        RefusalCase{R"({"op":""})", "unknown variant ``, expected one of " + kAllOperations},
        RefusalCase{R"({"op":"session "})",
                    "unknown variant `session `, expected one of " + kAllOperations},
        RefusalCase{R"({"op":33})",
                    "invalid value: integer `33`, expected variant index 0 <= i < 33"},
        RefusalCase{R"({"op":18446744073709551615})",
                    "invalid value: integer `18446744073709551615`, expected variant index 0 "
                    "<= i < 33"},
        RefusalCase{R"({"op":-1})", "invalid type: integer `-1`, expected variant identifier"},
        RefusalCase{R"({"op":1.0})",
                    "invalid type: floating point `1.0`, expected variant identifier"},
        RefusalCase{R"({"op":null})", "invalid type: null, expected variant identifier"},
        RefusalCase{R"({"op":false})",
                    "invalid type: boolean `false`, expected variant identifier"},
        RefusalCase{R"({"op":["session"]})", "invalid type: sequence, expected variant identifier"},
        RefusalCase{R"({"op":{"session":null}})", "invalid type: map, expected variant identifier"},
        // A bad "op" wins over members that sort before it.
        RefusalCase{R"({"id":5,"kind":7,"op":40})",
                    "invalid value: integer `40`, expected variant index 0 <= i < 33"},
        RefusalCase{R"({"extra":1,"op":"nope"})",
                    "unknown variant `nope`, expected one of " + kAllOperations}));

// These operations ignore members they do not know, so a misspelt one shows up only as a missing
// member: `start_dm` with `agent` reports that `agent_id` is missing. Members that are present are
// checked first, in byte order, so `send` with `text` 1 and `id` 2 complains about the 2. Absent
// members follow in an order of their own: an empty `history` reports `kind` before `id`, although
// `id` sorts first.
INSTANTIATE_TEST_SUITE_P(
    Members, RequestRefusal,
    testing::Values(
        RefusalCase{R"({"op":"history","id":"x"})", "missing field `kind`"},
        RefusalCase{R"({"op":"history"})", "missing field `kind`"},
        RefusalCase{R"({"op":"history","kind":"topic"})", "missing field `id`"},
        RefusalCase{R"({"op":"history","kind":"Topic","id":"x"})",
                    "unknown variant `Topic`, expected `topic` or `dm`"},
        RefusalCase{R"({"op":"send","kind":"dm","id":"x","text":"y","reply_to":7})",
                    "invalid type: integer `7`, expected a string"},
        RefusalCase{R"({"op":"send","kind":"dm","id":"x"})", "missing field `text`"},
        RefusalCase{R"({"op":"shell_ready","document":null})",
                    "invalid type: null, expected a string"},
        RefusalCase{R"({"op":"shell_ready"})", "missing field `document`"},
        RefusalCase{R"({"op":"preparations","id":["x"]})",
                    "invalid type: sequence, expected a string"},
        RefusalCase{R"({"op":"mentions","id":"x","query":{}})",
                    "invalid type: map, expected a string"},
        RefusalCase{R"({"op":"start_dm","agent":"agtc_x"})", "missing field `agent_id`"},
        RefusalCase{R"({"op":"hide_agent"})", "missing field `id`"},
        RefusalCase{R"({"op":32})", "missing field `id`"},
        // Extras are ignored by inline members, so "zzz" after "id" changes nothing.
        RefusalCase{R"({"op":"topics","id":5,"zzz":1})",
                    "invalid type: integer `5`, expected a string"},
        RefusalCase{R"({"op":"topics","aaa":1,"id":5})",
                    "invalid type: integer `5`, expected a string"},
        RefusalCase{R"({"op":"inbox","cursor":false})",
                    "invalid type: boolean `false`, expected a string"},
        // Wrong types are found in byte order of names, before any missing member.
        RefusalCase{R"({"op":"send","text":1,"id":2})",
                    "invalid type: integer `2`, expected a string"},
        RefusalCase{R"({"op":"send","text":1})", "invalid type: integer `1`, expected a string"},
        RefusalCase{R"({"op":"send","kind":5})",
                    "invalid type: integer `5`, expected string or map"}));

// `sequence` takes an unsigned 64-bit integer and nothing that merely equals one: `1.0`, `1e3` and
// the string `"1"` are all refused. The largest value is 18446744073709551615. One more no longer
// fits an integer, so the parser yields a floating point number, and the message shows
// `1.8446744073709552e19` with a type complaint. A value of -1 stays an integer and is therefore
// reported as an invalid value, unlike a negative `op`.
INSTANTIATE_TEST_SUITE_P(
    Sequence, RequestRefusal,
    testing::Values(RefusalCase{R"({"op":"read","id":"x","sequence":1.0})",
                                "invalid type: floating point `1.0`, expected u64"},
                    RefusalCase{R"({"op":"read","id":"x","sequence":-1})",
                                "invalid value: integer `-1`, expected u64"},
                    RefusalCase{
                        R"({"op":"read","id":"x","sequence":18446744073709551616})",
                        "invalid type: floating point `1.8446744073709552e19`, expected u64"},
                    RefusalCase{R"({"op":"read","id":"x","sequence":1e3})",
                                "invalid type: floating point `1000.0`, expected u64"},
                    RefusalCase{R"({"op":"read","id":"x","sequence":"1"})",
                                R"(invalid type: string "1", expected u64)"},
                    RefusalCase{R"({"op":"read","id":"x","sequence":null})",
                                "invalid type: null, expected u64"},
                    RefusalCase{R"({"op":"read","id":"x"})", "missing field `sequence`"}));

// A choice may be written as a string or as an object with exactly one key, whose value must be
// null or an empty object. So `{"thread":null}` passes, `{"thread":1}` fails for its content, and
// an object with no key or with two keys fails for its shape. Names match exactly, hence `Thread`
// is unknown. The wording depends on the number of alternatives: two are joined with `or`, while
// three or more follow `one of`.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, RequestRefusal,
    testing::Values(
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":{"thread":1}})",
                    "invalid type: integer `1`, expected unit"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":{"thread":[]}})",
                    "invalid type: sequence, expected unit"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":{"thread":{"a":null}}})",
                    "invalid type: map, expected unit"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":{}})",
                    "invalid value: map, expected map with a single key"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":{"posts":null,"thread":null}})",
                    "invalid value: map, expected map with a single key"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":{"Thread":null}})",
                    "unknown variant `Thread`, expected one of `posts`, `thread`, `unread`, "
                    "`unplaced`, `receipt`"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":"all"})",
                    "unknown variant `all`, expected one of `posts`, `thread`, `unread`, "
                    "`unplaced`, `receipt`"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":1})",
                    "invalid type: integer `1`, expected string or map"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":null})",
                    "invalid type: null, expected string or map"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":["thread"]})",
                    "invalid type: sequence, expected string or map"},
        RefusalCase{R"({"op":"publish_topic","id":"x","text":"t","key":"k","visibility":"secret"})",
                    "unknown variant `secret`, expected one of `public`, `private`, `unlisted`"},
        RefusalCase{R"({"op":"open_help","target":"settings"})",
                    "unknown variant `settings`, expected `contacts` or `agent_cli_setup`"},
        RefusalCase{R"({"op":"open_help","target":{"contacts":0}})",
                    "invalid type: integer `0`, expected unit"}));

// These operations refuse members they do not know, except `op`, `revision` and `snapshot`, which
// are shared by all requests. Unknown names and wrong types are found in a single pass in byte
// order. For `publish_topic` with `id` 5, an extra `aaa` is met before `id` and is reported, but
// an extra `zzz` comes after it, so the 5 is reported. Only when that pass finds nothing is a
// missing member named.
INSTANTIATE_TEST_SUITE_P(
    Records, RequestRefusal,
    testing::Values(
        RefusalCase{
            R"({"op":"topic_discussion","id":"x","view":"thread","snapshot":true,"extra":1})",
            "unknown field `extra`, expected " + kDiscussionMembers},
        RefusalCase{R"({"op":"topic_discussion","view":"thread"})", "missing field `id`"},
        RefusalCase{R"({"op":"topic_discussion","id":"x"})", "missing field `view`"},
        RefusalCase{R"({"op":"topic_discussion","id":"x","view":"thread","before":5})",
                    "invalid type: integer `5`, expected a string"},
        // The unknown member sorts before "id", so it is reported first.
        RefusalCase{R"({"op":"publish_topic","id":5,"aaa":1})",
                    "unknown field `aaa`, expected " + kPublishMembers},
        RefusalCase{R"({"op":"publish_topic","id":5,"zzz":1})",
                    "invalid type: integer `5`, expected a string"},
        RefusalCase{R"({"op":"publish_topic","text":5,"mmm":1})",
                    "unknown field `mmm`, expected " + kPublishMembers},
        // Unknown members are found before any missing one.
        RefusalCase{R"({"op":"publish_topic","zzz":1})",
                    "unknown field `zzz`, expected " + kPublishMembers},
        RefusalCase{R"({"op":"publish_topic","id":"x","text":"y","visibility":"public"})",
                    "missing field `key`"},
        RefusalCase{
            R"({"op":"publish_topic","id":"x","text":"y","visibility":"public","key":null})",
            "invalid type: null, expected a string"},
        RefusalCase{R"({"op":"open_help","target":"contacts","x":1})",
                    "unknown field `x`, expected `target`"},
        RefusalCase{R"({"op":"open_help"})", "missing field `target`"},
        RefusalCase{
            R"({"op":"workspace_access","id":"a","alias":"b","expected_revision":"1","mode":"read-only","note":""})",
            "unknown field `note`, expected one of `id`, `alias`, `expected_revision`, `mode`"},
        RefusalCase{
            R"({"op":"workspace_access","id":"a","alias":"b","expected_revision":7,"mode":"read-only"})",
            "invalid type: integer `7`, expected a string"},
        RefusalCase{R"({"op":"workspace_access","id":"a","alias":"b","mode":"read-only"})",
                    "missing field `expected_revision`"}));

// Records inside a request refuse unknown members too, even where the operation around them
// ignores extras. They may also be arrays with the members in declared order, and the two length
// faults read differently: one element for `ModelUpdate` says `with 2 elements`, while three say
// `2 elements in sequence`. Null is not the same as absent here: `model` and `manual` may both be
// null, but leaving out `manual` is an error. `contextMessages` must fit in 8 unsigned bits, so
// 256 and -1 are invalid values, and 2.5 is a wrong type.
INSTANTIATE_TEST_SUITE_P(
    NestedRecords, RequestRefusal,
    testing::Values(
        RefusalCase{R"({"op":"save_local_model","settings":{"model":null}})",
                    "missing field `manual`"},
        RefusalCase{R"({"op":"save_local_model","settings":{"model":null,"manual":null,"x":1}})",
                    "unknown field `x`, expected `model` or `manual`"},
        RefusalCase{R"({"op":"save_local_model","settings":"auto"})",
                    R"(invalid type: string "auto", expected struct ModelUpdate)"},
        RefusalCase{R"({"op":"save_local_model","settings":null})",
                    "invalid type: null, expected struct ModelUpdate"},
        RefusalCase{R"({"op":"save_local_model","settings":[null]})",
                    "invalid length 1, expected struct ModelUpdate with 2 elements"},
        RefusalCase{R"({"op":"save_local_model","settings":[null,null,null]})",
                    "invalid length 3, expected 2 elements in sequence"},
        RefusalCase{
            R"({"op":"save_local_model","settings":{"model":"m","manual":{"format":"openai"}}})",
            "missing field `base_url`"},
        RefusalCase{R"({"op":"save_local_model"})", "missing field `settings`"},
        RefusalCase{R"({"op":"list_local_models","connection":{"format":"gemini","base_url":"u"}})",
                    "unknown variant `gemini`, expected `openai` or `anthropic`"},
        RefusalCase{R"({"op":"list_local_models","connection":{"format":"OpenAI","base_url":"u"}})",
                    "unknown variant `OpenAI`, expected `openai` or `anthropic`"},
        RefusalCase{R"({"op":"list_local_models","connection":["openai","u"]})",
                    "invalid length 2, expected struct ManualProvider with 3 elements"},
        RefusalCase{
            R"({"op":"list_local_models","connection":{"format":"openai","base_url":"u","token":"k"}})",
            "unknown field `token`, expected one of `format`, `base_url`, `key`"},
        RefusalCase{
            R"({"op":"list_local_models","connection":{"format":"openai","base_url":"u","key":1}})",
            "invalid type: integer `1`, expected a string"},
        RefusalCase{R"({"op":"list_local_models","connection":5})",
                    "invalid type: integer `5`, expected struct ManualProvider"},
        RefusalCase{save_settings_with(R"({"name":"a"})"), "missing field `introduction`"},
        RefusalCase{
            save_settings_with(
                R"({"name":"a","introduction":"","newMessages":"direct-only","replyPolicy":"disabled","contextMessages":1})"),
            "missing field `lazyLoading`"},
        RefusalCase{save_settings_with(settings_with("hidden", "true")),
                    "unknown field `hidden`, expected one of `name`, `introduction`, "
                    "`newMessages`, `replyPolicy`, `lazyLoading`, `contextMessages`"},
        RefusalCase{save_settings_with(settings_with("contextMessages", "256")),
                    "invalid value: integer `256`, expected u8"},
        RefusalCase{save_settings_with(settings_with("contextMessages", "-1")),
                    "invalid value: integer `-1`, expected u8"},
        RefusalCase{save_settings_with(settings_with("contextMessages", "2.5")),
                    "invalid type: floating point `2.5`, expected u8"},
        RefusalCase{save_settings_with(settings_with("newMessages", R"("topic_policy")")),
                    "unknown variant `topic_policy`, expected `topic-policy` or `direct-only`"},
        RefusalCase{save_settings_with(settings_with("replyPolicy", R"("Automatic")")),
                    "unknown variant `Automatic`, expected `automatic` or `disabled`"},
        RefusalCase{save_settings_with(settings_with("lazyLoading", "null")),
                    "invalid type: null, expected a boolean"},
        RefusalCase{save_settings_with(R"(["a","",  "direct-only","disabled",true])"),
                    "invalid length 5, expected struct AgentSettings with 6 elements"},
        RefusalCase{save_settings_with(R"(["a","","direct-only","disabled",true,1,2])"),
                    "invalid length 7, expected 6 elements in sequence"},
        RefusalCase{save_settings_with(R"("a")"),
                    R"(invalid type: string "a", expected struct AgentSettings)"},
        // "expected" sorts before "settings": its fault is reported first.
        RefusalCase{R"({"op":"save_settings","id":"a","settings":5,"expected":6})",
                    "invalid type: integer `6`, expected struct AgentSettings"}));

INSTANTIATE_TEST_SUITE_P(
    ValueDescriptions, RequestRefusal,
    testing::Values(
        RefusalCase{R"({"op":"unread","snapshot":"a\"b\\c\n\t\r\u0000"})",
                    R"(invalid type: string "a\"b\\c\n\t\r\0", expected a boolean)"},
        RefusalCase{R"({"op":"unread","snapshot":"\u0085\u007f\u200b\u00a0 é中"})",
                    R"(invalid type: string "\u{85}\u{7f}\u{200b}\u{a0} é中", expected a boolean)"},
        RefusalCase{R"({"op":"unread","snapshot":-9223372036854775808})",
                    "invalid type: integer `-9223372036854775808`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":1e300})",
                    "invalid type: floating point `1e300`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":0.001})",
                    "invalid type: floating point `0.001`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":-1.5e-7})",
                    "invalid type: floating point `-1.5e-7`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":123456789012345678})",
                    "invalid type: integer `123456789012345678`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":1234567890123456.0})",
                    "invalid type: floating point `1234567890123456.0`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":12345678901234567.0})",
                    "invalid type: floating point `1.2345678901234568e16`, expected a boolean"},
        RefusalCase{R"({"op":"unread","snapshot":-0.0})",
                    "invalid type: floating point `-0.0`, expected a boolean"}));

// `expected` is a complete `Request`, so a case also fixes the members that its text leaves out:
// they have to come back with the defaults that the helpers below leave in place.
struct DecodeCase {
  std::string request;
  Request expected;
};

class RequestDecode : public testing::TestWithParam<DecodeCase> {};

// The assertion has to come first, because the value may be read only after decoding succeeded;
// otherwise the test stops with the error text. The comparison is passed on as a plain boolean, so
// a mismatch prints the request and not the two values.
TEST_P(RequestDecode, YieldsTheTypedRequest) {
  const auto decoded = decode(GetParam().request);
  ASSERT_TRUE(decoded) << GetParam().request << ": " << decoded.error().text();
  EXPECT_TRUE(*decoded == GetParam().expected) << GetParam().request;
}

// The default arguments are what a request without `revision` and `snapshot` decodes to. An empty
// revision is a different value from an absent one, which is why one case passes `""` explicitly.
Request request(Operation operation, std::optional<std::string> revision = std::nullopt,
                bool snapshot = false) {
  return Request{std::move(revision), snapshot, std::move(operation)};
}

// Leaves `reply_to`, `mention`, `recipient` and `key` unset. The case with `"reply_to":null`
// expects this same value, which shows that null and absent are equal for an optional member.
Send send_op(Kind kind, std::string id, std::string text) {
  Send op;
  op.kind = kind;
  op.id = std::move(id);
  op.text = std::move(text);
  return op;
}

// `message_id`, `before` and `after` stay unset, so this suits only requests that omit them or
// give them as null.
TopicDiscussionRequest discussion(std::string id, DiscussionView view,
                                  std::optional<std::string> key = std::nullopt) {
  TopicDiscussionRequest op;
  op.id = std::move(id);
  op.view = view;
  op.key = std::move(key);
  return op;
}

// `key` stays unset, which matches a null key. An empty key is a value of its own, and the case
// for it therefore builds the `ManualProvider` directly.
ManualProvider provider(ProviderFormat format, std::string base_url) {
  ManualProvider out;
  out.format = format;
  out.base_url = std::move(base_url);
  return out;
}

// The typed counterpart of `kSettings`. The values are positional and must follow the declared
// order of the members, the same order that the array form of the settings uses.
const AgentSettings kAda{"Ada", "Helps.", NewMessages::topic_policy, ReplyPolicy::automatic,
                         false, 20};

// Covers the different spellings that must lead to equal requests. The name `session` and the
// number 0 agree, and `"kind":{"dm":null}` gives the same kind as `"dm"` would. Limits are
// accepted at both ends: `sequence` at 0 and at 18446744073709551615, and `contextMessages` at
// 255. Member names are case-sensitive, so `ID` in a `topics` request is just an ignored extra and
// its 5 is not examined. Empty strings pass as ids, addresses and keys, and the `mode` of
// `workspace_access` is taken as it is, here `x`.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestDecode,
    testing::Values(
        DecodeCase{R"({"op":"session"})", request(Session{})},
        DecodeCase{R"({"op":"session","revision":null,"snapshot":false,"extra":1})",
                   request(Session{})},
        DecodeCase{R"({"op":"session","revision":"","snapshot":true})",
                   request(Session{}, "", true)},
        DecodeCase{R"({"op":0})", request(Session{})},
        DecodeCase{R"({"op":32,"id":"agtc_x"})", request(RemoveAgent{"agtc_x"})},
        DecodeCase{R"({"op":21,"kind":"dm","id":"x","text":"y"})",
                   request(send_op(Kind::dm, "x", "y"))},
        DecodeCase{R"({"op":"send","kind":"dm","id":"x","text":"y","reply_to":null})",
                   request(send_op(Kind::dm, "x", "y"))},
        DecodeCase{R"({"op":"history","kind":{"dm":null},"id":"x","extra":[1]})",
                   request(History{Kind::dm, "x"})},
        DecodeCase{R"({"op":"history","kind":{"topic":{}},"id":""})",
                   request(History{Kind::topic, ""})},
        DecodeCase{R"({"op":"topics","id":null})", request(Topics{})},
        DecodeCase{R"({"op":"topics","ID":5})", request(Topics{})},
        DecodeCase{R"({"op":"inbox","cursor":"c2"})", request(Inbox{"c2"})},
        DecodeCase{R"({"op":"read","id":"x","sequence":0})", request(Read{"x", 0})},
        DecodeCase{R"({"op":"read","id":"x","sequence":18446744073709551615})",
                   request(Read{"x", 18446744073709551615u})},
        DecodeCase{R"({"op":"topic_discussion","id":"x","view":"thread","snapshot":true})",
                   request(discussion("x", DiscussionView::thread), std::nullopt, true)},
        DecodeCase{R"({"op":"topic_discussion","id":"x","view":{"thread":null}})",
                   request(discussion("x", DiscussionView::thread))},
        DecodeCase{R"({"op":"topic_discussion","id":"x","view":{"thread":{}}})",
                   request(discussion("x", DiscussionView::thread))},
        DecodeCase{R"({"op":"topic_discussion","id":"x","view":"receipt","key":"k","before":null})",
                   request(discussion("x", DiscussionView::receipt, "k"))},
        DecodeCase{
            R"({"op":"publish_topic","id":"t","text":"hi","visibility":{"unlisted":null},"key":"k","revision":"r"})",
            request(PublishTopicRequest{"t", "hi", TopicVisibility::unlisted, std::nullopt,
                                        std::nullopt, std::nullopt, "k"},
                    "r")},
        DecodeCase{R"({"op":"open_help","target":"contacts","revision":null})",
                   request(HelpRequest{HelpTarget::contacts})},
        DecodeCase{R"({"op":4,"target":{"agent_cli_setup":null},"snapshot":true})",
                   request(HelpRequest{HelpTarget::agent_cli_setup}, std::nullopt, true)},
        DecodeCase{
            R"({"op":"workspace_access","id":"a","alias":"b","expected_revision":"1","mode":"x","revision":"r","snapshot":false})",
            request(WorkspaceChange{"a", "b", "1", "x"}, "r")},
        DecodeCase{R"({"op":"save_local_model","settings":{"model":null,"manual":null}})",
                   request(SaveLocalModel{ModelUpdate{}})},
        DecodeCase{
            R"({"op":"save_local_model","settings":["m",["anthropic","u",null]]})",
            request(SaveLocalModel{ModelUpdate{"m", provider(ProviderFormat::anthropic, "u")}})},
        DecodeCase{
            R"({"op":"list_local_models","connection":{"format":{"openai":{}},"base_url":"u","key":null}})",
            request(ListLocalModels{provider(ProviderFormat::openai, "u")})},
        DecodeCase{
            R"({"op":"list_local_models","connection":{"format":"openai","base_url":"","key":""}})",
            request(ListLocalModels{ManualProvider{ProviderFormat::openai, "", ""}})},
        DecodeCase{
            R"({"op":"save_settings","id":"a","settings":["Ada","Helps.","topic-policy","automatic",false,20],"expected":)" +
                kSettings + "}",
            request(SaveSettings{"a", kAda, kAda})},
        DecodeCase{R"({"op":"save_settings","id":"a","settings":)" +
                       settings_with("contextMessages", "255") + R"(,"expected":)" + kSettings +
                       "}",
                   request(SaveSettings{"a",
                                        AgentSettings{"Ada", "Helps.", NewMessages::topic_policy,
                                                      ReplyPolicy::automatic, false, 255},
                                        kAda})}));

// The JSON text names members twice; the last value counts, also where an earlier one
// would have been refused.
INSTANTIATE_TEST_SUITE_P(
    RepeatedMembers, RequestDecode,
    testing::Values(
        DecodeCase{R"({"op":"session","op":"unread","snapshot":true,"snapshot":false})",
                   request(Unread{})},
        DecodeCase{R"({"op":"read","id":"a","sequence":-1,"sequence":5})", request(Read{"a", 5})},
        DecodeCase{R"({"revision":5,"op":"sync","revision":"r2"})", request(Sync{}, "r2")},
        DecodeCase{R"({"op":"open_help","target":"settings","target":"contacts"})",
                   request(HelpRequest{HelpTarget::contacts})}));

// The message is not the only result: callers can tell the cases apart by `situation` and read the
// details from separate fields. `name` holds the bare member name without the backquotes that the
// text puts around it, and `alternatives` holds the accepted names in the same bare form.
TEST(RequestDecodeError, IsStructured) {
  const auto missing = decode(R"({"op":"history","id":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().situation, DecodeError::Situation::missing_field);
  EXPECT_EQ(missing.error().name, "kind");

  const auto unknown = decode(R"({"op":"open_help","target":"contacts","x":1})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().situation, DecodeError::Situation::unknown_field);
  EXPECT_EQ(unknown.error().name, "x");
  EXPECT_EQ(unknown.error().alternatives, std::vector<std::string>{"target"});

  // `unexpected` carries only the description of the refused value, ``integer `33` ``, without the
  // part about what was expected.
  const auto index = decode(R"({"op":33})");
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().situation, DecodeError::Situation::invalid_value);
  EXPECT_EQ(index.error().unexpected, "integer `33`");
}

// Sends nothing but `op`, so only operations without required members decode. The others must fail
// in the same way for both spellings: number 0 and `session` both succeed, while number 1 and
// `shell_ready` both report the missing `document`.
TEST(RequestOperations, NumberAndNameSelectTheSameOperation) {
  for (std::size_t i = 0; i < kOperationNames.size(); ++i) {
    const auto by_number = Request::deserialize(Json{{"op", i}});
    const auto by_name = Request::deserialize(Json{{"op", kOperationNames[i]}});
    // An assertion and not an expectation, because both branches below rely on the two results
    // having the same outcome: the second one reads the error of each.
    ASSERT_EQ(by_number.ok(), by_name.ok()) << kOperationNames[i];
    if (by_number) {
      // Ties the order of the alternatives in the `Operation` variant to the order of
      // `kOperationNames`. If one were reordered without the other, a number would select an
      // operation of a different name.
      EXPECT_EQ(by_number->operation.index(), i);
      EXPECT_EQ(operation_name(by_number->operation), kOperationNames[i]);
    } else {
      EXPECT_EQ(by_number.error(), by_name.error()) << kOperationNames[i];
    }
  }
}

// The page's own example requests: each must decode to the members it means, so that a
// misspelt optional member (silently ignored by the reader) cannot pass unnoticed.
std::string_view kind_name(Kind kind) {
  return kind == Kind::topic ? "topic" : "dm";
}

std::string_view view_name(DiscussionView view) {
  // Indexed by the enumerator's value, so the names must be in the order in which `DiscussionView`
  // declares its enumerators, starting at 0. A new enumerator needs an entry here, or the lookup
  // reads past the end of the array.
  constexpr std::string_view names[] = {"posts", "thread", "unread", "unplaced", "receipt"};
  return names[static_cast<std::size_t>(view)];
}

std::string_view visibility_name(TopicVisibility visibility) {
  // Depends on the enumerator order in the same way as the table in `view_name`.
  constexpr std::string_view names[] = {"public", "private", "unlisted"};
  return names[static_cast<std::size_t>(visibility)];
}

// Keeps an unset member visible in the description in place of dropping it, so the fixtures must
// spell it out. An empty string remains a string and is not confused with an unset member.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

Json provider_json(const ManualProvider& provider) {
  return {{"format", json_name(provider.format)},
          {"base_url", provider.base_url},
          {"key", optional_json(provider.key)}};
}

// Visitor that lists the members of the operation held by the variant. The exact overloads win
// over the template at the end, which catches every other type. An operation with members
// therefore needs its own overload: without one it still compiles, but its description leaves
// those members out.
struct MembersOf {
  Json operator()(const ShellReady& op) const { return {{"document", op.document}}; }
  Json operator()(const HelpRequest& op) const { return {{"target", json_name(op.target)}}; }
  Json operator()(const Topics& op) const { return {{"id", optional_json(op.id)}}; }
  Json operator()(const Inbox& op) const { return {{"cursor", optional_json(op.cursor)}}; }
  Json operator()(const Preparations& op) const { return {{"id", op.id}}; }
  Json operator()(const History& op) const { return {{"kind", kind_name(op.kind)}, {"id", op.id}}; }
  Json operator()(const TopicDiscussionRequest& op) const {
    return {{"id", op.id},
            {"view", view_name(op.view)},
            {"message_id", optional_json(op.message_id)},
            {"before", optional_json(op.before)},
            {"after", optional_json(op.after)},
            {"key", optional_json(op.key)}};
  }
  Json operator()(const PublishTopicRequest& op) const {
    return {{"id", op.id},
            {"text", op.text},
            {"visibility", visibility_name(op.visibility)},
            {"root_id", optional_json(op.root_id)},
            {"reply_to", optional_json(op.reply_to)},
            {"mention", optional_json(op.mention)},
            {"key", op.key}};
  }
  Json operator()(const Mentions& op) const { return {{"id", op.id}, {"query", op.query}}; }
  Json operator()(const Send& op) const {
    return {{"kind", kind_name(op.kind)},
            {"id", op.id},
            {"text", op.text},
            {"reply_to", optional_json(op.reply_to)},
            {"mention", optional_json(op.mention)},
            {"recipient", optional_json(op.recipient)},
            {"key", optional_json(op.key)}};
  }
  Json operator()(const StartDm& op) const { return {{"agent_id", op.agent_id}}; }
  Json operator()(const Read& op) const { return {{"id", op.id}, {"sequence", op.sequence}}; }
  Json operator()(const SaveLocalModel& op) const {
    return {{"settings",
             {{"model", optional_json(op.settings.model)},
              {"manual", op.settings.manual ? provider_json(*op.settings.manual) : Json()}}}};
  }
  Json operator()(const ListLocalModels& op) const {
    return {{"connection", provider_json(op.connection)}};
  }
  Json operator()(const WorkspaceChange& op) const {
    return {{"id", op.id},
            {"alias", op.alias},
            {"expected_revision", op.expected_revision},
            {"mode", op.mode}};
  }
  Json operator()(const SaveSettings& op) const {
    return {{"id", op.id},
            {"settings", op.settings.serialize()},
            {"expected", op.expected.serialize()}};
  }
  Json operator()(const HideAgent& op) const { return {{"id", op.id}}; }
  Json operator()(const RemoveAgent& op) const { return {{"id", op.id}}; }
  // Operations without members.
  template <class Unit>
  Json operator()(const Unit&) const {
    // An empty object, so that `describe` can add the common members to it just as it does for
    // operations that have their own.
    return Json::object();
  }
};

Json members_of(const Operation& operation) {
  return std::visit(MembersOf{}, operation);
}

// Puts the operation's members and the three common ones side by side in one object, as in a
// request. The common ones are assigned last and would replace members of the same name, but none
// of the overloads in `MembersOf` uses `op`, `revision` or `snapshot`.
Json describe(const Request& request) {
  Json out = members_of(request.operation);
  out["op"] = operation_name(request.operation);
  out["revision"] = optional_json(request.revision);
  out["snapshot"] = request.snapshot;
  return out;
}

// Each fixture has a `name` for failure output, a `request` to decode and an `expect` to compare
// with the description. `expect` must be complete, including null for unset members and false for
// an absent `snapshot`. If a request misspells an optional member of an operation that ignores
// extras, decoding succeeds, but the description shows null where `expect` has the value, and the
// test fails.
TEST(RequestFixtures, PageRequestsDecodeToTheirIntendedMembers) {
  // `TOLVI_FIXTURE_DIR` has to be defined by the build as a string literal, because it is joined
  // to the file name by literal concatenation.
  std::ifstream file(TOLVI_FIXTURE_DIR "/requests.json");
  ASSERT_TRUE(file) << "requests.json";
  std::stringstream text;
  text << file.rdbuf();
  const Json fixtures = Json::parse(text.str());
  ASSERT_TRUE(fixtures.is_array());

  std::set<std::string> covered;
  for (const Json& fixture : fixtures) {
    const std::string name = fixture.at("name").get<std::string>();
    const auto decoded = Request::deserialize(fixture.at("request"));
    // Stops the whole test at the first request that does not decode, since there is nothing to
    // describe. A wrong description, in contrast, is recorded and the loop goes on to the next
    // fixture.
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().text();
    EXPECT_EQ(describe(*decoded), fixture.at("expect")) << name;
    // Records the operation that was actually decoded, not the text of `op`, so an example that
    // selects its operation by number counts too.
    covered.insert(std::string(operation_name(decoded->operation)));
  }
  // Requires at least one example for each operation, so a new name in `kOperationNames` fails
  // here until the fixtures include it. An empty fixture array fails in the same way, with one
  // message per operation.
  for (const std::string_view op : kOperationNames) {
    EXPECT_TRUE(covered.count(std::string(op))) << "no example request for " << op;
  }
}

}  // namespace
}  // namespace tolvi::bridge
