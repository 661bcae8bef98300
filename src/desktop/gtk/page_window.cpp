// The native window on Linux: GTK 3 with a WebKitGTK web view.
#include "desktop/gtk/page_window.h"

#include <jsc/jsc.h>

#include <cstring>
#include <string_view>

#include "desktop/gtk/page_messages.h"
#include "desktop/gtk/page_scheme.h"
#include "desktop/gtk/test_hooks.h"
#include "desktop/gtk/window_icon.h"

namespace sizemole::desktop::gtk {

namespace {

// The name the page's bridge posts to: window.webkit.messageHandlers.sizemole.
constexpr const char* kMessageHandler = "sizemole";

// One call of the page, on its way to a pool thread and back.
struct PendingCall {
  std::string id;
  std::string method;
  std::string argsJson;
  std::string error;  // set: answered with it, the method is not called
};

bool isWebAddress(std::string_view url) {
  auto startsWith = [&](std::string_view prefix) {
    return url.size() > prefix.size() &&
           g_ascii_strncasecmp(url.data(), prefix.data(), prefix.size()) == 0;
  };
  return startsWith("http://") || startsWith("https://");
}

}  // namespace

PageWindow::PageWindow(const ShellConfig& config)
    : name_(config.name),
      description_(config.description),
      methods_(config.methods),
      assets_(config.assets),
      iconPng_(config.iconPng),
      scripts_([this](std::string script) { runScript(std::move(script)); }) {
  if (!name_.empty()) g_set_application_name(name_.c_str());
  // The page is dark; the folder picker follows it where the theme can.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Unbounded, so that calls that wait (a folder picker) never hold up the
  // others; idle threads are kept and reused.
  calls_ = g_thread_pool_new(runCall, this, -1, FALSE, nullptr);
}

void PageWindow::shutDown() {
  ended_.store(true);
  scripts_.close();
}

void PageWindow::openWindow(const WindowOptions& options) {
  GdkRGBA background = {options.background[0] / 255.0, options.background[1] / 255.0,
                        options.background[2] / 255.0, options.background[3] / 255.0};

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  setWindowIcon(GTK_WINDOW(window_), iconPng_);
  // Screen readers announce what the program is.
  if (AtkObject* accessible = gtk_widget_get_accessible(window_)) {
    atk_object_set_description(accessible, description_.c_str());
  }
  // The window's own background shows until the web view has drawn.
  {
    gchar* color = gdk_rgba_to_string(&background);
    gchar* css = g_strdup_printf("window { background-color: %s; }", color);
    g_free(color);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(css);
  }
  dialogs_.setParent(GTK_WINDOW(window_));
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

  // Nothing of the page is kept on disk: no cache, no storage, no cookies.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  servePageTree(context, assets_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::sizemole", G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  installTestHooks(view_);

  std::string start =
      std::string(kPageOrigin) + (options.startURL.empty() ? "/" : options.startURL);
  webkit_web_view_load_uri(view_, start.c_str());
}

Error PageWindow::run() {
  if (window_ == nullptr) return Error("the window was never opened");
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
  return runError_;
}

bool PageWindow::Emit(std::string_view name, std::string payloadJson) {
  if (ended_.load(std::memory_order_relaxed)) return false;
  return scripts_.push(eventScript(name, payloadJson));
}

Error PageWindow::openURL(const std::string& url) {
  // The page may only send the user to web pages: no file:, no other
  // scheme whose handler would run something local.
  if (!isWebAddress(url)) return Error("only http and https addresses can be opened");
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    Error failed("cannot open " + url + ": " + (err != nullptr ? err->message : "unknown error"));
    g_clear_error(&err);
    return failed;
  }
  return {};
}

void PageWindow::runScript(std::string script) {
  if (view_ == nullptr || ended_.load(std::memory_order_relaxed)) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageWindow::end(Error why) {
  if (ended_.exchange(true)) return;
  runError_ = std::move(why);
  scripts_.close();
  gtk_main_quit();
}

void PageWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                 gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  PageMessage msg = parsePageMessage(text);
  g_free(text);
  switch (msg.kind) {
    case PageMessage::Kind::openURL:
      // Nobody waits for an answer: a link that cannot open does nothing.
      (void)self->openURL(msg.url);
      break;
    case PageMessage::Kind::call:
      g_thread_pool_push(self->calls_,
                         new PendingCall{std::move(msg.id), std::move(msg.method),
                                         std::move(msg.argsJson), std::move(msg.error)},
                         nullptr);
      break;
    case PageMessage::Kind::invalid:
      break;
  }
}

void PageWindow::runCall(gpointer data, gpointer shell) {
  auto* self = static_cast<PageWindow*>(shell);
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  std::string result;
  std::string error = call->error;
  if (error.empty()) {
    Error err = self->methods_->call(call->method, call->argsJson, result);
    if (err) error = err.message().empty() ? "the call failed" : err.message();
  }
  self->scripts_.push(replyScript(call->id, result, error));
}

gboolean PageWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The window shows the page and nothing else: a link or a script that
      // leads elsewhere goes nowhere (the page opens web links through the
      // bridge, in the user's browser).
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (isPageURI(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean PageWindow::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult* hit, gpointer) {
  // The page is an application, not a document: no Back, Reload or View
  // menu. Text fields keep their editing menu.
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i != nullptr; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return FALSE;
}

void PageWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      self->end(Error("the page's web process crashed"));
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      self->end(Error("the page's web process exceeded its memory limit"));
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
}

void PageWindow::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<PageWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->end({});
}

}  // namespace sizemole::desktop::gtk
