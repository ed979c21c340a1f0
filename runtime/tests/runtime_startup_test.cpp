// Start-up refusals and a clean stop of the stand-in runtime.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// A socket file bound by this test process, with nobody accepting on it any more.
void make_stale_socket(const std::filesystem::path& path, mode_t mode) {
  // Binding creates the socket file, and closing the descriptor does not remove it. What stays
  // behind is a path on which connect is refused, as after a daemon that died.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the array keeps the final zero from the initialiser, so the
  // path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

TEST(RuntimeStartup, CreatesAPrivateStateDirectoryAndStopsCleanlyOnSignals) {
  // Both signals get a new RuntimeProcess and with it a new temporary directory, so the second
  // round starts from nothing.
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    RuntimeProcess runtime;
    ASSERT_TRUE(runtime.start()) << runtime.log();
    struct stat st {};
    ASSERT_EQ(::lstat(runtime.state_dir().c_str(), &st), 0);
    // The mask strips the file type bits. The directory must be exactly 0700, while the socket and
    // database checks below look only at the group and other bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(runtime.socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::lstat(runtime.database().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    EXPECT_EQ(runtime.stop(signal_number), 0) << runtime.log();
    // A clean stop removes the socket file, so the next start finds no stale one.
    EXPECT_FALSE(std::filesystem::exists(runtime.socket_path()));
    EXPECT_NE(runtime.log().find("stopped"), std::string::npos);
  }
}

TEST(RuntimeStartup, RefusesAStateDirectoryThatIsNotPrivate) {
  RuntimeProcess runtime;
  std::filesystem::create_directories(runtime.state_dir());
  ::chmod(runtime.state_dir().c_str(), 0750);
  // Mode 0750 lets the group list and enter the directory, which is enough for a refusal. The
  // missing socket below shows that it comes before the daemon listens.
  EXPECT_EQ(runtime.run_to_exit(), 1);
  EXPECT_NE(runtime.log().find("state directory is not private"), std::string::npos)
      << runtime.log();
  EXPECT_FALSE(std::filesystem::exists(runtime.socket_path()));
}

TEST(RuntimeStartup, RefusesAStateDirectoryOwnedByAnotherUser) {
  RuntimeProcess runtime;
  std::filesystem::create_directories(runtime.state_dir());
  ::chmod(runtime.state_dir().c_str(), 0700);
  // The mode is already 0700, so the foreign owner is the only reason left to refuse. Giving a
  // directory away needs root or CAP_CHOWN; without it the test fails here.
  ASSERT_EQ(::chown(runtime.state_dir().c_str(), 4242, 4242), 0);
  EXPECT_EQ(runtime.run_to_exit(), 1);
  EXPECT_NE(runtime.log().find("not private"), std::string::npos) << runtime.log();
}

TEST(RuntimeStartup, RefusesASocketPathThatIsNotAPrivateSocket) {
  {
    RuntimeProcess runtime;
    std::filesystem::create_directories(runtime.state_dir());
    ::chmod(runtime.state_dir().c_str(), 0700);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the daemon starts.
    std::ofstream(runtime.socket_path()) << "not a socket";
    EXPECT_EQ(runtime.run_to_exit(), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(runtime.socket_path())) << "left untouched";
  }
  {
    RuntimeProcess runtime;
    std::filesystem::create_directories(runtime.state_dir());
    ::chmod(runtime.state_dir().c_str(), 0700);
    // Mode 0666 is the one difference from the stale socket that
    // ReplacesTheStaleSocketOfADeadInstance expects to be replaced: the same dead socket is
    // refused once others can open it.
    make_stale_socket(runtime.socket_path(), 0666);
    EXPECT_EQ(runtime.run_to_exit(), 1);
    EXPECT_NE(runtime.log().find("not private"), std::string::npos) << runtime.log();
  }
}

TEST(RuntimeStartup, ReplacesTheStaleSocketOfADeadInstance) {
  RuntimeProcess runtime;
  std::filesystem::create_directories(runtime.state_dir());
  ::chmod(runtime.state_dir().c_str(), 0700);
  make_stale_socket(runtime.socket_path(), 0600);
  // start() returns true only after a request over the socket path got a 200, so the dead socket
  // must have given way to a working one.
  ASSERT_TRUE(runtime.start()) << runtime.log();
  EXPECT_EQ(runtime.stop(SIGTERM), 0);
}

TEST(RuntimeStartup, RefusesWhenAnotherInstanceServesTheSocket) {
  RuntimeProcess first;
  ASSERT_TRUE(first.start()) << first.log();
  // A second daemon on the same state directory, through the same environment.
  RuntimeProcess second;
  // Values from set_env override the harness defaults, so the second daemon uses the first one's
  // state directory. Its log still goes to its own temporary directory.
  second.set_env("ORVAK_DAEMON_STATE_DIR", first.state_dir().string());
  EXPECT_EQ(second.run_to_exit(), 1);
  EXPECT_NE(second.log().find("already serves"), std::string::npos) << second.log();
  // The first one still answers.
  EXPECT_EQ(call(first.socket_path(), "GET", "/local/v1/info").status, 200);
}

TEST(RuntimeStartup, RefusesWhenSomeoneElseListensOnTheSocket) {
  RuntimeProcess runtime;
  std::filesystem::create_directories(runtime.state_dir());
  ::chmod(runtime.state_dir().c_str(), 0700);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, runtime.socket_path().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::chmod(runtime.socket_path().c_str(), 0600);
  // Listening is enough for connect to succeed, since the kernel queues connections that nobody
  // accepts. The daemon must therefore refuse without waiting for an answer from this listener.
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_EQ(runtime.run_to_exit(), 1);
  EXPECT_NE(runtime.log().find("already serves"), std::string::npos) << runtime.log();
  EXPECT_TRUE(std::filesystem::exists(runtime.socket_path())) << "a live socket is never removed";
  ::close(fd);
}

TEST(RuntimeStartup, RefusesADatabaseThatIsNotPrivate) {
  RuntimeProcess runtime;
  std::filesystem::create_directories(runtime.state_dir());
  ::chmod(runtime.state_dir().c_str(), 0700);
  // Creates an empty file, so the 0644 mode set next is what the daemon has to object to.
  std::ofstream(runtime.database()).close();
  ::chmod(runtime.database().c_str(), 0644);
  EXPECT_EQ(runtime.run_to_exit(), 1);
  EXPECT_NE(runtime.log().find("database file is not private"), std::string::npos) << runtime.log();
}

TEST(RuntimeStartup, RefusesUnknownOptions) {
  RuntimeProcess runtime({"--no-such-option"});
  // Wrong usage exits with 2, apart from the 1 used for the start-up refusals above.
  EXPECT_EQ(runtime.run_to_exit(), 2);
}

TEST(RuntimeStartup, DataSurvivesARestart) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::string token = sign_in(runtime);
  auto before = call(runtime.socket_path(), "GET", "/v1/me", std::nullopt, token).json();
  ASSERT_EQ(runtime.stop(SIGTERM), 0);
  // The same RuntimeProcess keeps its temporary directory, so the second daemon opens the database
  // the first one left. The old token must still work and give an identical answer.
  ASSERT_TRUE(runtime.start()) << runtime.log();
  auto after = call(runtime.socket_path(), "GET", "/v1/me", std::nullopt, token);
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.json(), before);
}

}  // namespace
}  // namespace orvak::runtime::test
