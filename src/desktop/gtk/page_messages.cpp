// The WebKit wire form: decoding the page's messages, encoding the answers.
#include "desktop/gtk/page_messages.h"

#include <nlohmann/json.hpp>

namespace sizemole::desktop::gtk {

namespace {

// Ordered: the arguments reach the program with their members as sent.
using json = nlohmann::ordered_json;

// A text as a JS string literal. Bytes that are not UTF-8 (a path's name
// may hold any) become U+FFFD rather than breaking the script.
std::string quote(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

PageMessage parsePageMessage(std::string_view text) {
  PageMessage msg;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return msg;
  if (auto url = doc.find("openURL"); url != doc.end()) {
    if (url->is_string()) {
      msg.kind = PageMessage::Kind::openURL;
      msg.url = url->get<std::string>();
    }
    return msg;
  }
  auto id = doc.find("id");
  // Without an id there is no way to answer: the message is dropped.
  if (id == doc.end() || !(id->is_number() || id->is_string())) return msg;
  msg.kind = PageMessage::Kind::call;
  msg.id = id->dump(-1, ' ', false, json::error_handler_t::replace);
  auto method = doc.find("method");
  auto args = doc.find("args");
  if (method == doc.end() || !method->is_string() ||
      method->get_ref<const std::string&>().empty()) {
    msg.error = "malformed call: no method named";
    return msg;
  }
  msg.method = method->get<std::string>();
  if (args == doc.end() || args->is_null()) {
    msg.argsJson = "[]";
  } else if (args->is_array()) {
    msg.argsJson = args->dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    msg.error = "malformed call: the arguments are not a list";
  }
  return msg;
}

std::string replyScript(std::string_view idJson, std::string_view resultJson,
                        std::string_view error) {
  std::string script = "window.__sizemole.reply(";
  script += idJson;
  if (!error.empty()) {
    script += ",null,";
    script += quote(error);
  } else {
    script += ',';
    script += resultJson.empty() ? std::string_view("null") : resultJson;
    script += ",null";
  }
  script += ')';
  return script;
}

std::string eventScript(std::string_view name, std::string_view payloadJson) {
  std::string script = "window.__sizemole.event(";
  script += quote(name);
  script += ',';
  script += payloadJson.empty() ? std::string_view("null") : payloadJson;
  script += ')';
  return script;
}

}  // namespace sizemole::desktop::gtk
