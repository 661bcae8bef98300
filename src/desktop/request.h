// What the browser shell makes of one HTTP request, decided from its head
// alone: serve a file of the page tree, call a method, open the event
// stream, or refuse. Pure, so that it can be tested and fuzzed without a
// network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell.h"

namespace sizemole::desktop {

struct RequestHead {
  std::string_view method;  // "GET", as sent
  std::string_view target;  // "/assets/app.js", "/?token=...", as sent
  // Every header field in the order received, names as sent.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  uint64_t bodySize = 0;  // Content-Length, or 0 for none
};

// What every request is checked against.
struct RequestRules {
  uint16_t port = 0;        // the port the server listens on
  std::string_view secret;  // what the token or the cookie must hold
  AssetLookup assets = nullptr;
  uint64_t maxBody = 64 * 1024;
};

struct Decision {
  enum class Action {
    Reject,    // answer `status` (4xx) and close the connection
    Redirect,  // 303 to `location`, setting the secret's cookie
    Asset,     // serve `asset`
    Call,      // call `method` with the body
    Events,    // open the event stream
    Bye,       // the page is going away
  };
  Action action = Action::Reject;
  int status = 400;
  std::string reason;  // for Reject: one line saying why
  const Asset* asset = nullptr;
  std::string method;     // for Call: the method's name
  std::string location;   // for Redirect: the target without the token
  bool headOnly = false;  // HEAD: the headers of the asset only
};

// The cookie that carries the secret for the server on `port`; cookies are
// shared across the ports of one host, so the name holds the port.
std::string cookieName(uint16_t port);

// Decides about a request. Its checks, in order:
//  - exactly one Host field, "127.0.0.1:PORT" or "localhost:PORT" (no
//    other name: a page elsewhere cannot reach us by rebinding its DNS
//    name to 127.0.0.1): else 403;
//  - at most one Origin field, and if there, "http://127.0.0.1:PORT" or
//    "http://localhost:PORT" ("null" and every other site refused): 403;
//  - a target in origin form: printable ASCII, starting with "/" but not
//    "//", no fragment: else 400;
//  - the secret, in a "token" query parameter or in the cookie, compared in
//    constant time: else 403. A GET or HEAD that brings a valid token is
//    redirected to the same target without it, setting the cookie;
//  - the path, %xx decoded once: no NUL, no backslash, no "." or ".."
//    segment in either its raw or its decoded form, no malformed escape:
//    else 400;
//  - the route: GET/HEAD of a page-tree file (404 when there is none),
//    GET /events, POST /call/<Method> (letters, digits, "_"), POST /bye;
//    another method on a known path 405; a body above maxBody 413.
Decision decideRequest(const RequestHead& head, const RequestRules& rules);

// Whether two texts are equal, in a time that depends on their lengths only.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace sizemole::desktop
