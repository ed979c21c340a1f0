#pragma once
// The GTK application behind the Shell interface: one instance per identifier, its main
// loop, the tray and menu accelerators, and the exit status. Main thread only, but for
// post, set_tray_title and exit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/main_window.hpp"
#include "platform/gtk/status_notifier.hpp"
#include "platform/reply_memory.hpp"
#include "platform/shell.hpp"

namespace tolvi::platform::gtk {

// Once the web context exists: what prepare_gtk_environment() set for the engine alone is
// taken out of the environment, so that the programs started from here never inherit it.
void engine_environment_read();

class GtkShell final : public Shell {
 public:
  GtkShell(GtkApplication* application, bool automation)
      : application_(application), automation_(automation) {}
  ~GtkShell() override;

  int run(Handlers handlers) override;
  Window* window(std::string_view label) override;
  bool create_window(const WindowConfig& config) override;
  bool create_tray(const TrayConfig& config) override;
  bool tray_shown() override { return tray_ && tray_->host_shown(); }
  bool post(std::function<void()> task) override;
  bool set_tray_title(std::optional<std::string> title) override;
  void exit(int status) override;

  const Handlers& handlers() const { return handlers_; }
  ReplyMemory& replies() { return replies_; }
  GtkApplication* application() const { return application_; }
  // Made with the first window; it serves our scheme and, under automation, the driver.
  WebKitWebContext* web_context();
  bool automation() const { return automation_; }
  static GtkShell* current() { return current_; }

 private:
  static std::string accelerator(const std::string& keys);
  static void on_startup(GApplication* application, gpointer data);
  static void on_activate(GApplication*, gpointer data);
  void leave();
  void quit();
  static void on_page_flushed(GObject* view, GAsyncResult* result, gpointer data);
  static void on_storage_read(GObject* manager, GAsyncResult* result, gpointer data);
  static gboolean on_leave_timeout(gpointer data);

  GtkApplication* application_;
  bool automation_;
  Handlers handlers_;
  std::atomic<bool> running_{false};
  bool setup_failed_ = false;
  bool activated_ = false;
  std::mutex exit_mutex_;
  std::optional<int> exit_status_;
  static constexpr guint kLeaveWaitMillis = 2000;
  bool leaving_ = false;
  bool quitting_ = false;
  guint leave_timer_ = 0;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<StatusNotifierItem> tray_;
  std::mutex tray_mutex_;
  bool has_tray_ = false;
  ReplyMemory replies_;
  static inline GtkShell* current_ = nullptr;
};

}  // namespace tolvi::platform::gtk
