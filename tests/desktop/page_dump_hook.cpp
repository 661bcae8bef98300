// The window module's test hook: with SIZEMOLE_TEST_PAGE_DUMP naming a
// file, the page's visible text, the values of its input fields and the
// boxes of its check boxes are written there every 200 ms, so a test can
// read what the window shows and find a control in a screenshot; with
// SIZEMOLE_TEST_PAGE_SCRIPT naming a file, its script runs in the page once
// the page has loaded, so a test can call what no control calls yet.
// Built only into the module the tests use.
#include <glib/gstdio.h>
#include <jsc/jsc.h>

#include <string>

#include "desktop/gtk/test_hooks.h"

namespace sizemole::desktop::gtk {

namespace {

void onText(GObject* view, GAsyncResult* result, gpointer data) {
  const char* path = static_cast<const char*>(data);
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  gchar* text = jsc_value_to_string(value);
  std::string tmp = std::string(path) + ".tmp";
  if (g_file_set_contents(tmp.c_str(), text, -1, nullptr)) g_rename(tmp.c_str(), path);
  g_free(text);
  g_object_unref(value);
}

gboolean dump(gpointer view) {
  static const char* path = g_getenv("SIZEMOLE_TEST_PAGE_DUMP");
  // The visible text, then every input field as id=value, then every check
  // box as id=left,top,width,height in the page's pixels.
  static const char script[] =
      "document.body ? document.body.innerText + '\\n--- fields\\n' +"
      " [...document.querySelectorAll('input')].map(i => i.id + '=' + i.value).join('\\n') +"
      " '\\n--- boxes\\n' + [...document.querySelectorAll('input[type=checkbox]')].map(i => {"
      " const r = i.getBoundingClientRect();"
      " return i.id + '=' + [r.left, r.top, r.width, r.height].map(Math.round).join(','); "
      "}).join('\\n')"
      " : ''";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr,
                                      onText, const_cast<char*>(path));
  return G_SOURCE_CONTINUE;
}

void runScript(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  gchar* script = nullptr;
  if (g_file_get_contents(g_getenv("SIZEMOLE_TEST_PAGE_SCRIPT"), &script, nullptr, nullptr)) {
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_free(script);
  }
}

}  // namespace

void installTestHooks(WebKitWebView* view) {
  if (g_getenv("SIZEMOLE_TEST_PAGE_SCRIPT") != nullptr)
    g_signal_connect(view, "load-changed", G_CALLBACK(runScript), nullptr);
  if (g_getenv("SIZEMOLE_TEST_PAGE_DUMP") == nullptr) return;
  // The timer goes with the view: once the window is closed, a dump would
  // run script on a destroyed view.
  const guint timer = g_timeout_add(200, dump, view);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer source) {
                     g_source_remove(GPOINTER_TO_UINT(source));
                   }),
                   GUINT_TO_POINTER(timer));
}

}  // namespace sizemole::desktop::gtk
