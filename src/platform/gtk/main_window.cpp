// The main window and its web view: the page's scheme, its native calls and the policies.
#include "platform/gtk/main_window.hpp"

#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/bridge_shim.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/script_reply.hpp"

namespace tolvi::platform::gtk {

namespace {

// --- our scheme -------------------------------------------------------------------------

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (!shell->handlers().scheme) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SchemeResponse answer = shell->handlers().scheme(path);
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once headers are set, WebKit checks "nosniff" against them, not against the content
  // type above: without this a stylesheet is refused.
  soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- the page's native calls --------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<MainWindow*>(data);
  GtkShell& shell = window->shell();
  char* json = jsc_value_to_json(value, 0);
  auto parsed = json ? orvak::read_json(json)
                     : orvak::Result<orvak::Json, std::string>(orvak::err(std::string("not JSON")));
  g_free(json);

  // The tag of the answer the page keeps for this very request, if any.
  std::optional<std::uint64_t> held;
  if (parsed && parsed->is_object()) {
    auto found = parsed->find("held");
    if (found != parsed->end() && found->is_number_unsigned()) held = found->get<std::uint64_t>();
  }

  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto respond = [&shell, context, reply, answered, held](Reply answer) {
    if (answered->exchange(true)) return;
    // Written here, on the caller's thread: the main thread only hands the text over.
    GBytes* text = envelope_text(std::move(answer), shell.replies(), held);
    bool posted = shell.post([context, reply, text] {
      JSCValue* result = envelope_value(context, text);
      g_bytes_unref(text);
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    // The loop has ended: the page goes with it.
    if (!posted) g_bytes_unref(text);
  };

  if (!parsed || !parsed->is_object() || !parsed->contains("command") ||
      !(*parsed)["command"].is_string()) {
    respond(Reply::rejected("a native call needs a command"));
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(window->view());
  Invocation invocation{(*parsed)["command"].get<std::string>(),
                        parsed->contains("args") ? (*parsed)["args"] : orvak::Json::object(),
                        window->label(), uri ? uri : "", respond};
  if (shell.handlers().command) {
    shell.handlers().command(std::move(invocation));
  } else {
    respond(Reply::rejected("no command handler"));
  }
  return TRUE;
}

// --- policies --------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<MainWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const Handlers& handlers = window->shell().handlers();
  if (uri && handlers.navigation && handlers.navigation(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // Ended on purpose (by a controller), not lost.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* window = static_cast<MainWindow*>(data);
  const Handlers& handlers = window->shell().handlers();
  if (handlers.page_lost) handlers.page_lost();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) {
  // A load replaced by another one, or stopped by the navigation filter, is no failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  auto* window = static_cast<MainWindow*>(data);
  const Handlers& handlers = window->shell().handlers();
  if (handlers.page_lost) handlers.page_lost();
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<MainWindow*>(data);
  const Handlers& handlers = window->shell().handlers();
  if (handlers.close_requested) handlers.close_requested(*window);
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  auto* window = static_cast<MainWindow*>(shell->window("main"));
  return window ? window->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tolvi");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void disable_hidden_page_throttling(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  // Web data under the user's own data and cache directories, never beside the program.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/tolvi/webkit";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/tolvi/webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  engine_environment_read();
  // One document for the whole run, its assets served from memory: no back-forward cache
  // and the smallest resource caches.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), serve_scheme, this,
                                         nullptr);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context_;
}

MainWindow::MainWindow(GtkShell& shell, const WindowConfig& config, bool automation)
    : shell_(shell), label_(config.label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& source : config.scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  disable_hidden_page_throttling(settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);

  window_ = gtk_application_window_new(shell.application());
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.icon_size > 0 &&
      config.icon_rgba.size() ==
          static_cast<std::size_t>(config.icon_size) * config.icon_size * 4) {
    GBytes* pixels = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                  config.icon_size, config.icon_size * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, config.url.c_str());
  if (config.visible) gtk_widget_show(window_);
}

MainWindow::~MainWindow() {
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

}  // namespace tolvi::platform::gtk
