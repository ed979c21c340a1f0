// The agents on this computer: settings with an expected value, hiding, revoking and
// removing, and workspace access with an expected revision.

#include <gtest/gtest.h>

#include "clock.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// Runs the daemon against a seeded database and drives its agent routes over HTTP, as one human
// caller holding one token. Three agents cover the cases: one managed with stored settings and a
// fully capable workspace, one managed with a read-only capability and a revision at its ceiling,
// and one not managed here. The tests send a change and then read the state back through the
// inspector or the connections list, so a refused call is also checked for leaving the state
// alone. Writes carry the value or revision the caller believes is current, and a mismatch is
// answered with 409.
Json settings(const std::string& name, int context = 20) {
  return Json{{"name", name},
              {"introduction", "Helps with the build."},
              {"newMessages", "topic-policy"},
              {"replyPolicy", "automatic"},
              {"lazyLoading", false},
              {"contextMessages", context}};
}

// GoogleTest builds a new fixture for each test, so a test may revoke, remove or bump revisions
// without disturbing the others.
class RuntimeAgents : public ::testing::Test {
 protected:
  // The seeder hands back generated ids, which are kept in members because the tests need them for
  // routes and for keys in the answers. The database is filled before the daemon starts.
  void SetUp() override {
    runtime_ = std::make_unique<RuntimeProcess>();
    seed_database(runtime_->database(), [this](Seeder& seed) {
      laptop_ = seed.device("Laptop", "online");
      AgentSeed helper;
      helper.name = "Helper";
      helper.device_id = laptop_;
      helper.managed = true;
      helper.settings = settings("Helper");
      helper_ = seed.agent(helper);
      // The workspace values in order are alias, path, mode, access, harness, capability,
      // available and revision, as the inspector test reads them back. The starting revision of 7
      // is the one the access tests must name first.
      seed.agent_workspace(helper_, laptop_,
                           WorkspaceSeed{"proj", "/home/me/proj", "project", "read-only", "brenlo",
                                         "full", true, 7});
      AgentSeed reader;
      reader.name = "Reader";
      reader.device_id = laptop_;
      reader.managed = true;
      reader_ = seed.agent(reader);
      // The revision is 2^64 - 1, the largest unsigned 64-bit value, so a successful change would
      // have no next number to move to.
      seed.agent_workspace(reader_, laptop_,
                           WorkspaceSeed{"notes", "/home/me/notes", "standalone", "read-only",
                                         "codex", "read", true, 18446744073709551615ull});
      // Neither managed nor given a workspace, so this agent shows up in the connections list but
      // not in the inspector's settings, and changes to it are refused with 403.
      AgentSeed remote;
      remote.name = "Remote";
      remote_ = seed.agent(remote);
    });
    token_ = seed_token(runtime_->database(), 3600);
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
  }

  HttpResponse send(const std::string& method, const std::string& target,
                    const std::optional<Json>& body = std::nullopt) {
    return call(runtime_->socket_path(), method, target, body, token_);
  }
  Json inspector() { return send("GET", "/local/v1/agents/inspector").json(); }
  // The revision is taken as Json so that a number as large as 2^64 - 1 reaches the body
  // unchanged. Cases with a malformed body are built by hand in the test instead.
  HttpResponse access(const std::string& agent, const std::string& alias, const Json& revision,
                      const std::string& mode) {
    return send("POST", "/local/v1/managed-agents/access",
                Json{{"mode", mode},
                     {"options",
                      {{"id", alias}, {"connectionId", agent}, {"expectedRevision", revision}}}});
  }
  // Looks at one page of up to 100 connections, which is ample for the three seeded agents. A null
  // result means the agent is not listed, and the removal test relies on that.
  Json agent_record(const std::string& id) {
    Json page = send("GET", "/v1/agent/connections?limit=100").json();
    for (const auto& item : page["items"]) {
      if (item["id"] == id) return item;
    }
    return nullptr;
  }

  std::unique_ptr<RuntimeProcess> runtime_;
  std::string token_, laptop_, helper_, reader_, remote_;
};

TEST_F(RuntimeAgents, InspectorListsSettingsHiddenAgentsAndWorkspaces) {
  Json bundle = inspector();
  EXPECT_EQ(bundle["settings"][helper_], settings("Helper"));
  // This agent was seeded without settings of its own, yet the inspector must still have an entry
  // for it.
  EXPECT_TRUE(bundle["settings"].contains(reader_));
  EXPECT_FALSE(bundle["settings"].contains(remote_)) << "not run on this computer";
  EXPECT_EQ(bundle["hidden"], Json::array());
  // The revision is reported as text ("7") although the access route takes it as a number. Text
  // keeps every digit of the Reader's 18446744073709551615, which a double could not hold exactly.
  EXPECT_EQ(bundle["workspaces"][helper_], (Json{{"alias", "proj"},
                                                 {"deviceId", laptop_},
                                                 {"path", "/home/me/proj"},
                                                 {"mode", "project"},
                                                 {"access", "read-only"},
                                                 {"harness", "brenlo"},
                                                 {"revision", "7"},
                                                 {"available", true},
                                                 {"capability", "full"}}));
  EXPECT_EQ(bundle["workspaces"][reader_]["revision"], "18446744073709551615");
  // The plain agents route must agree with the inspector on settings but carry no workspaces.
  Json older = send("GET", "/local/v1/agents").json();
  EXPECT_EQ(older["settings"], bundle["settings"]);
  EXPECT_FALSE(older.contains("workspaces"));
}

TEST_F(RuntimeAgents, SettingsChangeOnlyFromTheExpectedValue) {
  std::string target = "/local/v1/agents/" + helper_;
  Json changed = settings("Helper Two", 40);
  Json body = changed;
  // The body holds the new settings side by side with the complete old ones under "expected". The
  // answer and the stored value are the new settings alone, without that key.
  body["expected"] = settings("Helper");
  auto saved = send("PUT", target, body);
  ASSERT_EQ(saved.status, 200) << saved.error_code();
  EXPECT_EQ(saved.json(), changed);
  EXPECT_EQ(inspector()["settings"][helper_], changed);
  EXPECT_EQ(agent_record(helper_)["name"], "Helper Two");

  // Repeating the identical body fails because its expected value still says "Helper" with 20
  // messages, while "Helper Two" with 40 is now stored.
  auto stale = send("PUT", target, body);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error_code(), "settings_changed");
  EXPECT_EQ(inspector()["settings"][helper_], changed);

  // Each refused body asks for a change from the stored value, so only its own fault
  // can refuse it.
  auto with_expected = [&](Json body) {
    body["expected"] = changed;
    return body;
  };
  Json too_many = with_expected(changed);
  too_many["contextMessages"] = 51;
  Json blank = with_expected(changed);
  blank["name"] = "   ";
  Json extra = with_expected(changed);
  extra["colour"] = "blue";
  // The expected value holds a name but none of the other five settings, so it is refused as
  // malformed with 400, not compared and answered with 409.
  Json bad_expected = changed;
  bad_expected["expected"] = Json{{"name", "Helper Two"}};
  // The last entry, the bare new settings, has no "expected" at all; leaving it out is an error,
  // not a way to write unconditionally.
  for (const Json& body : {too_many, blank, extra, bad_expected, changed}) {
    EXPECT_EQ(send("PUT", target, body).status, 400) << body.dump();
  }
  // The same well-formed body goes to an agent that exists but is not managed here (403) and to an
  // id that does not exist (404), so the two answers differ by the target alone.
  Json unmanaged = changed;
  unmanaged["expected"] = settings("Remote");
  auto not_here = send("PUT", "/local/v1/agents/" + remote_, unmanaged);
  EXPECT_EQ(not_here.status, 403);
  EXPECT_EQ(not_here.error_code(), "agent_not_managed");
  EXPECT_EQ(send("PUT", "/local/v1/agents/agtc_00000000000000000000000000000000", unmanaged).status,
            404);
  EXPECT_EQ(inspector()["settings"][helper_], changed);
}

TEST_F(RuntimeAgents, RevokeThenHideThenRemove) {
  std::string target = "/local/v1/agents/" + helper_;
  // Hiding is allowed only after revoking, and an attempt before that gives 409.
  auto early_hide = send("POST", target + "/hide");
  EXPECT_EQ(early_hide.status, 409);
  EXPECT_EQ(early_hide.error_code(), "agent_not_revoked");

  // DELETE has two steps. On a live agent it revokes and keeps the record, now with a revocation
  // time; on the revoked and hidden agent further down it removes the record, and once more after
  // that it finds nothing and answers 404.
  auto revoked = send("DELETE", target);
  EXPECT_EQ(revoked.status, 204);
  EXPECT_EQ(revoked.header("x-orvak-actor"), "human");
  Json record = agent_record(helper_);
  ASSERT_TRUE(record.is_object());
  EXPECT_TRUE(record["revoked_at"].is_string());
  EXPECT_FALSE(inspector()["workspaces"].contains(helper_)) << "no access for a revoked agent";
  // Revision 7 is still the seeded one, so the refusal comes from the revocation and not from a
  // stale revision.
  EXPECT_EQ(access(helper_, "proj", 7, "workspace-read").error_code(), "agent_revoked");

  EXPECT_EQ(send("POST", target + "/hide").status, 204);
  EXPECT_EQ(agent_record(helper_)["hidden"], true);
  EXPECT_EQ(inspector()["hidden"], Json::array({helper_}));

  EXPECT_EQ(send("DELETE", target).status, 204);
  EXPECT_TRUE(agent_record(helper_).is_null());
  EXPECT_FALSE(inspector()["settings"].contains(helper_));
  EXPECT_EQ(send("DELETE", target).status, 404);
}

TEST_F(RuntimeAgents, WorkspaceAccessChangesFromTheExpectedRevisionByOne) {
  // Each accepted change adds one to the revision: 7 becomes 8 here, and the withdrawal below
  // takes 8 to 9.
  auto granted = access(helper_, "proj", 7, "workspace-full");
  ASSERT_EQ(granted.status, 200) << granted.error_code();
  EXPECT_EQ(granted.json(), (Json{{"id", "proj"}, {"workspace_access", "workspace-full"}}));
  Json workspace = inspector()["workspaces"][helper_];
  EXPECT_EQ(workspace["access"], "workspace-full");
  EXPECT_EQ(workspace["revision"], "8");

  auto stale = access(helper_, "proj", 7, "workspace-read");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error_code(), "workspace_changed");
  EXPECT_EQ(inspector()["workspaces"][helper_]["revision"], "8");

  auto withdrawn = access(helper_, "proj", 8, "read-only");
  EXPECT_EQ(withdrawn.status, 200);
  EXPECT_EQ(inspector()["workspaces"][helper_]["revision"], "9");

  // A codex workspace with read capability can be read, never written.
  EXPECT_EQ(access(reader_, "notes", 18446744073709551615ull, "workspace-full").status, 422);
  // The expected revision matches what is stored and the mode is within the capability, yet the
  // change is refused, because adding one to 2^64 - 1 would wrap to 0.
  EXPECT_EQ(access(reader_, "notes", 18446744073709551615ull, "workspace-read").error_code(),
            "workspace_changed")
      << "the revision cannot rise any further";

  struct Case {
    const char* name;
    Json body;
    int status;
  };
  // The rows name revision 9, the current one after the two changes above, so the fault in the
  // title is what gets each refused. "Proj" breaks the alias format and gives 400, while "other"
  // is well formed but unknown and gives 404.
  const Case refused[] = {
      {"revision as text",
       Json{{"mode", "read-only"},
            {"options", {{"id", "proj"}, {"connectionId", helper_}, {"expectedRevision", "9"}}}},
       400},
      {"unknown mode",
       Json{{"mode", "everything"},
            {"options", {{"id", "proj"}, {"connectionId", helper_}, {"expectedRevision", 9}}}},
       400},
      {"bad alias",
       Json{{"mode", "read-only"},
            {"options", {{"id", "Proj"}, {"connectionId", helper_}, {"expectedRevision", 9}}}},
       400},
      {"unknown alias",
       Json{{"mode", "read-only"},
            {"options", {{"id", "other"}, {"connectionId", helper_}, {"expectedRevision", 9}}}},
       404},
      {"not on this computer",
       Json{{"mode", "read-only"},
            {"options", {{"id", "proj"}, {"connectionId", remote_}, {"expectedRevision", 9}}}},
       403},
      {"no options", Json{{"mode", "read-only"}}, 400},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send("POST", "/local/v1/managed-agents/access", c.body).status, c.status);
  }
  // Most rows ask for read-only, which is already the stored access, so the access field would not
  // reveal a change that slipped through; the unmoved revision does.
  EXPECT_EQ(inspector()["workspaces"][helper_]["revision"], "9");
}

}  // namespace
}  // namespace orvak::runtime::test
