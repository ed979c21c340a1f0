#include "platform/gtk/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <vector>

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

}  // namespace

struct StatusNotifierItem::State {
  std::string id;
  std::string tooltip;
  int icon_width = 0;
  int icon_height = 0;
  std::vector<unsigned char> icon_argb;  // ARGB32, network byte order
  std::string label;
  std::function<void()> on_activate;
  std::function<void(const std::string&)> on_menu;

  std::string bus_name;
  GCancellable* cancellable = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<DbusmenuMenuitem*, std::string> menu_ids;

  ~State() {
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (owner_id) g_bus_unown_name(owner_id);
    if (object_id && connection) g_dbus_connection_unregister_object(connection, object_id);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (node) g_dbus_node_info_unref(node);
    if (connection) g_object_unref(connection);
  }

  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_argb.data(), icon_argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", icon_width, icon_height, bytes);
    return g_variant_builder_end(&builder);
  }

  GVariant* property(const char* name) const {
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id.c_str());
    if (n == "Title") return g_variant_new_string(tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    if (n == "ToolTip") {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &empty, tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "XAyatanaLabel") return g_variant_new_string(label.c_str());
    if (n == "XAyatanaLabelGuide") return g_variant_new_string(label.empty() ? "" : " 99+");
    return nullptr;
  }

  void register_with_watcher() {
    if (!connection) return;
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr, nullptr);
  }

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
                                     on_watcher_appeared, nullptr, state, nullptr);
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

void StatusNotifierItem::State::connected(GDBusConnection* bus) {
  connection = bus;
  node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  object_id = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0],
                                                &kVTable, this, nullptr, nullptr);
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

  // The protocol wants ARGB32 in network byte order.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  int width = gdk_pixbuf_get_width(rgba);
  int height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  state->icon_width = width;
  state->icon_height = height;
  state->icon_argb.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      state->icon_argb.insert(state->icon_argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  g_object_unref(rgba);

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
  state_->emit("XAyatanaNewLabel", g_variant_new("(ss)", text.c_str(), text.empty() ? "" : " 99+"));
}

}  // namespace tolvi::platform::gtk
