#include "platform/gtk/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "platform/gtk/tray_icon.hpp"

namespace tolvi::platform::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// The count without the blank that sets it off beside the icon.
std::string badge_text(const std::string& label) {
  std::size_t start = label.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : label.substr(start);
}

GVariant* pixmap_array(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const TrayPixmap& pixmap : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.size, pixmap.size, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The folder that hosts search for our symbolic icon: the installed icon theme beside the
// program, or else a copy in the user's runtime directory. Empty when neither is there.
std::string icon_theme_path(const std::string& name, const std::string& svg) {
  namespace fs = std::filesystem;
  if (name.empty()) return {};
  std::error_code error;
  const fs::path relative = fs::path("hicolor") / "scalable" / "apps" / (name + ".svg");
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path installed = program.parent_path().parent_path() / "share" / "icons";
    if (fs::exists(installed / relative, error)) return installed.string();
  }
  if (svg.empty()) return {};
  fs::path copy = fs::path(g_get_user_runtime_dir()) / "tolvi" / "icons";
  fs::path file = copy / relative;
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return {};
  // Written whole under a new name, then renamed: a host never reads half an icon.
  if (!g_file_set_contents(file.c_str(), svg.data(), static_cast<gssize>(svg.size()), nullptr))
    return {};
  return copy.string();
}

}  // namespace

struct StatusNotifierItem::State {
  std::string id;
  std::string tooltip;
  std::string icon_name;
  std::string theme_path;
  std::vector<TrayPixmap> icon;
  std::string label;
  bool registered = false;
  bool host = false;
  std::function<void()> on_activate;
  std::function<void(const std::string&)> on_menu;

  std::string bus_name;
  GCancellable* cancellable = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  guint host_signal_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<DbusmenuMenuitem*, std::string> menu_ids;

  ~State() {
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (host_signal_id && connection)
      g_dbus_connection_signal_unsubscribe(connection, host_signal_id);
    if (owner_id) g_bus_unown_name(owner_id);
    if (object_id && connection) g_dbus_connection_unregister_object(connection, object_id);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (node) g_dbus_node_info_unref(node);
    if (connection) g_object_unref(connection);
  }

  // "TOLVI (7)": the count for hosts that show a title or a tool tip but no label.
  std::string title() const {
    std::string badge = badge_text(label);
    return badge.empty() ? tooltip : tooltip + " (" + badge + ")";
  }

  GVariant* property(const char* name) const {
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id.c_str());
    if (n == "Title") return g_variant_new_string(title().c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    // A named icon cannot carry the count: while there is one, hosts draw the pixmap.
    if (n == "IconName")
      return g_variant_new_string(theme_path.empty() || !label.empty() ? "" : icon_name.c_str());
    if (n == "IconThemePath") return g_variant_new_string(theme_path.c_str());
    if (n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmap_array(icon);
    if (n == "ToolTip") {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &empty, title().c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "XAyatanaLabel") return g_variant_new_string(label.c_str());
    if (n == "XAyatanaLabelGuide") return g_variant_new_string(label.empty() ? "" : " 99+");
    return nullptr;
  }

  void register_with_watcher();
  void ask_for_host();

  void emit(const char* signal, GVariant* arguments) {
    if (!connection || !object_id) {
      if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
      return;
    }
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, arguments,
                                  nullptr);
  }

  void connected(GDBusConnection* bus);
};

namespace {

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  std::string_view name = method;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Only a primary click shows the window; the host opens the menu on a secondary one.
  if (name == "Activate" && state->on_activate) state->on_activate();
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError** error, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  GVariant* value = state->property(property);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  static_cast<StatusNotifierItem::State*>(data)->register_with_watcher();
}

void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  state->registered = false;
  state->host = false;
}

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // A cancelled call means the item is gone; do not touch it.
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<StatusNotifierItem::State*>(data)->host = false;
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  state->host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<StatusNotifierItem::State*>(data)->registered = false;
    return;
  }
  g_variant_unref(reply);
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  state->registered = true;
  state->ask_for_host();
}

void on_host_registered(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, gpointer data) {
  static_cast<StatusNotifierItem::State*>(data)->ask_for_host();
}

void on_menu_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  auto found = state->menu_ids.find(item);
  if (found != state->menu_ids.end() && state->on_menu) {
    std::string id = found->second;
    state->on_menu(id);
  }
}

void on_name_acquired(GDBusConnection* connection, const char*, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  if (state->watch_id) return;
  state->watch_id =
      g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, state, nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // No session bus: the item stays hidden and everything else goes on. A cancelled
    // request means the item is already gone.
    g_error_free(error);
    return;
  }
  static_cast<StatusNotifierItem::State*>(data)->connected(bus);
}

}  // namespace

void StatusNotifierItem::State::register_with_watcher() {
  if (!connection) return;
  g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_registered, this);
}

void StatusNotifierItem::State::ask_for_host() {
  if (!connection) return;
  g_dbus_connection_call(
      connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_host_answer, this);
}

void StatusNotifierItem::State::connected(GDBusConnection* bus) {
  connection = bus;
  node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  object_id = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0],
                                                &kVTable, this, nullptr, nullptr);
  host_signal_id = g_dbus_connection_signal_subscribe(
      connection, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* c, const char* sender, const char* path, const char* interface,
         const char* signal, GVariant* parameters, gpointer data) {
        std::string_view name = signal;
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
          on_host_registered(c, sender, path, interface, signal, parameters, data);
      },
      this, nullptr);
  menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server, menu_root);
  // Registered with a watcher only once the name is ours, and again whenever a watcher
  // (re)appears.
  owner_id = g_bus_own_name_on_connection(connection, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          on_name_acquired, nullptr, this, nullptr);
}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(
    const TrayConfig& config, std::function<void()> on_activate,
    std::function<void(const std::string&)> on_menu) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(config.icon_png.data(), config.icon_png.size(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!pixbuf) return nullptr;

  auto state = std::make_unique<State>();
  state->id = config.id;
  state->tooltip = config.tooltip;
  state->on_activate = std::move(on_activate);
  state->on_menu = std::move(on_menu);
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

  g_object_unref(pixbuf);
  state->icon = draw_tray_icon("");
  state->icon_name = config.icon_name;
  state->theme_path = icon_theme_path(config.icon_name, config.icon_svg);

  state->menu_root = dbusmenu_menuitem_new();
  for (const MenuItem& entry : config.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_activated),
                     state.get());
    state->menu_ids[item] = entry.id;
    dbusmenu_menuitem_child_append(state->menu_root, item);
    g_object_unref(item);
  }

  state->cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, state->cancellable, on_bus, state.get());

  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->state_ = std::move(state);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() = default;

void StatusNotifierItem::set_label(std::optional<std::string> label) {
  std::string text = label.value_or("");
  if (text == state_->label) return;
  state_->label = text;
  std::string badge = badge_text(text);
  state_->icon = draw_tray_icon(badge);
  state_->emit("NewIcon", nullptr);
  state_->emit("NewTitle", nullptr);
  state_->emit("NewToolTip", nullptr);
  state_->emit("XAyatanaNewLabel", g_variant_new("(ss)", text.c_str(), text.empty() ? "" : " 99+"));
}

bool StatusNotifierItem::host_shown() const {
  return state_->registered && state_->host;
}

}  // namespace tolvi::platform::gtk
