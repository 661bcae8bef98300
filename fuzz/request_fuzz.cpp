// libFuzzer target for the browser shell's request decision: the first byte
// sets the body size in KiB, the rest is a request head whose lines are the
// method, the target and "Name: value" header fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "desktop/request.h"

namespace {

using namespace sizemole::desktop;

constexpr std::string_view kSecret = "5ec7e75ec7e75ec7e75ec7e75ec7e75e";
const Asset kTree[] = {
    {"/assets/app.js", "text/javascript", "x"},
    {"/index.html", "text/html", "<p>"},
    {"/style.css", "text/css", "p{}"},
};

const Asset* lookup(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& a : kTree)
    if (a.path == path) return &a;
  return nullptr;
}

// Whether the path part of a target has a "." or ".." segment.
bool dotSegment(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether the query of a target has a "token" parameter.
bool hasTokenParam(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  const std::string_view query = target.substr(q + 1);
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    if (query.substr(start, end - start).substr(0, 6) == "token=") return true;
    start = end + 1;
  }
  return false;
}

bool sameDecision(const Decision& a, const Decision& b) {
  return a.action == b.action && a.status == b.status && a.reason == b.reason &&
         a.asset == b.asset && a.method == b.method && a.location == b.location &&
         a.headOnly == b.headOnly;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  RequestHead head;
  head.method = lines[0];
  head.target = lines.size() > 1 ? lines[1] : std::string_view();
  bool cookie = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    const std::string_view name = lines[i].substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : lines[i].substr(colon + 1);
    head.fields.emplace_back(name, value);
    if (name.size() == 6 && (name[0] | 0x20) == 'c') cookie = true;
  }
  head.bodySize = uint64_t(data[0]) * 1024;
  RequestRules rules;
  rules.port = 4242;
  rules.secret = kSecret;
  rules.assets = lookup;

  const Decision d = decideRequest(head, rules);
  check(sameDecision(d, decideRequest(head, rules)), "the same request gets the same decision");
  if (d.action == Decision::Action::Reject) {
    check(d.status >= 400 && d.status <= 499, "a refusal is a 4xx");
    check(!d.reason.empty(), "a refusal says why");
    check(d.reason.find(kSecret) == std::string::npos, "a refusal does not show the secret");
    return 0;
  }

  // Whatever is let in came with the secret, to our address, in the tree.
  check(cookie || head.target.find("token=") != std::string_view::npos,
        "only a request with the secret passes");
  size_t hosts = 0;
  for (const auto& [name, value] : head.fields) {
    if (name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' &&
        (name[2] | 0x20) == 's' && (name[3] | 0x20) == 't')
      ++hosts;
  }
  check(hosts == 1, "exactly one Host field");
  check(head.target.size() >= 1 && head.target[0] == '/', "an origin-form target");
  check(!dotSegment(head.target), "no dot segment in the path");
  switch (d.action) {
    case Decision::Action::Asset:
      check(d.asset != nullptr && d.asset == lookup(d.asset->path), "an asset of the tree");
      check(head.method == "GET" || head.method == "HEAD", "assets only for GET and HEAD");
      break;
    case Decision::Action::Redirect:
      check(d.status == 303, "a redirect is a 303");
      check(d.location.size() >= 1 && d.location[0] == '/' &&
                (d.location.size() < 2 || d.location[1] != '/'),
            "a redirect stays on this host");
      check(!hasTokenParam(d.location), "a redirect drops the token");
      for (char c : d.location) check(c > 0x20 && c < 0x7f, "a redirect target is printable ASCII");
      break;
    case Decision::Action::Call:
      check(head.method == "POST" && !d.method.empty(), "a call is a POST with a method name");
      check(head.bodySize <= rules.maxBody, "a call's body is within the limit");
      for (char c : d.method)
        check(
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_',
            "a method name of letters, digits and _");
      break;
    case Decision::Action::Events:
      check(head.method == "GET", "the stream is a GET");
      break;
    case Decision::Action::Bye:
      check(head.method == "POST", "goodbye is a POST");
      break;
    case Decision::Action::Reject:
      break;
  }
  return 0;
}
