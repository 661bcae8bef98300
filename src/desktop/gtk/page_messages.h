// The WebKit wire form: what the page posts to the "sizemole" message
// handler, and the scripts that answer it.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::desktop::gtk {

// One message from the page, decoded.
struct PageMessage {
  enum class Kind {
    call,     // {"id": <number>, "method": "<Method>", "args": [...]}
    openURL,  // {"openURL": "<url>"}
    invalid,  // anything else: dropped, there is nobody to answer
  };
  Kind kind = Kind::invalid;
  std::string id;        // call: the page's id as JSON text, echoed in the reply
  std::string method;    // call
  std::string argsJson;  // call: a JSON array
  std::string error;     // call: why it cannot be made; the reply fails with it
  std::string url;       // openURL
};

// Decodes the JSON text that the page posted.
PageMessage parsePageMessage(std::string_view json);

// The script that settles the page's call `idJson`: with the method's result
// (JSON text, "null" when empty) or, when `error` is not empty, with that
// error's text.
std::string replyScript(std::string_view idJson, std::string_view resultJson,
                        std::string_view error);

// The script that hands the event `name` with its payload (JSON text) to the
// page's listeners.
std::string eventScript(std::string_view name, std::string_view payloadJson);

}  // namespace sizemole::desktop::gtk
