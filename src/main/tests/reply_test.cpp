// The envelope of a native call's answer, built from a kept reply or moved out of one.

#include <gtest/gtest.h>

#include "platform/shell.hpp"

namespace tolvi::platform {
namespace {

using orvak::Json;

TEST(ReplyEnvelope, BothFormsGiveTheSameEnvelope) {
  const Json big = Json::array({Json{{"id", "r1"}, {"title", std::string(4096, 'x')}},
                                Json{{"id", "r2"}, {"unread", true}}});
  struct Case {
    const char* name;
    Reply reply;
    Json expected;
  };
  Case cases[] = {
      {"ok", Reply::ok(big), Json{{"ok", big}}},
      {"ok null", Reply::ok(nullptr), Json{{"ok", nullptr}}},
      {"error", Reply::error(Json{{"status", 401}, {"code", "session_changed"}}),
       Json{{"error", {{"status", 401}, {"code", "session_changed"}}}}},
      {"rejected", Reply::rejected("no command handler"), Json{{"rejected", "no command handler"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply& kept = c.reply;
    EXPECT_EQ(kept.envelope(), c.expected);
    // Building from a kept reply leaves it whole, so it can be built again.
    EXPECT_EQ(kept.envelope(), c.expected);
    EXPECT_EQ(std::move(c.reply).envelope(), c.expected);
  }
}

}  // namespace
}  // namespace tolvi::platform
