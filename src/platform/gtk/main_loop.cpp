// Tasks for the main loop: run at once on its own thread, else queued as an idle source.
#include "platform/gtk/main_loop.hpp"

#include <glib.h>

#include <utility>

namespace tolvi::platform {

namespace {

struct Task {
  std::function<void()> run;
};

gboolean run_task(gpointer data) {
  static_cast<Task*>(data)->run();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    task();
    return;
  }
  // Not g_main_context_invoke: from a thread without a context of its own it takes the
  // default one whenever no thread holds it, and would run the task right there.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task{std::move(task)}, free_task);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace tolvi::platform
