// Tests of the browser shell's request decisions: who may ask, for what, and
// how every other request is refused.
#include <gtest/gtest.h>

#include <string>

#include "desktop/request.h"

namespace sizemole::desktop {
namespace {

using Action = Decision::Action;

// The cases build their wrong secrets from this one by changing its last character or dropping its
// first.
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
// Tests compare asset pointers with addresses in this array, so lookup must hand out its elements
// and not copies.
const Asset kTree[] = {
    {"/index.html", "text/html", "<p>"},
    {"/assets/app.js", "text/javascript", "x"},
};

// Stands in for the page tree: "/" means the index page, and a null result is what makes the
// decision a 404.
const Asset* lookup(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& a : kTree)
    if (a.path == path) return &a;
  return nullptr;
}

// As built, this is a request that passes every check, so a case changes only the thing it is
// about and a refusal can be put down to that change.
struct Req {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Host", "127.0.0.1:4242"}, {"X-Sizemole-Secret", std::string(kSecret)}};
  uint64_t body = 0;

  // Replaces a field: every entry of that exact name goes, then the new value is appended. An
  // empty value only removes, so a field that is present but empty has to come from add. Names are
  // compared by case here, so a differently spelt duplicate stays.
  Req& with(std::string name, std::string value) {
    for (auto it = fields.begin(); it != fields.end();) {
      if (it->first == name) {
        // erase returns the iterator after the removed entry, so this branch must not advance it
        // again.
        it = fields.erase(it);
      } else {
        ++it;
      }
    }
    if (!value.empty()) fields.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // Appends without looking for an existing field, which is how the cases make duplicates and
  // fields with empty values.
  Req& add(std::string name, std::string value) {
    fields.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

Decision decide(const Req& r) {
  RequestHead head;
  head.method = r.method;
  head.target = r.target;
  for (const auto& [n, v] : r.fields) head.fields.emplace_back(n, v);
  head.bodySize = r.body;
  RequestRules rules;
  // Must agree with the port in the default Host field above, or every request would be refused.
  rules.port = 4242;
  rules.secret = kSecret;
  rules.assets = lookup;
  return decideRequest(head, rules);
}

Req get(std::string target) {
  Req r;
  r.target = std::move(target);
  return r;
}

// Only the size of a body is stated, since the decision is made from the request's head before any
// body is read.
Req post(std::string target, uint64_t body = 2) {
  Req r;
  r.method = "POST";
  r.target = std::move(target);
  r.body = body;
  return r;
}

TEST(DecideRequest, GoodRequests) {
  Decision d = decide(get("/"));
  ASSERT_EQ(d.action, Action::Asset);
  EXPECT_EQ(d.asset->path, "/index.html");
  EXPECT_TRUE(d.authorised);
  EXPECT_EQ(decide(get("/assets/app.js")).asset, &kTree[1]);
  // %61 is the letter a, so the escaped path finds the same asset.
  EXPECT_EQ(decide(get("/assets/%61pp.js")).asset, &kTree[1]);  // decoded once
  EXPECT_EQ(decide(get("/assets/app.js?v=1")).asset, &kTree[1]);
  d = decide(Req(get("/")).with("Host", "LOCALHOST:4242").with("Origin", "http://localhost:4242"));
  EXPECT_EQ(d.action, Action::Asset);
  // HEAD is decided like GET and differs only in the headOnly mark.
  Req head = get("/");
  head.method = "HEAD";
  d = decide(head);
  EXPECT_EQ(d.action, Action::Asset);
  EXPECT_TRUE(d.headOnly);

  EXPECT_EQ(decide(get("/events")).action, Action::Events);
  // An Origin is optional, but one that is sent has to name this server. The method name is what
  // follows /call/ in the path.
  d = decide(Req(post("/call/Start")).with("Origin", "http://127.0.0.1:4242"));
  ASSERT_EQ(d.action, Action::Call);
  EXPECT_EQ(d.method, "Start");
  EXPECT_TRUE(d.authorised);
  EXPECT_EQ(decide(post("/bye", 0)).action, Action::Bye);
  // The field's name in any case, its value between blanks.
  d = decide(Req(post("/call/About"))
                 .with("X-Sizemole-Secret", "")
                 .add("x-sizemole-secret", " " + std::string(kSecret)));
  EXPECT_EQ(d.action, Action::Call);
  // A body whose end is known from its chunks.
  EXPECT_EQ(decide(Req(post("/call/Start", 0)).add("Transfer-Encoding", " Chunked")).action,
            Action::Call);
}

// The secret comes in its header field only; the page tree needs none, and
// everything that acts or tells needs it.
TEST(DecideRequest, TheSecretTravelsInItsHeaderField) {
  const std::string secret(kSecret);
  std::string wrong = secret;
  // The wrong secret has the right length and differs only in its last character, so a comparison
  // that stopped early would let it pass.
  wrong.back() = 'X';
  struct Case {
    const char* what;
    Req req;
    Action action;
    int status;
  };
  // The lambda's return type is deduced as plain Req, so the reference that with returns is copied
  // out before the parameter r goes away. A reference return type here would dangle.
  auto without = [](Req r) { return r.with("X-Sizemole-Secret", ""); };
  // A missing secret and a wrong one are not the same on the page: without any it is served, with
  // a wrong one it is refused with 403. The empty case uses a blank, because with would drop the
  // field for an empty value. Two fields are refused even though both hold the right secret.
  const Case cases[] = {
      {"the page without it", without(get("/")), Action::Asset, 200},
      {"a script without it", without(get("/assets/app.js")), Action::Asset, 200},
      {"a token in the page's query is no secret", without(get("/?token=" + secret)), Action::Asset,
       200},
      {"a call without it", without(post("/call/Start")), Action::Reject, 403},
      {"the events without it", without(get("/events")), Action::Reject, 403},
      {"goodbye without it", without(post("/bye", 0)), Action::Reject, 403},
      {"a call with the secret as a cookie",
       without(post("/call/Start")).add("Cookie", "sizemole_4242=" + secret), Action::Reject, 403},
      {"the events with the secret as a token", without(get("/events?token=" + secret)),
       Action::Reject, 403},
      {"a wrong one on a call", Req(post("/call/Start")).with("X-Sizemole-Secret", wrong),
       Action::Reject, 403},
      {"a wrong one on the page", Req(get("/")).with("X-Sizemole-Secret", wrong), Action::Reject,
       403},
      {"a short one", Req(get("/events")).with("X-Sizemole-Secret", secret.substr(1)),
       Action::Reject, 403},
      {"an empty one", Req(get("/events")).with("X-Sizemole-Secret", " "), Action::Reject, 403},
      {"two of them", Req(get("/events")).add("X-Sizemole-Secret", secret), Action::Reject, 403},
  };
  for (const Case& c : cases) {
    const Decision d = decide(c.req);
    EXPECT_EQ(d.action, c.action) << c.what;
    EXPECT_EQ(d.status, c.status) << c.what;
    // This holds for the served pages too: being given an asset does not make a request
    // authorised.
    EXPECT_EQ(d.authorised, false) << c.what;
    if (d.action == Action::Reject) {
      EXPECT_FALSE(d.reason.empty()) << c.what;
      // A reason may end up in an answer or a log, so it must not repeat the secret.
      EXPECT_EQ(d.reason.find(secret), std::string::npos) << c.what;
    }
  }
}

TEST(DecideRequest, AReconnectingStreamBringsItsLastEventId) {
  EXPECT_FALSE(decide(get("/events")).lastEventId);
  struct Case {
    std::string value;
    std::optional<uint64_t> id;
  };
  // The limit of 19 digits keeps every accepted value within 64 bits: the largest, nineteen nines,
  // is below 2^64 = 18446744073709551616, which has 20 digits.
  const Case cases[] = {
      {"0", 0},
      {" 42 ", 42},
      {"9999999999999999999", 9999999999999999999ull},  // 19 digits, the most taken
      {"18446744073709551616", std::nullopt},           // beyond 64 bits
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    // An unusable id does not refuse the stream; it is opened as if no id had been sent. add is
    // needed here, as with would leave out the empty value.
    Decision d = decide(Req(get("/events")).add("Last-Event-ID", c.value));
    ASSERT_EQ(d.action, Action::Events) << c.value;
    EXPECT_EQ(d.lastEventId, c.id) << "'" << c.value << "'";
  }
  // Two of them say nothing certain.
  EXPECT_FALSE(
      decide(Req(get("/events")).add("Last-Event-ID", "1").add("last-event-id", "2")).lastEventId);
}

TEST(DecideRequest, RefusedRequests) {
  struct Case {
    const char* what;
    Req req;
    int status;
  };
  // Paths are decoded once and then checked, so %2e%2e is a dot-dot and gets 400, while %252e%252e
  // becomes the literal name %2e%2e, which is merely not found. A path that exists but is asked
  // for with the wrong method gets 405, not 404. A repeated Host or Origin is refused even when
  // both values are good.
  const Case cases[] = {
      {"no Host", Req(get("/")).with("Host", ""), 400},
      {"two Hosts", Req(get("/")).add("Host", "127.0.0.1:4242"), 403},
      {"foreign Host", Req(get("/")).with("Host", "evil.example:4242"), 403},
      {"Host without port", Req(get("/")).with("Host", "127.0.0.1"), 403},
      {"Host of another port", Req(get("/")).with("Host", "127.0.0.1:80"), 403},
      {"foreign Origin", Req(post("/call/Start")).with("Origin", "http://evil.example"), 403},
      {"null Origin", Req(post("/call/Start")).with("Origin", "null"), 403},
      {"https Origin", Req(get("/")).with("Origin", "https://127.0.0.1:4242"), 403},
      {"two Origins",
       Req(get("/")).add("Origin", "http://127.0.0.1:4242").add("Origin", "http://127.0.0.1:4242"),
       403},
      {"absolute target", get("http://127.0.0.1:4242/"), 400},
      {"two leading slashes", get("//evil.example/"), 400},
      {"fragment", get("/#x"), 400},
      {"dot dot", get("/assets/../index.html"), 400},
      {"dot", get("/./index.html"), 400},
      {"encoded dot dot", get("/assets/%2e%2e/index.html"), 400},
      {"encoded dot dot, mixed", get("/assets/.%2E/index.html"), 400},
      {"encoded slash and dots", get("/assets%2f..%2findex.html"), 400},
      {"backslash", get("/assets\\..\\index.html"), 400},
      {"encoded backslash", get("/assets%5capp.js"), 400},
      {"NUL", get("/index.html%00.js"), 400},
      {"broken escape", get("/index%2"), 400},
      {"bad hex", get("/index%zz"), 400},
      {"blank in target", get("/a b"), 400},
      {"not in the tree", get("/etc/passwd"), 404},
      {"double-encoded dots stay a name", get("/%252e%252e/x"), 404},
      {"unknown method", post("/call/Start.x"), 404},
      {"GET a call", get("/call/Start"), 405},
      {"POST an asset", post("/index.html"), 405},
      {"POST the events", post("/events"), 405},
      {"GET bye", get("/bye"), 405},
      {"DELETE",
       [] {
         // Req has no chained setter for the method, so a lambda called on the spot builds this
         // one.
         Req r = get("/");
         r.method = "DELETE";
         return r;
       }(),
       405},
      {"oversized body", post("/call/Start", 64 * 1024 + 1), 413},
      // The body's end is not known: it would be read as the next request.
      {"gzip without chunked", Req(post("/call/Start")).add("Transfer-Encoding", "gzip"), 400},
      {"gzip, then chunked", Req(post("/call/Start")).add("Transfer-Encoding", "gzip, chunked"),
       400},
      {"chunked twice", Req(post("/call/Start")).add("Transfer-Encoding", "chunked, chunked"), 400},
      {"two codings fields",
       Req(post("/call/Start"))
           .add("Transfer-Encoding", "chunked")
           .add("Transfer-Encoding", "chunked"),
       400},
      {"an unknown coding on a page", Req(get("/")).add("Transfer-Encoding", "identity"), 400},
  };
  for (const Case& c : cases) {
    // The request is built when the table is, so a failure is told apart only by the case's text,
    // which is streamed into each check.
    const Decision d = decide(c.req);
    EXPECT_EQ(d.action, Action::Reject) << c.what;
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_FALSE(d.reason.empty()) << c.what;
  }
  // An empty secret admits nobody.
  RequestHead head;
  head.method = "GET";
  head.target = "/events";
  head.fields = {{"Host", "127.0.0.1:1"}, {"X-Sizemole-Secret", ""}};
  RequestRules rules;
  // The port agrees with the Host field above, so the refusal cannot come from the host check.
  rules.port = 1;
  rules.assets = lookup;
  EXPECT_EQ(decideRequest(head, rules).action, Action::Reject);
}

// The pairs differ at the last character, in length and at the first character, which covers a
// comparison that skips either end or ignores the longer text's tail. Only the results are tested
// here, not the time taken.
TEST(ConstantTimeEqual, ComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
  EXPECT_FALSE(constantTimeEqual("xbc", "abc"));
}

}  // namespace
}  // namespace sizemole::desktop
