#pragma once
// The one window: a GTK window holding the web view that shows the page, with the page's
// native calls, its scheme, the navigation policy and the automation hook wired to the
// shell's handlers. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace tolvi::platform::gtk {

class GtkShell;

class MainWindow final : public Window {
 public:
  MainWindow(GtkShell& shell, const WindowConfig& config, bool automation);
  ~MainWindow() override;

  const std::string& label() const override { return label_; }

  std::optional<bool> is_visible() override { return gtk_widget_get_visible(window_) != FALSE; }
  std::optional<bool> is_minimized() override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  bool minimize() override {
    gtk_window_iconify(GTK_WINDOW(window_));
    return true;
  }
  bool unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return true;
  }
  bool show() override {
    gtk_widget_show(window_);
    return true;
  }
  bool hide() override {
    gtk_widget_hide(window_);
    return true;
  }
  bool focus() override {
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    return true;
  }
  std::optional<std::string> url() override {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  bool navigate(const std::string& url) override {
    webkit_web_view_load_uri(view_, url.c_str());
    return true;
  }

  WebKitWebView* view() const { return view_; }
  GtkShell& shell() { return shell_; }

 private:
  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tolvi::platform::gtk
