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

// Builds a request head from the input, asks decideRequest for a decision under a fixed port,
// secret and asset tree, and checks that decision against facts gathered separately from the same
// fields. While the head is built, the secret and transfer-coding fields are counted; a refusal is
// then checked for its form alone, and a request let in must satisfy the shared rules before those
// of its own action. The small helpers below redo name matching, trimming and path splitting, so
// the checks do not lean on the code under test.
constexpr std::string_view kSecret = "5ec7e75ec7e75ec7e75ec7e75ec7e75e";
const Asset kTree[] = {
    {"/assets/app.js", "text/javascript", "x"},
    {"/index.html", "text/html", "<p>"},
    {"/style.css", "text/css", "p{}"},
};

// Returns a pointer into kTree, so one path gives the same address each time. The decision checks
// rely on this, as they compare assets by address and not by content.
const Asset* lookup(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& a : kTree)
    if (a.path == path) return &a;
  return nullptr;
}

// Whether the path part of a target has a "." or ".." segment.
bool dotSegment(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  // The bound is inclusive so that the piece after a final slash is looked at too. For "/a/.." the
  // segments start at 0, 1 and 3, and the third one is found.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether `name` is `want`, ignoring the case of ASCII letters.
bool sameName(std::string_view name, std::string_view want) {
  if (name.size() != want.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(name[i]) != lower(want[i])) return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares the asset pointers, not what they point to.
bool sameDecision(const Decision& a, const Decision& b) {
  return a.action == b.action && a.status == b.status && a.reason == b.reason &&
         a.asset == b.asset && a.method == b.method && a.headOnly == b.headOnly &&
         a.lastEventId == b.lastEventId && a.authorised == b.authorised;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is needed for the body size, and size - 1 would wrap around on an empty input.
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  // Runs at least once even when nothing follows the first byte, so lines[0] below exists; a
  // trailing newline adds an empty last line.
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  RequestHead head;
  head.method = lines[0];
  head.target = lines.size() > 1 ? lines[1] : std::string_view();
  // The secret's fields sent, how many of them hold it, and the body's
  // codings.
  size_t secrets = 0, goodSecrets = 0, codings = 0;
  bool chunkedOnly = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    // A line without a colon becomes a field whose name is the whole line and whose value is
    // empty.
    const std::string_view name = lines[i].substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : lines[i].substr(colon + 1);
    head.fields.emplace_back(name, value);
    if (sameName(name, kSecretField)) {
      ++secrets;
      // Both counts are kept to tell a missing secret (0 and 0), a wrong one (1 and 0) and a
      // repeated one (2 and up to 2) apart.
      if (trimmed(value) == kSecret) ++goodSecrets;
    }
    if (sameName(name, "Transfer-Encoding")) {
      ++codings;
      // Holds the answer for the last such field only, so it means something just when codings is
      // 1.
      chunkedOnly = sameName(trimmed(value), "chunked");
    }
  }
  // Gives 0 to 255 KiB in whole steps; only the size is declared, no body is made.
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
    // The checks below hold only for requests that were let in.
    return 0;
  }

  // Whatever is let in came to our address, in the tree, with a body whose
  // end is known; what acts or tells came with the secret, and nothing
  // came with a wrong one.
  check(codings == 0 || (codings == 1 && chunkedOnly), "a body of known length");
  check(secrets == 0 || (secrets == 1 && goodSecrets == 1), "no wrong or second secret passes");
  // The check before this one leaves goodSecrets at 0 or 1, so this covers both directions: the
  // flag is set with the secret and clear without it.
  check(d.authorised == (goodSecrets == 1), "authorised exactly with the secret");
  check(d.action == Decision::Action::Asset || d.authorised,
        "only the page tree is served without the secret");
  size_t hosts = 0;
  for (const auto& [name, value] : head.fields)
    if (sameName(name, "Host")) ++hosts;
  check(hosts == 1, "exactly one Host field");
  check(head.target.size() >= 1 && head.target[0] == '/', "an origin-form target");
  // Tests the target as sent, with no percent-decoding.
  check(!dotSegment(head.target), "no dot segment in the path");
  switch (d.action) {
    case Decision::Action::Asset:
      // Looking the asset's path up again must give the same address, which a copy or an entry
      // from elsewhere would not.
      check(d.asset != nullptr && d.asset == lookup(d.asset->path), "an asset of the tree");
      check(head.method == "GET" || head.method == "HEAD", "assets only for GET and HEAD");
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
      // A stream without a resume point is accepted whatever its Last-Event-ID fields hold.
      if (d.lastEventId) {
        // The one Last-Event-ID field, written back in decimal, is what was sent.
        std::string_view sent;
        size_t fields = 0;
        for (const auto& [name, value] : head.fields)
          if (sameName(name, "Last-Event-ID")) ++fields, sent = value;
        check(fields == 1, "a resume point from exactly one Last-Event-ID field");
        const size_t first = sent.find_first_not_of(" \t");
        // Must come before the substr below, which would throw on a start of npos.
        check(first != std::string_view::npos, "a resume point is not blank");
        // Leading zeros go but one digit stays: "007" becomes "7" and "000" becomes "0". A number
        // that wrapped around or was cut to a limit when read would print differently and fail the
        // comparison.
        std::string_view digits = sent.substr(first, sent.find_last_not_of(" \t") - first + 1);
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        check(digits == std::to_string(*d.lastEventId),
              "the resume point is the decimal number sent");
      }
      break;
    case Decision::Action::Bye:
      check(head.method == "POST", "goodbye is a POST");
      break;
    // Refusals have already returned above.
    case Decision::Action::Reject:
      break;
  }
  return 0;
}
