// The GTK application's life: its main loop, the tray and menu accelerators, and the exit.
#include "platform/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <utility>

#include "platform/gtk/application.hpp"
#include "platform/gtk/main_loop.hpp"

namespace tolvi::platform {

namespace {
constexpr const char* kMonitorOff = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
// Set here rather than by the user: taken away again once the engine has read it.
bool monitor_off_ours = false;
}  // namespace

void prepare_gtk_environment() {
  if (std::getenv(kMonitorOff) != nullptr) return;
  monitor_off_ours = ::setenv(kMonitorOff, "1", 1) == 0;
}

namespace gtk {

void engine_environment_read() {
  if (std::exchange(monitor_off_ours, false)) ::unsetenv(kMonitorOff);
}

GtkShell::~GtkShell() {
  tray_.reset();
  window_.reset();
  if (context_) g_object_unref(context_);
  g_object_unref(application_);
}

int GtkShell::run(Handlers handlers) {
  handlers_ = std::move(handlers);
  running_ = true;
  g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
  running_ = false;
  if (setup_failed_) return kSetupFailure;
  std::lock_guard lock(exit_mutex_);
  return exit_status_.value_or(status);
}

Window* GtkShell::window(std::string_view label) {
  if (window_ && window_->label() == label) return window_.get();
  return nullptr;
}

bool GtkShell::create_window(const WindowConfig& config) {
  if (window_) return false;
  window_ = std::make_unique<MainWindow>(*this, config, automation_);
  return true;
}

bool GtkShell::create_tray(const TrayConfig& config) {
  for (const MenuItem& item : config.menu) {
    if (item.accelerator.empty()) continue;
    std::string action_name = "menu-" + item.id;
    GSimpleAction* action = g_simple_action_new(action_name.c_str(), nullptr);
    auto* id = new std::string(item.id);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* id = static_cast<std::string*>(data);
          GtkShell* shell = current();
          if (shell && shell->handlers_.menu) shell->handlers_.menu(*id);
        }),
        id, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
        GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    g_object_unref(action);
    std::string accel = accelerator(item.accelerator);
    std::string detailed = "app." + action_name;
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(application_, detailed.c_str(), accels);
  }
  tray_ = StatusNotifierItem::create(
      config,
      [this] {
        if (handlers_.tray_activated) handlers_.tray_activated();
      },
      [this](const std::string& id) {
        if (handlers_.menu) handlers_.menu(id);
      });
  std::lock_guard lock(tray_mutex_);
  has_tray_ = tray_ != nullptr;
  return has_tray_;
}

bool GtkShell::post(std::function<void()> task) {
  if (!running_) return false;
  post_to_main_loop(std::move(task));
  return true;
}

bool GtkShell::set_tray_title(std::optional<std::string> title) {
  {
    std::lock_guard lock(tray_mutex_);
    if (!has_tray_) return false;
  }
  return post([this, title = std::move(title)] {
    if (tray_) tray_->set_label(title);
  });
}

void GtkShell::exit(int status) {
  {
    std::lock_guard lock(exit_mutex_);
    if (!exit_status_) exit_status_ = status;
  }
  post([this] { leave(); });
}

// The page writes what it has not written yet (the drafts typed a moment ago) and WebKit's
// storage process takes it in hand before the program ends; a page or a storage process
// that does not answer in time is not waited for.
void GtkShell::leave() {
  if (leaving_) return;
  leaving_ = true;
  WebKitWebView* view = window_ ? window_->view() : nullptr;
  if (!view) {
    quit();
    return;
  }
  leave_timer_ = g_timeout_add(kLeaveWaitMillis, on_leave_timeout, this);
  webkit_web_view_evaluate_javascript(view, "window.tolviFlushDrafts?.()", -1, nullptr, nullptr,
                                      nullptr, on_page_flushed, this);
}

void GtkShell::on_page_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  if (shell->quitting_) return;
  // A read of the stored local storage queues behind the page's writes in the storage
  // process: once it answers, they have arrived there.
  webkit_website_data_manager_fetch(webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(view)),
                                    WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr, on_storage_read,
                                    data);
}

void GtkShell::on_storage_read(GObject* manager, GAsyncResult* result, gpointer data) {
  GList* found = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager),
                                                          result, nullptr);
  g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  static_cast<GtkShell*>(data)->quit();
}

gboolean GtkShell::on_leave_timeout(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->leave_timer_ = 0;
  shell->quit();
  return G_SOURCE_REMOVE;
}

void GtkShell::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (leave_timer_) g_source_remove(leave_timer_);
  leave_timer_ = 0;
  g_application_quit(G_APPLICATION(application_));
}

// "CmdOrCtrl+Q" -> "<Primary>q".
std::string GtkShell::accelerator(const std::string& keys) {
  std::string out;
  std::string rest = keys;
  for (std::size_t plus; (plus = rest.find('+')) != std::string::npos;) {
    std::string modifier = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    if (modifier == "CmdOrCtrl" || modifier == "Ctrl" || modifier == "Control") {
      out += "<Primary>";
    } else if (modifier == "Shift") {
      out += "<Shift>";
    } else if (modifier == "Alt") {
      out += "<Alt>";
    }
  }
  for (char& c : rest) c = static_cast<char>(g_ascii_tolower(c));
  return out + rest;
}

void GtkShell::on_startup(GApplication* application, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  current_ = shell;
  // The window is hidden, not destroyed, on close: keep running without visible windows.
  g_application_hold(application);
  if (shell->handlers_.setup && !shell->handlers_.setup()) {
    shell->setup_failed_ = true;
    g_application_quit(application);
  }
}

void GtkShell::on_activate(GApplication*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  // The first activation is this launch itself; later ones are other launches.
  if (!shell->activated_) {
    shell->activated_ = true;
    return;
  }
  if (shell->handlers_.reopen) shell->handlers_.reopen();
}

}  // namespace gtk

orvak::Result<std::unique_ptr<Shell>, std::string> make_gtk_shell(const GtkOptions& options) {
  if (!g_application_id_is_valid(options.application_id.c_str()))
    return orvak::err("invalid application identifier " + options.application_id);
  // The window's class is the application identifier, which the desktop entry names as
  // its StartupWMClass: launchers and task switchers match the window to its entry.
  g_set_prgname(options.application_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return orvak::err(std::string("cannot open the display"));
  // After initialisation, which sets the class from the program name, capitalised.
  gdk_set_program_class(options.application_id.c_str());
  GtkApplication* application =
      gtk_application_new(options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!application) return orvak::err(std::string("cannot create the application"));
  std::unique_ptr<Shell> shell = std::make_unique<gtk::GtkShell>(application, options.automation);
  return shell;
}

}  // namespace tolvi::platform
