// A list answer of 2,000 rooms crossing the bridge as the window sends it: the page calls
// through the shim, the envelope is written on another thread, and the main thread hands
// it over, timed from taking up the text to the reply's return. Prints one JSON line:
// {"bytes", "ui_ms" (median), "ui_max_ms", "round_trip_ms" (median, in the page)}.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orvak/json.hpp"
#include "platform/bridge_shim.hpp"
#include "platform/gtk/script_reply.hpp"

namespace {

using orvak::Json;
using tolvi::platform::Reply;

// main writes both counts into the page's script, so the length the page checks and the list built
// here agree.
constexpr int kRooms = 2000;
constexpr int kRounds = 15;

// Shaped like the runtime's topic list: ids, titles, a last message with its sender.
Json room_list() {
  Json items = Json::array();
  for (int i = 0; i < kRooms; ++i) {
    std::string n = std::to_string(i);
    // Pads the number to 32 characters, so ids are equally long in all rooms: 7 becomes 31 zeros
    // and a 7.
    std::string id = std::string(32 - n.size(), '0') + n;
    Json members = Json::array();
    for (int p = 0; p < 6; ++p) {
      members.push_back({{"id", "usr_" + std::string(31, '0') + std::to_string(p)},
                         {"display_name", "Person " + std::to_string(p)},
                         {"role", "member"}});
    }
    items.push_back({
        {"id", "topic_" + id},
        {"title", "Topic " + n + ": release planning and follow-ups"},
        {"description", "Seeded topic number " + n},
        {"visibility", "public"},
        {"unread_count", i % 7},
        {"updated_at", "2026-12-17T10:00:00.000000Z"},
        {"last_message",
         {{"id", "msg_" + id},
          {"text", "First note in topic " + n},
          {"sender", {{"id", "usr_" + id}, {"display_name", "Zo\xC3\xAB Lindqvist"}}},
          {"created_at", "2026-12-17T10:00:00.000000Z"}}},
        {"members", std::move(members)},
    });
  }
  return {{"has_more", false}, {"items", std::move(items)}};
}

// Lives in main for the whole main loop. The writing threads read only `list`; the other fields
// are touched on the main thread alone.
struct Bench {
  Json list = room_list();
  std::vector<double> ui_ms;
  std::size_t bytes = 0;
};

// One request on its way, with one holder at a time: on_message fills in all but the text, the
// writing thread adds that, and hand_over releases everything and deletes it.
struct Pending {
  Bench* bench;
  JSCContext* context;
  WebKitScriptMessageReply* reply;
  GBytes* text;
};

gboolean hand_over(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // The clock starts with the text already written, so writing it counts in the page's round trip
  // but not in ui_ms.
  gint64 start = g_get_monotonic_time();
  JSCValue* value = tolvi::platform::envelope_value(pending->context, pending->text);
  webkit_script_message_reply_return_value(pending->reply, value);
  // Taken before the releases below, which stay out of the figure. Microseconds become
  // milliseconds: 2500 gives 2.5.
  pending->bench->ui_ms.push_back(static_cast<double>(g_get_monotonic_time() - start) / 1000.0);
  pending->bench->bytes = g_bytes_get_size(pending->text);
  g_object_unref(value);
  g_bytes_unref(pending->text);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
  // The source must not run again, as its data has just been deleted.
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  char* json = jsc_value_to_json(value, 0);
  // A value with no JSON form is read as null, which is not an object and so leaves `request`
  // unset.
  auto message = orvak::read_json(json ? json : "null");
  g_free(json);
  const Json* request = nullptr;
  if (message && message->is_object() && message->contains("args"))
    request = &(*message)["args"]["request"];
  if (request && request->value("op", "") == "done") {
    // The page's last message, sent after its rounds. It gets no reply, since the main loop is
    // about to end. The median of 15 sorted times is element 7.
    std::vector<double> ui = bench->ui_ms;
    std::sort(ui.begin(), ui.end());
    Json result = {{"bytes", bench->bytes},
                   {"ui_ms", ui.empty() ? 0.0 : ui[ui.size() / 2]},
                   {"ui_max_ms", ui.empty() ? 0.0 : ui.back()},
                   {"round_trip_ms", (*request)["round_trip_ms"]}};
    std::printf("%s\n", orvak::write_json(result).c_str());
    std::fflush(stdout);
    gtk_main_quit();
    return TRUE;
  }
  // The answer comes after this handler has returned, so the reply and the context each need a
  // reference of their own; hand_over drops both.
  webkit_script_message_reply_ref(reply);
  auto* pending =
      new Pending{bench, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), reply, nullptr};
  // Written on another thread, as the window's answers are.
  std::thread([pending, list = &bench->list] {
    // The thread touches no GTK or WebKit object. g_idle_add may be called from another thread and
    // brings the result back to the main one.
    pending->text = tolvi::platform::envelope_text(Reply::ok(*list));
    g_idle_add(hand_over, pending);
  }).detach();
  return TRUE;
}

// ROUNDS and ROOMS are filled in by main. Each round waits for its answer before the next starts,
// and the 50 ms pause falls outside the measured time. A list of the wrong length throws, so
// "done" is never sent and the timeout ends the run.
constexpr const char* kPage = R"html(<!doctype html><html><body><script>
(async () => {
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    const list = await window.tolviDesktop({ request: { op: 'topics' } });
    if (list.items.length !== ROOMS) throw new Error('short list');
    times.push(performance.now() - start);
    await new Promise((done) => setTimeout(done, 50));
  }
  times.sort((a, b) => a - b);
  await window.tolviDesktop({ request: { op: 'done', round_trip_ms: times[times.length >> 1] } });
})();
</script></body></html>)html";

gboolean on_timeout(gpointer) {
  std::fprintf(stderr, "reply_crossing: the page did not finish\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Bench bench;
  std::string page = kPage;
  // Only the first occurrence of each word is replaced, so a second use in the page would stay as
  // it is.
  page.replace(page.find("ROUNDS"), 6, std::to_string(kRounds));
  page.replace(page.find("ROOMS"), 5, std::to_string(kRooms));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string handler(tolvi::platform::kMessageHandler);
  // The signal's detail must equal the handler name registered below, or on_message would not be
  // called.
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &bench);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  std::string shim(tolvi::platform::kBridgeShim);
  // Injected at document start, because the page's inline script calls window.tolviDesktop as soon
  // as it is parsed. It must be added before the page is loaded.
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  g_timeout_add_seconds(300, on_timeout, nullptr);
  gtk_main();
  // Succeeds only if every round was handed over; a run timed out after 10 of 15 returns 1.
  return bench.ui_ms.size() == kRounds ? 0 : 1;
}
