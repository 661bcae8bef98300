// What the browser shell makes of one HTTP request.
#include "desktop/request.h"

#include <optional>

namespace sizemole::desktop {
namespace {

using Action = Decision::Action;

Decision reject(int status, std::string reason) {
  Decision d;
  d.action = Action::Reject;
  d.status = status;
  d.reason = std::move(reason);
  return d;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %xx decoded once; nullopt for a "%" without two hex digits after it.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Whether a path holds a "." or ".." segment.
bool hasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

// The values of the header fields named `name`.
std::vector<std::string_view> fieldValues(const RequestHead& head, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : head.fields)
    if (equalFold(n, name)) out.push_back(v);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool methodNameOk(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// A decimal number of 1 to 19 digits (below 10^19, so no overflow).
std::optional<uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

}  // namespace

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Decision decideRequest(const RequestHead& head, const RequestRules& rules) {
  const std::string port = std::to_string(rules.port);

  // Only our own names reach us; another name means a page elsewhere that
  // had its DNS name point at 127.0.0.1.
  const std::vector<std::string_view> hosts = fieldValues(head, "Host");
  if (hosts.size() != 1) return reject(hosts.empty() ? 400 : 403, "one Host field is required");
  const std::string_view host = trim(hosts[0]);
  if (host != "127.0.0.1:" + port && !equalFold(host, "localhost:" + port))
    return reject(403, "foreign host");

  const std::vector<std::string_view> origins = fieldValues(head, "Origin");
  if (origins.size() > 1) return reject(403, "several Origin fields");
  if (origins.size() == 1) {
    const std::string_view origin = trim(origins[0]);
    if (!equalFold(origin, "http://127.0.0.1:" + port) &&
        !equalFold(origin, "http://localhost:" + port))
      return reject(403, "foreign origin");
  }

  // A Transfer-Encoding other than "chunked" alone leaves the body's end
  // unknown: what follows could be taken for a request of its own.
  const std::vector<std::string_view> codings = fieldValues(head, "Transfer-Encoding");
  if (!codings.empty() && (codings.size() > 1 || !equalFold(trim(codings[0]), "chunked")))
    return reject(400, "transfer coding other than chunked");

  // Origin form only; "//" could be taken for another host.
  const std::string_view target = head.target;
  if (target.empty() || target[0] != '/' || (target.size() > 1 && target[1] == '/'))
    return reject(400, "bad target");
  for (char c : target)
    if (c < 0x21 || c > 0x7e || c == '#') return reject(400, "bad target");
  const std::string_view rawPath = target.substr(0, target.find('?'));

  // The secret travels in a header field of its own, never in the address
  // or a cookie. A request may lack it (the page tree needs none), but one
  // that brings a wrong one is refused whatever it asks for.
  const std::vector<std::string_view> secrets = fieldValues(head, kSecretField);
  if (secrets.size() > 1) return reject(403, "several secrets");
  const bool authorised = secrets.size() == 1 && !rules.secret.empty() &&
                          constantTimeEqual(trim(secrets[0]), rules.secret);
  if (secrets.size() == 1 && !authorised) return reject(403, "wrong secret");

  // Nothing outside the page tree: the tree is a table, but a path that
  // tries to leave it is refused outright, decoded or not.
  if (hasDotSegment(rawPath)) return reject(400, "dot segment");
  std::optional<std::string> path = percentDecode(rawPath);
  if (!path) return reject(400, "bad escape");
  if (path->find('\0') != std::string::npos || path->find('\\') != std::string::npos ||
      hasDotSegment(*path))
    return reject(400, "bad path");

  const std::string_view method = head.method;
  const bool get = method == "GET", headOnly = method == "HEAD";
  if (head.bodySize > rules.maxBody) return reject(413, "body too large");

  Decision d;
  d.authorised = authorised;
  const bool acts = *path == "/events" || *path == "/bye" || path->rfind("/call/", 0) == 0;
  if (acts && !authorised) return reject(403, "no secret");
  if (*path == "/events") {
    if (!get) return reject(405, "GET only");
    d.action = Action::Events;
    const std::vector<std::string_view> ids = fieldValues(head, "Last-Event-ID");
    if (ids.size() == 1) d.lastEventId = decimal(trim(ids[0]));
  } else if (*path == "/bye") {
    if (method != "POST") return reject(405, "POST only");
    d.action = Action::Bye;
  } else if (path->rfind("/call/", 0) == 0) {
    if (!methodNameOk(std::string_view(*path).substr(6))) return reject(404, "no such method");
    if (method != "POST") return reject(405, "POST only");
    d.action = Action::Call;
    d.method = path->substr(6);
  } else {
    if (!get && !headOnly) return reject(405, "GET only");
    d.asset = rules.assets ? rules.assets(*path) : nullptr;
    if (!d.asset) return reject(404, "not found");
    d.action = Action::Asset;
    d.headOnly = headOnly;
  }
  d.status = 200;
  return d;
}

}  // namespace sizemole::desktop
