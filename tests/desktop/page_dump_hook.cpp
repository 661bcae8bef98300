// The window module's test hook: with SIZEMOLE_TEST_PAGE_DUMP naming a
// file, the page's visible text and the values of its input fields are
// written there every 200 ms, so a test can read what the window shows.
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
  // The visible text, then every input field as id=value.
  static const char script[] =
      "document.body ? document.body.innerText + '\\n--- fields\\n' +"
      " [...document.querySelectorAll('input')].map(i => i.id + '=' + i.value).join('\\n') : ''";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr,
                                      onText, const_cast<char*>(path));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void installTestHooks(WebKitWebView* view) {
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
