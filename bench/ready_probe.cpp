// Preloaded into tolvi by the benchmarks; the program itself is unchanged. Writes one line
// "NAME NANOSECONDS" (CLOCK_MONOTONIC, the clock of process.hrtime) per moment, to the file
// BENCH_PROBE_LOG names or else to standard error:
//   shell_ready  the page's first shell_ready reaches the native side;
//   rows         after the frame that first draws a workspace row with text (a dashboard
//                feed row or a list row), a message from that frame reaches the native side;
//   sync         each refresh tick's sync request reaches the native side.
// The rows are watched by a script in a world of its own: the page's world, its globals
// and its handlers stay as they are.

#include <dlfcn.h>
#include <errno.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kWorld = "bench-probe";
constexpr const char* kHandler = "benchRows";

// Checked at each animation frame; the message is posted from the frame that found the
// rows, so it runs once that frame has been drawn.
constexpr const char* kRowsScript = R"(
(() => {
  const drawn = () => {
    for (const row of document.querySelectorAll('.feed-row, li[data-index]'))
      if (row.textContent.trim() !== '' && row.getClientRects().length > 0) return true;
    return false;
  };
  const check = () => {
    if (!drawn()) return requestAnimationFrame(check);
    const channel = new MessageChannel();
    channel.port1.onmessage = () => window.webkit.messageHandlers.benchRows.postMessage('rows');
    channel.port2.postMessage(null);
  };
  requestAnimationFrame(check);
})();
)";

// Set by the constructor below, which may run before this file's dynamic initialisers: a
// constant-initialised null stands for standard error.
FILE* out = nullptr;
std::atomic<bool> shell_ready_seen{false};
std::atomic<bool> rows_seen{false};

void mark(const char* name) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  FILE* to = out ? out : stderr;
  std::fprintf(to, "%s %lld\n", name,
               static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  std::fflush(to);
}

// In tolvi only: the web processes it starts must not load the probe. A driver that starts
// tolvi keeps the variable for it.
__attribute__((constructor)) void start() {
  if (std::strcmp(program_invocation_short_name, "tolvi") != 0) return;
  ::unsetenv("LD_PRELOAD");
  if (const char* path = std::getenv("BENCH_PROBE_LOG"))
    if (FILE* file = std::fopen(path, "a")) out = file;
}

void on_rows(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (!rows_seen.exchange(true)) mark("rows");
}

}  // namespace

extern "C" char* jsc_value_to_json(JSCValue* value, unsigned indent) {
  using Real = decltype(jsc_value_to_json);
  static Real* const real = reinterpret_cast<Real*>(::dlsym(RTLD_NEXT, "jsc_value_to_json"));
  char* json = real(value, indent);
  if (json && std::strstr(json, "\"shell_ready\"") && !shell_ready_seen.exchange(true))
    mark("shell_ready");
  if (json && std::strstr(json, "\"op\":\"sync\"")) mark("sync");
  return json;
}

// The window registers its one handler once: the watching script comes with it. WebKit's
// functions are looked up in the program, so that the probe links nothing and a driver
// that passes it on to tolvi loads no WebKit itself.
template <typename Function>
Function* in_program(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_DEFAULT, name));
}

extern "C" gboolean webkit_user_content_manager_register_script_message_handler_with_reply(
    WebKitUserContentManager* manager, const char* name, const char* world) {
  using Real = decltype(webkit_user_content_manager_register_script_message_handler_with_reply);
  static Real* const real = reinterpret_cast<Real*>(
      ::dlsym(RTLD_NEXT, "webkit_user_content_manager_register_script_message_handler_with_reply"));
  gboolean registered = real(manager, name, world);
  static std::atomic<bool> added{false};
  if (added.exchange(true)) return registered;
  WebKitUserScript* script =
      in_program<decltype(webkit_user_script_new_for_world)>("webkit_user_script_new_for_world")(
          kRowsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  in_program<decltype(webkit_user_content_manager_add_script)>(
      "webkit_user_content_manager_add_script")(manager, script);
  in_program<decltype(webkit_user_script_unref)>("webkit_user_script_unref")(script);
  in_program<decltype(g_signal_connect_data)>("g_signal_connect_data")(
      manager, "script-message-received::benchRows", G_CALLBACK(on_rows), nullptr, nullptr,
      static_cast<GConnectFlags>(0));
  in_program<decltype(webkit_user_content_manager_register_script_message_handler_in_world)>(
      "webkit_user_content_manager_register_script_message_handler_in_world")(manager, kHandler,
                                                                              kWorld);
  return registered;
}
