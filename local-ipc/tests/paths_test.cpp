#include "orvak/paths.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../fuzz/api_base_properties.hpp"
#include "orvak/url.hpp"
#include "scratch_dir.hpp"

namespace {

using orvak::Environment;
using orvak::IoKind;
using orvak_test::mode_of;
using orvak_test::ScratchDir;
using orvak_test::write_file;
namespace fs = std::filesystem;

// ---- API base ----

struct BaseCase {
  const char* configured;
  const char* canonical;
};

TEST(ApiBase, CanonicalForms) {
  const BaseCase cases[] = {
      {"HTTPS://API:443/v1/", "https://api"},
      {"https://api:443", "https://api"},
      {"https://api:", "https://api"},
      {"https://api:8443/base/", "https://api:8443/base"},
      {"https://api/v1/v1", "https://api/v1"},
      {"https://api/V1", "https://api/V1"},
      {"https://API%2Dhost", "https://api-host"},
      {"https://api/caf%c3%a9", "https://api/caf%C3%A9"},
      {"https://api/%7Euser", "https://api/~user"},
      {"https://B\xC3\x9C"
       "CHER",
       "https://b%C3%BCcher"},
      {"http://localhost:80/", "http://localhost"},
      {"http://127.0.0.2:8080", "http://127.0.0.2:8080"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      // Only the scheme's own default port goes.
      {"https://api:80", "https://api:80"},
      {"http://localhost:443", "http://localhost:443"},
      // Loopback as the WHATWG parser sees it, where RFC 3986 parsers see a name.
      {"http://127.1", "http://127.1"},
      {"http://2130706433:8080", "http://2130706433:8080"},
      {"http://0x7f.1/", "http://0x7f.1"},
      // The whole lower-case mapping: U+0130 becomes "i" and a combining dot, the host
      // the URL parser names, not "istanbul.example".
      {"https://\xC4\xB0stanbul.example", "https://i%CC%87stanbul.example"},
      // A path need not be UTF-8; an "@" in the path is not in the authority.
      {"https://api/%ff", "https://api/%FF"},
      {"https://api/a@b/", "https://api/a@b"},
      {"https://api/a+b%20c", "https://api/a+b%20c"},
      // The "/v1" suffix comes off the path once; a host called "v1" keeps its name.
      {"https://v1/v1", "https://v1"},
      {"https://v1/v1/v1", "https://v1/v1"},
      {"http://localhost/v1", "http://localhost"},
      {"https://v1", "https://v1"},
      {"https://v1/", "https://v1"},
      {"HTTPS://V1:443/", "https://v1"},
      {"https://tps:/v1/v1/", "https://tps/v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvak::configured_api_base(c.configured), std::optional<std::string>(c.canonical))
        << c.configured;
  }
}

TEST(ApiBase, RefusedValues) {
  const char* refused[] = {
      "",
      "api",
      "ftp://api",
      "https:/api",
      "http://api",
      "https://user@api",
      "https://user:pw@api",
      "https://api?x=1",
      "https://api#top",
      "https://api?",
      "https://api#",
      "https://api/%2e%2e/x",
      "https://api/.%2E/x",
      "https://api/./x",
      "https://api/a%2Fb",
      "https://api/a%5cb",
      "https://api//x",
      "https://api/a b",
      "https://api/a\\b",
      "https://api/a\tb",
      "https://a\xC2\x85"
      "b",  // U+0085, a C1 control
      "https://api/%zz",
      "https://api/%4",
      "https://",
      // Decoded, this would be "api:443" and canonicalise to "https://api".
      "https://api%3A443",
      "http://128.0.0.1",
      "http://[::2]",
      "http://127.0.0.1.example",
      "https://1.2.3.256",
      "https://api:99999",
  };
  for (const char* value : refused) {
    EXPECT_EQ(orvak::configured_api_base(value), std::nullopt) << value;
  }
}

// Configured values built from parts, accepted and refused alike.
std::vector<std::string> configured_values() {
  const char* schemes[] = {"https", "HTTPS", "http", "HtTp"};
  const char* hosts[] = {"api",
                         "v1",
                         "API%2Dhost",
                         "localhost",
                         "127.0.0.1",
                         "[::1]",
                         "B\xC3\x9C"
                         "CHER",
                         "h.example",
                         "\xC4\xB0stanbul",
                         "v1.example"};
  const char* ports[] = {"", ":", ":443", ":80", ":8443", ":0443"};
  const char* paths[] = {"",       "/",        "/v1",           "/v1/",      "/v1/v1",
                         "/V1",    "/base/v1", "/caf%c3%a9/v1", "/%7Euser/", "/a@b/v1//",
                         "/a%2Fb", "/%2e%2e",  "/v1/v1/v1/",    "/%ff",      "/a+b%20c/v1"};
  std::vector<std::string> out;
  for (const char* scheme : schemes)
    for (const char* host : hosts)
      for (const char* port : ports)
        for (const char* path : paths)
          out.push_back(std::string(scheme) + "://" + host + port + path);
  return out;
}

TEST(ApiBase, EveryCanonicalBaseKeepsItsHostAndIsStable) {
  std::size_t accepted = 0;
  for (const std::string& value : configured_values()) {
    accepted += orvak::configured_api_base(value).has_value();
    EXPECT_EQ(orvak::properties::api_base_fault(value), std::nullopt)
        << value << " -> " << orvak::configured_api_base(value).value_or("<refused>");
    EXPECT_EQ(orvak::configured_api_base(value + "/"), orvak::configured_api_base(value)) << value;
  }
  // The grid reaches both outcomes, or it would prove nothing.
  EXPECT_GT(accepted, 100u);
  EXPECT_LT(accepted, configured_values().size());
}

TEST(ApiBase, OnlyTheCanonicalFormItselfIsCanonical) {
  const char* canonical[] = {"https://api",           "https://api/v1",      "https://v1",
                             "https://api:8443/base", "https://b%C3%BCcher", "http://[::1]:8080",
                             "https://api/caf%C3%A9"};
  for (const char* base : canonical) EXPECT_TRUE(orvak::is_canonical_api_base(base)) << base;
  const char* other[] = {"https://api/",
                         "HTTPS://api",
                         "https://API",
                         "https://api:443",
                         "https://api:",
                         "https://api/caf%c3%a9",
                         "https://api/%7Euser",
                         "https://API%2Dhost",
                         "http://localhost:80",
                         "http://api.example",
                         "https://api?x=1",
                         "https://",
                         "api",
                         "https://api/a%2Fb",
                         "https://api//x"};
  for (const char* base : other) EXPECT_FALSE(orvak::is_canonical_api_base(base)) << base;
}

TEST(ApiBase, StructuralCheckWantsLowerCaseScheme) {
  EXPECT_TRUE(orvak::normalize_base("https://api"));
  EXPECT_FALSE(orvak::normalize_base("HTTPS://api"));
  EXPECT_FALSE(orvak::normalize_base("https://api/\x7f"));
}

TEST(ApiBase, ConfiguredFromEnvironment) {
  Environment env;
  EXPECT_EQ(orvak::configured_api(env), orvak::configured_api_base(orvak::kDefaultApiUrl));
  ASSERT_TRUE(orvak::configured_api(env).has_value());
  EXPECT_EQ(*orvak::configured_api(env), "https://api.tolvi.app");

  env.api_url = "HTTPS://Example.test/v1";
  EXPECT_EQ(orvak::configured_api(env), std::optional<std::string>("https://example.test"));

  // Set but refused never falls back to the built-in address.
  env.api_url = "";
  EXPECT_EQ(orvak::configured_api(env), std::nullopt);
  env.api_url = "http://api";
  EXPECT_EQ(orvak::configured_api(env), std::nullopt);
  env.api_url = "https://api/\xff";
  EXPECT_EQ(orvak::configured_api(env), std::nullopt);
}

// ---- Environment and locations ----

TEST(PathsEnvironment, Locations) {
  struct Case {
    std::optional<std::string> state, config, home;
    std::optional<std::string> want_state, want_store;
  };
  const std::string app = "/h/Library/Application Support/orvak";
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/h", app + "/runtime", app},
      {"", "", "/h", app + "/runtime", app},
      {"/s", "/c", "/h", "/s", "/c"},
      {"/s", "/c", std::nullopt, "/s", "/c"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // An empty HOME is unset: nothing lands relative to the working directory.
      {std::nullopt, std::nullopt, "", std::nullopt, std::nullopt},
      {"", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    env.daemon_state_dir = c.state;
    env.config_dir = c.config;
    env.home = c.home;
    auto state = orvak::state_dir(env);
    auto store = orvak::store_dir(env);
    EXPECT_EQ(state ? std::optional<std::string>(state->string()) : std::nullopt, c.want_state)
        << c.state.value_or("<unset>") << " " << c.home.value_or("<unset>");
    EXPECT_EQ(store ? std::optional<std::string>(store->string()) : std::nullopt, c.want_store)
        << c.config.value_or("<unset>") << " " << c.home.value_or("<unset>");
  }
}

TEST(PathsEnvironment, FromProcessKeepsEmptyApartFromUnset) {
  const char* names[] = {"ORVAK_DAEMON_STATE_DIR", "ORVAK_CONFIG_DIR", "HOME",
                         "ORVAK_API_URL",          "ORVAK_TOKEN",      "ORVAK_AGENT_ONLY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("ORVAK_DAEMON_STATE_DIR", "/state", 1);
  ::unsetenv("ORVAK_CONFIG_DIR");
  ::setenv("HOME", "/home/x", 1);
  ::setenv("ORVAK_API_URL", "", 1);
  ::unsetenv("ORVAK_TOKEN");
  ::setenv("ORVAK_AGENT_ONLY", "", 1);
  Environment env = Environment::from_process();
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  EXPECT_EQ(env.daemon_state_dir, std::optional<std::string>("/state"));
  EXPECT_EQ(env.config_dir, std::nullopt);
  EXPECT_EQ(env.home, std::optional<std::string>("/home/x"));
  EXPECT_EQ(env.api_url, std::optional<std::string>(""));
  EXPECT_EQ(env.token, std::nullopt);
  EXPECT_EQ(env.agent_only, std::optional<std::string>(""));
  EXPECT_EQ(orvak::configured_api(env), std::nullopt);
}

// ---- Privacy checks ----

struct Expect {
  bool ok;
  IoKind kind = IoKind::other;
  std::string message = {};
};
const Expect kOk{true};
Expect denied(std::string message) {
  return {false, IoKind::permission_denied, message};
}
Expect failure(IoKind kind) {
  return {false, kind};
}

template <class T>
void check(const orvak::IoResult<T>& result, const Expect& want, const std::string& label) {
  ASSERT_EQ(result.ok(), want.ok) << label << (result.ok() ? "" : ": " + result.error().message);
  if (want.ok) return;
  EXPECT_EQ(result.error().kind, want.kind) << label << ": " << result.error().message;
  if (!want.message.empty()) {
    EXPECT_EQ(result.error().message, want.message) << label;
  }
}

void make_private_dir(const fs::path& p, mode_t mode = 0700) {
  ASSERT_EQ(::mkdir(p.c_str(), mode), 0);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

void make_socket(const fs::path& p, mode_t mode = 0600) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

class PrivateFiles : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

TEST_F(PrivateFiles, PrivateDirectory) {
  const std::string not_private = "state directory is not private";
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> setup;
    Expect want;
  };
  const Case cases[] = {
      {"mode 0700", [](const fs::path& p) { make_private_dir(p); }, kOk},
      {"mode 0750", [](const fs::path& p) { make_private_dir(p, 0750); }, denied(not_private)},
      {"mode 0701", [](const fs::path& p) { make_private_dir(p, 0701); }, denied(not_private)},
      {"other owner",
       [](const fs::path& p) {
         make_private_dir(p);
         ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
       },
       denied(not_private)},
      {"symlink to a private directory",
       [](const fs::path& p) {
         make_private_dir(fs::path(p.string() + "-target"));
         fs::create_directory_symlink(p.string() + "-target", p);
       },
       denied(not_private)},
      {"regular file", [](const fs::path& p) { write_file(p, ""); }, denied(not_private)},
      {"missing", [](const fs::path&) {}, failure(IoKind::not_found)},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path p = scratch / ("d" + std::to_string(n++));
    c.setup(p);
    check(orvak::private_dir_metadata(p, false), c.want, c.label);
  }
}

TEST_F(PrivateFiles, DirectoryIdentityIsTheEntryItself) {
  fs::path p = scratch / "d";
  make_private_dir(p);
  auto id = orvak::private_dir_metadata(p, false);
  ASSERT_TRUE(id.ok());
  struct stat st {};
  ASSERT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_EQ(id->dev, st.st_dev);
  EXPECT_EQ(id->ino, st.st_ino);
}

TEST_F(PrivateFiles, CreateMakesMissingDirectoriesPrivateAndRepairsNothing) {
  ::umask(022);
  fs::path top = scratch / "a";
  fs::path leaf = top / "b" / "c";
  ASSERT_TRUE(orvak::private_dir_metadata(leaf, true).ok());
  EXPECT_EQ(mode_of(top), 0700u);
  EXPECT_EQ(mode_of(top / "b"), 0700u);
  EXPECT_EQ(mode_of(leaf), 0700u);
  // Creating again is fine and changes nothing.
  ASSERT_TRUE(orvak::private_dir_metadata(leaf, true).ok());

  fs::path open_dir = scratch / "open";
  make_private_dir(open_dir, 0755);
  check(orvak::private_dir_metadata(open_dir, true), denied("state directory is not private"),
        "existing 0755");
  EXPECT_EQ(mode_of(open_dir), 0755u);

  fs::path link = scratch / "link";
  fs::create_directory_symlink(leaf, link);
  check(orvak::private_dir_metadata(link, true), denied("state directory is not private"),
        "symlink");
}

TEST_F(PrivateFiles, PrivateSocket) {
  const std::string dir_not_private = "state directory is not private";
  const std::string sock_not_private = "Daemon socket is not private";
  struct Case {
    const char* label;
    mode_t dir_mode;
    std::function<void(const fs::path& dir)> setup;
    Expect want;
  };
  const Case cases[] = {
      {"private", 0700, [](const fs::path& d) { make_socket(d / "daemon.sock"); }, kOk},
      {"directory 0750", 0750, [](const fs::path& d) { make_socket(d / "daemon.sock"); },
       denied(dir_not_private)},
      {"socket 0660", 0700, [](const fs::path& d) { make_socket(d / "daemon.sock", 0660); },
       denied(sock_not_private)},
      {"socket of another owner", 0700,
       [](const fs::path& d) {
         make_socket(d / "daemon.sock");
         ASSERT_EQ(::lchown((d / "daemon.sock").c_str(), 4242, 4242), 0);
       },
       denied(sock_not_private)},
      {"symlink to a private socket", 0700,
       [](const fs::path& d) {
         make_socket(d / "real.sock");
         fs::create_symlink(d / "real.sock", d / "daemon.sock");
       },
       denied(sock_not_private)},
      {"regular file", 0700, [](const fs::path& d) { write_file(d / "daemon.sock", ""); },
       denied(sock_not_private)},
      {"missing socket", 0700, [](const fs::path&) {}, failure(IoKind::not_found)},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = scratch / ("s" + std::to_string(n++));
    make_private_dir(dir, c.dir_mode);
    c.setup(dir);
    auto result = orvak::private_socket(dir);
    check(result, c.want, c.label);
    if (result.ok()) {
      EXPECT_EQ(*result, dir / "daemon.sock");
    }
  }
  check(orvak::private_socket(scratch / "nowhere"), failure(IoKind::not_found), "missing dir");
}

TEST_F(PrivateFiles, ReadPrivate) {
  const std::string not_private = "file is not private";
  const std::string too_large = "file exceeds size limit";
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> setup;
    Expect want;
    std::size_t size = 0;
  };
  const Case cases[] = {
      {"exactly the limit", [](const fs::path& p) { write_file(p, std::string(8192, 'x')); }, kOk,
       8192},
      {"empty", [](const fs::path& p) { write_file(p, ""); }, kOk, 0},
      {"one byte over",
       [](const fs::path& p) { write_file(p, std::string(8193, 'x')); },
       {false, IoKind::invalid_data, too_large}},
      {"mode 0640", [](const fs::path& p) { write_file(p, "x", 0640); }, denied(not_private)},
      {"other owner",
       [](const fs::path& p) {
         write_file(p, "x");
         ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
       },
       denied(not_private)},
      {"second hard link, both private",
       [](const fs::path& p) {
         write_file(p, "x");
         fs::create_hard_link(p, p.string() + "-again");
       },
       denied(not_private)},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       denied(not_private)},
      {"directory", [](const fs::path& p) { make_private_dir(p); }, denied(not_private)},
      {"missing", [](const fs::path&) {}, failure(IoKind::not_found)},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path p = scratch / ("f" + std::to_string(n++));
    c.setup(p);
    auto result = orvak::read_private(p, 8192);
    check(result, c.want, c.label);
    if (result.ok()) {
      EXPECT_EQ(result->size(), c.size) << c.label;
    }
  }
}

TEST_F(PrivateFiles, SymlinkFailsAtOpen) {
  fs::path target = scratch / "target";
  write_file(target, "secret");
  fs::path link = scratch / "link";
  fs::create_symlink(target, link);
  auto result = orvak::read_private(link, 8192);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message, "file is not private");
  EXPECT_EQ(result.error().kind, IoKind::other);
}

TEST_F(PrivateFiles, ReadPrivateSmallLimits) {
  fs::path p = scratch / "g";
  write_file(p, std::string(8, '\x01'));
  EXPECT_EQ(orvak::read_private(p, 8).value(), std::string(8, '\x01'));
  check(orvak::read_private(p, 7), {false, IoKind::invalid_data, "file exceeds size limit"},
        "limit 7");
  check(orvak::read_private(p, 0), {false, IoKind::invalid_data, "file exceeds size limit"},
        "limit 0");
}

// ---- Temporary files ----

TEST_F(PrivateFiles, TempFileIsPrivateAndRemovedUnlessCommitted) {
  fs::path name;
  {
    auto temp = orvak::session_temp(scratch.path());
    ASSERT_TRUE(temp.ok());
    name = temp->path();
    EXPECT_EQ(name.parent_path(), scratch.path());
    EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
        << name;
    EXPECT_EQ(mode_of(name), 0600u);
    ASSERT_TRUE(temp->write_all("abc").ok());
  }
  EXPECT_FALSE(fs::exists(name));

  fs::path target = scratch / "target";
  write_file(target, "old");
  {
    auto temp = orvak::session_temp(scratch.path());
    ASSERT_TRUE(temp.ok());
    ASSERT_TRUE(temp->write_all("new").ok());
    ASSERT_TRUE(temp->sync().ok());
    name = temp->path();
    ASSERT_TRUE(temp->commit(target).ok());
  }
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(orvak_test::read_file(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST_F(PrivateFiles, TempFileNamesDiffer) {
  auto a = orvak::session_temp(scratch.path());
  auto b = orvak::session_temp(scratch.path());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->path(), b->path());
  auto moved = std::move(a).value();
  EXPECT_TRUE(fs::exists(moved.path()));
}

TEST_F(PrivateFiles, TempFileInMissingDirectoryFails) {
  auto temp = orvak::session_temp(scratch / "missing");
  ASSERT_FALSE(temp.ok());
  EXPECT_TRUE(temp.error().is_not_found());
}

// ---- Browser ----

TEST(OpenBrowser, HandsOnlyTheSerialisedUrl) {
  struct Case {
    const char* url;
    std::optional<std::string> handed;
  };
  const Case cases[] = {
      {"HTTPS://HOST/A", "https://host/A"},
      {"http://example.test", "http://example.test/"},
      {"https://example.test/a b?q=1#f", "https://example.test/a%20b?q=1#f"},
      {"https://user@host/", std::nullopt},
      {"https://:secret@host/", std::nullopt},
      {"https://user:secret@host/", std::nullopt},
      {"mailto:x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"--help", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> runs;
    bool opened = orvak::open_browser(c.url, [&](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return 0;
    });
    if (c.handed) {
      EXPECT_TRUE(opened) << c.url;
      EXPECT_THAT(runs, ::testing::ElementsAre(
                            ::testing::ElementsAre(std::string(orvak::kBrowserHandler), *c.handed)))
          << c.url;
    } else {
      EXPECT_FALSE(opened) << c.url;
      EXPECT_TRUE(runs.empty()) << c.url;
    }
  }
}

TEST(OpenBrowser, FailingHandlerIsFalse) {
  EXPECT_FALSE(orvak::open_browser("https://host/", [](const auto&) { return 1; }));
  EXPECT_FALSE(orvak::open_browser("https://host/", [](const auto&) { return -1; }));
}

TEST(OpenBrowser, RunAndWait) {
  EXPECT_EQ(orvak::run_and_wait({"true"}), 0);
  EXPECT_EQ(orvak::run_and_wait({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(orvak::run_and_wait({"/nonexistent/handler"}), -1);
  EXPECT_EQ(orvak::run_and_wait({}), -1);
  EXPECT_EQ(orvak::run_and_wait({"sh", "-c", "kill -9 $$"}), -1);
  // The handler never reads from the caller's input.
  EXPECT_EQ(orvak::run_and_wait({"sh", "-c", "test \"$(readlink /proc/self/fd/0)\" = /dev/null"}),
            0);
  // Arguments reach it unchanged, without a shell in between.
  EXPECT_EQ(orvak::run_and_wait({"sh", "-c", "test \"$1\" = 'a b;$(x)'", "sh", "a b;$(x)"}), 0);
}

// Runs the test body with PATH set to `path`, then puts the old one back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    const char* old = std::getenv("PATH");
    if (old) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Waits (generously, for a loaded machine) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    ::usleep(10'000);
  }
  return done();
}

TEST(OpenBrowser, DefaultHandlerIsLaunchedWithoutWaitingForIt) {
  ScratchDir scratch;
  fs::create_directories(scratch / "bin");
  // A stand-in handler that behaves like xdg-open without a recognised desktop: it keeps
  // the browser in the foreground, here until the test releases it.
  fs::path handler = scratch / "bin" / std::string(orvak::kBrowserHandler);
  write_file(handler,
             "#!/bin/sh\n"
             "echo 'browser noise'\n"
             "echo \"$$ $1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.started\"\n"
             "while [ ! -e \"$0.release\" ]; do sleep 0.05; done\n");
  fs::permissions(handler, fs::perms::owner_all);
  ScopedPath path((scratch / "bin").string() + ":/usr/bin:/bin");

  // Standard output is the protocol stream in --headless: catch whatever reaches it.
  fs::path caught = scratch / "stdout";
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int into = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, STDOUT_FILENO);
  ::close(into);
  bool opened = orvak::open_browser("https://example.test/activate?code=1");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_TRUE(opened);

  fs::path started = handler.string() + ".started";
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  std::ifstream in(started);
  pid_t pid = 0;
  std::string url;
  in >> pid >> url;
  EXPECT_EQ(url, "https://example.test/activate?code=1");
  // It still runs after the answer, in a session of its own, and wrote nothing where the
  // program's standard output goes.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(fs::file_size(caught), 0u);

  write_file(handler.string() + ".release", "");
  // Reaped once it ends: no zombie stays behind.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST(OpenBrowser, MissingHandlerIsFalse) {
  ScratchDir scratch;
  ScopedPath path(scratch.path().string());
  EXPECT_FALSE(orvak::open_browser("https://example.test/"));
  EXPECT_EQ(orvak::launch_detached({}), -1);
  EXPECT_EQ(orvak::launch_detached({"/nonexistent/handler"}), -1);
}

}  // namespace
