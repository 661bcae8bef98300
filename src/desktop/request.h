// What the browser shell makes of one HTTP request, decided from its head
// alone: serve a file of the page tree, call a method, open the event
// stream, or refuse. Pure, so that it can be tested and fuzzed without a
// network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell.h"

namespace sizemole::desktop {

struct RequestHead {
  std::string_view method;  // "GET", as sent
  std::string_view target;  // "/assets/app.js", "/call/Start", as sent
  // Every header field in the order received, names as sent.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  uint64_t bodySize = 0;  // Content-Length, or 0 for none
};

// What every request is checked against.
struct RequestRules {
  uint16_t port = 0;        // the port the server listens on
  std::string_view secret;  // what the secret's header field must hold
  AssetLookup assets = nullptr;
  uint64_t maxBody = 64 * 1024;
};

struct Decision {
  enum class Action {
    Reject,  // answer `status` (4xx) and close the connection
    Asset,   // serve `asset`
    Call,    // call `method` with the body
    Events,  // open the event stream
    Bye,     // the page is going away
  };
  Action action = Action::Reject;
  int status = 400;
  std::string reason;  // for Reject: one line saying why
  const Asset* asset = nullptr;
  std::string method;     // for Call: the method's name
  bool headOnly = false;  // HEAD: the headers of the asset only
  // Whether the request showed the secret (every Call, Events and Bye).
  bool authorised = false;
  // For Events: the Last-Event-ID of a reconnecting stream, when it is a
  // decimal number (the only ids the server hands out); absent otherwise.
  std::optional<uint64_t> lastEventId;
};

// The header field that carries the secret. The page sends it with every
// request that needs it; a cookie would not do, as browsers send a cookie of
// 127.0.0.1 to every port of it, other local servers included.
inline constexpr std::string_view kSecretField = "X-Sizemole-Secret";

// Decides about a request. Its checks, in order:
//  - exactly one Host field, "127.0.0.1:PORT" or "localhost:PORT" (no
//    other name: a page elsewhere cannot reach us by rebinding its DNS
//    name to 127.0.0.1): else 403;
//  - at most one Origin field, and if there, "http://127.0.0.1:PORT" or
//    "http://localhost:PORT" ("null" and every other site refused): 403;
//  - a body whose length is known: no Transfer-Encoding but "chunked"
//    alone (RFC 9112 6.3: any other coding leaves the body's end unknown):
//    else 400;
//  - a target in origin form: printable ASCII, starting with "/" but not
//    "//", no fragment: else 400;
//  - the secret's field, when sent, once and equal to the secret (compared
//    in constant time): else 403;
//  - the path, %xx decoded once: no NUL, no backslash, no "." or ".."
//    segment in either its raw or its decoded form, no malformed escape:
//    else 400;
//  - the route: GET/HEAD of a page-tree file (404 when there is none);
//    with the secret, GET /events (with its Last-Event-ID, if one), POST
//    /call/<Method> (letters, digits, "_"), POST /bye, and without it 403;
//    another method on a known path 405; a body above maxBody 413.
// The page tree is served without the secret: it holds nothing that is not
// in the executable, and the page's first load has no way to send it.
Decision decideRequest(const RequestHead& head, const RequestRules& rules);

// Whether two texts are equal, in a time that depends on their lengths only.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace sizemole::desktop
