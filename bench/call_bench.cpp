// What one `desktop` call costs on the native side besides the socket: the session
// checks around the exchange and the reply envelope of a large list answer.
//   build/release/bench/tolvi_call_bench

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "client/client.hpp"
#include "orvak/crypto.hpp"
#include "orvak/json.hpp"
#include "platform/shell.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kBase = "https://api.example";

// A private session store in a fresh directory, removed at the end.
class Store {
 public:
  Store() {
    std::string pattern = (fs::temp_directory_path() / "tolvi-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    sessions_ = std::make_shared<const orvak::Sessions>(root_ / "s");
    client_ = tolvi::Client::from_parts(root_, std::string(kBase), sessions_);
    orvak::UtcTime expires = orvak::now_utc();
    expires.seconds += 3600;
    auto saved = client_.save_login(orvak::Session{"ohu1_benchmark", expires}, std::nullopt,
                                    [] { return true; });
    if (!saved || !*saved) std::abort();
  }
  ~Store() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const tolvi::Client& client() const { return client_; }

 private:
  fs::path root_;
  std::shared_ptr<const orvak::Sessions> sessions_;
  tolvi::Client client_;
};

void sha256_of_a_record(benchmark::State& state) {
  const std::string record(96, 'r');
  for (auto _ : state) benchmark::DoNotOptimize(orvak::sha256(record));
}
BENCHMARK(sha256_of_a_record);

// One scoped call checks the store three times: for the scope, before and after sending.
void session_checks_of_one_call(benchmark::State& state) {
  Store store;
  const std::string revision = store.client().revision().value_or("");
  if (revision.empty()) std::abort();
  for (auto _ : state) {
    auto scoped = store.client().scoped(revision);
    if (!scoped) std::abort();
    benchmark::DoNotOptimize(store.client().revision());
    benchmark::DoNotOptimize(store.client().revision());
  }
}
BENCHMARK(session_checks_of_one_call);

// A topics page at the paged-list cap, about 2.7 MB of JSON.
orvak::Json large_list() {
  orvak::Json rooms = orvak::Json::array();
  for (int i = 0; i < 2000; ++i) {
    rooms.push_back({{"id", "room-" + std::to_string(i)},
                     {"title", "Topic number " + std::to_string(i) + std::string(1200, 't')},
                     {"unread_count", i % 7},
                     {"updated_at", "2026-12-17T10:00:00Z"}});
  }
  return orvak::Json{{"rooms", std::move(rooms)}, {"next", nullptr}};
}

void reply_of_a_large_list(benchmark::State& state) {
  const orvak::Json answer = large_list();
  const auto size = static_cast<std::int64_t>(orvak::write_json(answer).size());
  for (auto _ : state) {
    state.PauseTiming();
    orvak::Json value = answer;
    state.ResumeTiming();
    auto reply = tolvi::platform::Reply::ok(std::move(value));
    orvak::Json line = std::move(reply).envelope();
    line["id"] = 1;
    benchmark::DoNotOptimize(orvak::write_json(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(reply_of_a_large_list)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
