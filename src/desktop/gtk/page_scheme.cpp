// The page tree served to the web view under its own URI scheme.
#include "desktop/gtk/page_scheme.h"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

namespace sizemole::desktop::gtk {

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view contentType, std::string_view body) {
  // The bodies live in the executable's read-only data for the whole run,
  // so the stream reads them in place.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  std::string type(contentType);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The same headers an HTTP server would send, so the page sees its own
  // files as a browser sees them: typed, never sniffed, never cached.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The decoded path of a page address, or false when the address is not one.
bool pagePath(const char* uri, std::string& path) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  bool ours = g_strcmp0(g_uri_get_scheme(parsed), kPageScheme) == 0 &&
              g_strcmp0(host, "app") == 0 && g_uri_get_port(parsed) == -1;
  if (ours) path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return ours;
}

void handleRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto assets = reinterpret_cast<AssetLookup>(data);
  std::string path;
  const Asset* asset = nullptr;
  if (pagePath(webkit_uri_scheme_request_get_uri(request), path)) {
    if (path.empty()) path = "/";
    asset = assets(path);
  }
  if (asset == nullptr) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "not found\n");
    return;
  }
  respond(request, 200, "OK", asset->contentType, asset->body);
}

}  // namespace

void servePageTree(WebKitWebContext* context, AssetLookup assets) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, handleRequest,
                                         reinterpret_cast<gpointer>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context like https: the page gets the same script features it
  // has in a browser, and nothing insecure may be mixed in.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  // Module scripts and fetch() are CORS requests even to their own origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

bool isPageURI(const char* uri) {
  std::string path;
  return uri != nullptr && pagePath(uri, path);
}

}  // namespace sizemole::desktop::gtk
