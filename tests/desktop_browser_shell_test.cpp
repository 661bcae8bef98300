// Tests of the browser shell against the real server on a loopback port: the
// cookie handshake, calls, the event stream, and every kind of bad request
// refused while the server goes on serving.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "desktop/browser_shell.h"
#include "desktop/gui.h"
#include "support/http_client.h"

namespace sizemole::desktop {
namespace {

// One block of an event stream: "id: 3\nevent: x\ndata: {}" gives
// {"3", "x", "{}"}; a bare "id: 3" gives {"3", "", ""}.
struct Frame {
  std::string id, event, data;
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "{id " << f.id << ", event " << f.event << ", data " << f.data << "}";
}

// The complete blocks of a stream's text after its HTTP head, without the
// retry field and the comments; a block cut off at the end is left out.
std::vector<Frame> parseFrames(const std::string& text) {
  std::vector<Frame> out;
  size_t pos = text.find("\r\n\r\n");
  pos = pos == std::string::npos ? 0 : pos + 4;
  for (size_t end; (end = text.find("\n\n", pos)) != std::string::npos; pos = end + 2) {
    Frame f;
    bool any = false;
    for (size_t line = pos; line < end;) {
      size_t stop = std::min(text.find('\n', line), end);
      const std::string l = text.substr(line, stop - line);
      line = stop + 1;
      auto value = [&l](std::string_view field) { return l.substr(field.size()); };
      if (l.rfind("id: ", 0) == 0) f.id = value("id: "), any = true;
      if (l.rfind("event: ", 0) == 0) f.event = value("event: "), any = true;
      if (l.rfind("data: ", 0) == 0) f.data += value("data: "), any = true;
    }
    if (any) out.push_back(f);
  }
  return out;
}

Frame event(uint64_t id, std::string name, std::string data) {
  return {std::to_string(id), std::move(name), std::move(data)};
}

using sizemole::testing::HttpClient;
using sizemole::testing::HttpResponse;
using namespace std::chrono_literals;

const Asset kTree[] = {
    {"/index.html", "text/html; charset=utf-8", "<!doctype html><p>page</p>"},
    {"/assets/app.js", "text/javascript; charset=utf-8", "export {};"},
};

const Asset* lookup(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& a : kTree)
    if (a.path == path) return &a;
  return nullptr;
}

// Echo returns its arguments, Fail fails, Hold blocks until released.
class TestMethods : public MethodTable {
 public:
  Error call(std::string_view method, std::string_view args, std::string& result) override {
    ++calls;
    if (method == "Echo") {
      result = std::string(args);
      return {};
    }
    if (method == "Fail") return Error("it failed \"badly\"");
    if (method == "Hold") {
      std::unique_lock<std::mutex> lock(mu);
      held = true;
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
      result = "\"released\"";
      return {};
    }
    return Error("no method");
  }
  void waitHeld() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [this] { return held; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, released = false;
};

class BrowserShellTest : public ::testing::Test {
 protected:
  void start(BrowserShellOptions options = testOptions()) {
    ShellConfig config;
    config.name = "test";
    config.methods = &methods;
    config.assets = lookup;
    ASSERT_FALSE(newBrowserShell(config, shell, options));
    ASSERT_FALSE(shell->listen());
    port = shell->port();
    cookie = "sizemole_" + std::to_string(port) + "=" + shell->secret();
    runner = std::thread([this] {
      runError = shell->run();
      ended = true;
    });
  }
  static BrowserShellOptions testOptions() {
    BrowserShellOptions o;
    o.announce = false;
    o.openBrowser = false;
    o.handleSignals = false;
    o.readTimeout = 300ms;
    o.maxConnections = 8;
    return o;
  }
  void TearDown() override {
    methods.release();
    if (shell) shell->stop();
    if (runner.joinable()) runner.join();
    EXPECT_FALSE(runError) << runError.message();
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string getWithCookie(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\n" + host() + "Cookie: " + cookie + "\r\n\r\n";
  }
  std::string postCall(const std::string& method, const std::string& body,
                       const std::string& extra = "") {
    return "POST /call/" + method + " HTTP/1.1\r\n" + host() + "Cookie: " + cookie + "\r\n" +
           extra +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // One request on a connection of its own.
  std::optional<HttpResponse> exchange(const std::string& request) {
    HttpClient c(port);
    if (!c.connected() || !c.send(request)) return std::nullopt;
    return c.response();
  }
  // The page is still served.
  void expectServing(const std::string& after) {
    auto r = exchange(getWithCookie("/"));
    ASSERT_TRUE(r) << "no answer after: " << after;
    EXPECT_EQ(r->status, 200) << after;
    EXPECT_EQ(r->body, kTree[0].body) << after;
  }
  // Opens an event stream and waits until the server counts it; `read`, if
  // given, receives what was read by then (which may go past the head).
  std::unique_ptr<HttpClient> openStream(const std::string& lastEventId = "",
                                         std::string* read = nullptr) {
    auto c = std::make_unique<HttpClient>(port);
    c->send("GET /events HTTP/1.1\r\n" + host() + "Cookie: " + cookie + "\r\n" +
            (lastEventId.empty() ? "" : "Last-Event-ID: " + lastEventId + "\r\n") + "\r\n");
    std::string head = c->readUntil("retry: 1000\n\n");
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    if (read) *read = head;
    return c;
  }

  TestMethods methods;
  std::shared_ptr<BrowserShell> shell;
  uint16_t port = 0;
  std::string cookie;
  std::thread runner;
  Error runError;
  std::atomic<bool> ended{false};
};

TEST_F(BrowserShellTest, TheTokenIsTradedForACookieAndThePageIsServedSafely) {
  start();
  EXPECT_GE(shell->secret().size(), 32u);  // 128 bits and more, in hex
  EXPECT_EQ(shell->pageURL(),
            "http://127.0.0.1:" + std::to_string(port) + "/?token=" + shell->secret());

  HttpClient c(port);
  c.send("GET /?token=" + shell->secret() + " HTTP/1.1\r\n" + host() + "\r\n");
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->header("location"), "/");
  EXPECT_EQ(r->header("set-cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");

  // The same connection goes on with the cookie.
  c.send(getWithCookie("/"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kTree[0].body);
  EXPECT_EQ(r->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->header("content-security-policy"), "default-src 'self'");
  EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
  EXPECT_EQ(r->header("referrer-policy"), "no-referrer");
  EXPECT_EQ(r->header("cache-control"), "no-store");

  c.send("HEAD /assets/app.js HTTP/1.1\r\n" + host() + "Cookie: " + cookie + "\r\n\r\n");
  const size_t before = c.buffered().size();
  std::string head = c.readUntil("\r\n\r\n");
  EXPECT_EQ(before, 0u);
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");  // no body follows
}

TEST_F(BrowserShellTest, CallsAnswerResultOrError) {
  start();
  HttpClient c(port);
  c.send(postCall("Echo", R"([1,"a",{"b":null}])",
                  "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"));
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "application/json");
  EXPECT_EQ(r->body, R"({"result":[1,"a",{"b":null}]})");

  c.send(postCall("Fail", "[]"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"error":"it failed \"badly\""})");

  // A client that asks leave before sending its body.
  const std::string call = postCall("Echo", "[3]", "Expect: 100-continue\r\n");
  const size_t bodyAt = call.size() - 3;
  c.send(call.substr(0, bodyAt));
  EXPECT_EQ(c.readUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(call.substr(bodyAt));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":[3]})");
}

TEST_F(BrowserShellTest, BadRequestsAreRefusedAndTheServerGoesOn) {
  start();
  const std::string secret = shell->secret();
  std::string wrong = secret;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string p = std::to_string(port);
  struct Case {
    std::string what, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"no secret", "GET / HTTP/1.1\r\n" + host() + "\r\n", 403},
      {"wrong token", "GET /?token=" + wrong + " HTTP/1.1\r\n" + host() + "\r\n", 403},
      {"wrong cookie",
       "GET / HTTP/1.1\r\n" + host() + "Cookie: sizemole_" + p + "=" + wrong + "\r\n\r\n", 403},
      {"foreign Host",
       "GET / HTTP/1.1\r\nHost: attacker.example:" + p + "\r\nCookie: " + cookie + "\r\n\r\n", 403},
      {"foreign Origin", postCall("Echo", "[]", "Origin: http://attacker.example\r\n"), 403},
      {"null Origin", postCall("Echo", "[]", "Origin: null\r\n"), 403},
      {"dot dot", getWithCookie("/assets/../index.html"), 400},
      {"encoded dot dot", getWithCookie("/assets/%2e%2e/index.html"), 400},
      {"encoded separator and dots", getWithCookie("/assets%2F%2E%2E%2Findex.html"), 400},
      {"not in the tree", getWithCookie("/etc/passwd"), 404},
      {"malformed body", postCall("Echo", "[1,"), 400},
      {"body not an array", postCall("Echo", R"({"a":1})"), 400},
      {"oversized body", postCall("Echo", "[\"" + std::string(70 * 1024, 'x') + "\"]"), 413},
      {"oversized header",
       "GET / HTTP/1.1\r\n" + host() + "X-Big: " + std::string(9000, 'x') + "\r\n\r\n", 431},
      {"malformed request", "HELLO THERE\r\n\r\n", 400},
      {"chunked body beyond the limit",
       "POST /call/Echo HTTP/1.1\r\n" + host() + "Cookie: " + cookie +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + "11000\r\n" + std::string(0x11000, 'x') +
           "\r\n0\r\n\r\n",
       413},
  };
  for (const Case& c : cases) {
    auto r = exchange(c.request);
    ASSERT_TRUE(r) << c.what;
    SCOPED_TRACE(c.what + ": " + r->body);
    EXPECT_EQ(r->status, c.status) << c.what;
    expectServing(c.what);
  }
  EXPECT_EQ(methods.calls, 0);  // no refused call reached the methods

  {
    auto r = exchange(postCall("Echo", "[1,"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->body, R"({"error":"the request body is not a JSON array of arguments"})");
  }
}

TEST_F(BrowserShellTest, SlowRequestsAreDropped) {
  start();
  // A header that never ends is cut off after the read timeout.
  HttpClient slow(port);
  slow.send("GET / HTTP/1.1\r\n" + host());
  EXPECT_TRUE(slow.closedWithin(5s));
  EXPECT_EQ(slow.buffered(), "");
  expectServing("a slow request");

  // A body that never comes in full, likewise.
  const std::string call = postCall("Echo", "[1,2,3]");
  HttpClient slowBody(port);
  slowBody.send(call.substr(0, call.size() - 3));
  EXPECT_TRUE(slowBody.closedWithin(5s));
  EXPECT_EQ(methods.calls, 0);
  expectServing("a slow body");
}

TEST_F(BrowserShellTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  BrowserShellOptions o = testOptions();
  o.readTimeout = 30s;  // the idle connections hold their places
  start(o);
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<HttpClient>(port));
    idle.back()->send("GET");
  }
  HttpClient surplus(port);
  surplus.send(getWithCookie("/"));
  EXPECT_TRUE(surplus.closedWithin(10s));
  EXPECT_EQ(surplus.buffered(), "");
  idle.clear();
  // The server sees them go and takes new ones again.
  for (int i = 0; i < 100; ++i) {
    auto r = exchange(getWithCookie("/"));
    if (r) break;
    std::this_thread::sleep_for(20ms);
  }
  expectServing("the connection cap");
}

TEST_F(BrowserShellTest, EventsReachEveryStreamInTheOrderEmitted) {
  start();
  EXPECT_FALSE(shell->Emit("nobody", "{}"));  // no page listening

  auto a = openStream();
  auto b = openStream();
  // The server counts a stream once its head is out; give it that moment.
  for (int i = 0; i < 100 && !shell->Emit("probe", "{}"); ++i) std::this_thread::sleep_for(10ms);

  // Two threads emit at once; each one's events keep their order.
  constexpr int kPerThread = 500;
  auto emitMany = [this](const std::string& who) {
    for (int i = 0; i < kPerThread; ++i)
      shell->Emit("search-progress", "{\"who\":\"" + who + "\",\"n\":" + std::to_string(i) + "}");
  };
  std::thread t1(emitMany, "x"), t2(emitMany, "y");
  t1.join();
  t2.join();
  shell->Emit("search-done", "{\"line\":1,\n\"line2\":2}");

  for (HttpClient* c : {a.get(), b.get()}) {
    const std::string stream = c->readUntil("\"line2\":2}\n\n");
    // A line break in a payload starts another data field.
    EXPECT_NE(stream.find("event: search-done\ndata: {\"line\":1,\ndata: \"line2\":2}\n\n"),
              std::string::npos);
    int next[2] = {0, 0};
    size_t pos = 0;
    const std::string progress = "event: search-progress\ndata: {\"who\":\"";
    while ((pos = stream.find(progress, pos)) != std::string::npos) {
      pos += progress.size();
      const int who = stream[pos] == 'x' ? 0 : 1;
      const int n = std::stoi(stream.substr(stream.find("\"n\":", pos) + 4));
      EXPECT_EQ(n, next[who]);
      next[who] = n + 1;
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
  }
}

TEST_F(BrowserShellTest, AQuietStreamOutlivesTheWriteTimeout) {
  BrowserShellOptions o = testOptions();
  o.writeTimeout = 200ms;
  o.keepAliveEvery = 60s;
  start(o);
  auto stream = openStream();
  EXPECT_FALSE(stream->closedWithin(800ms));
  shell->Emit("search-done", "{\"n\":1}");
  EXPECT_NE(stream->readUntil("{\"n\":1}\n\n", 5s).find("{\"n\":1}"), std::string::npos);
}

// A page too busy to read: the server gives up on its stream after the
// write timeout, and the page reconnects with the id of the last event it
// got in full. It gets exactly the events after that one, in order, then
// the live ones.
TEST_F(BrowserShellTest, AReconnectingStreamGetsExactlyTheEventsItMissed) {
  BrowserShellOptions o = testOptions();
  o.writeTimeout = 300ms;
  start(o);
  shell->Emit("search-progress", "{\"n\":0}");  // id 1, before the page
  std::string seen;
  auto first = openStream("", &seen);
  shell->Emit("search-progress", "{\"n\":1}");
  seen += first->readUntil("{\"n\":1}\n\n", 5s);
  std::vector<Frame> got = parseFrames(seen);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], (Frame{"1", "", ""}));  // a fresh stream starts at the newest id
  const uint64_t probes = std::stoull(got.back().id);

  // 16 MB of results while the page reads nothing: more than the sockets
  // hold, so the server's write times out and the stream closes.
  const std::string filler(32 * 1024, 'x');
  std::vector<Frame> emitted;
  for (int i = 0; i < 500; ++i) {
    std::string data = "{\"i\":" + std::to_string(i) + ",\"f\":\"" + filler + "\"}";
    shell->Emit("search-results", data);
    emitted.push_back(event(probes + 1 + i, "search-results", data));
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(first->closedWithin(10s));
  got = parseFrames(seen + first->buffered());
  const uint64_t last = std::stoull(got.back().id);
  ASSERT_LT(last, probes + 500) << "the stream was not cut";

  // Two more while no stream is open.
  shell->Emit("search-results", "{\"i\":500}");
  shell->Emit("search-done", "{\"end\":1}");
  emitted.push_back(event(probes + 501, "search-results", "{\"i\":500}"));
  emitted.push_back(event(probes + 502, "search-done", "{\"end\":1}"));

  // The replay is some 12 MB: a reader slower than the write timeout (a
  // sanitizer build) has it cut as well, and goes on from the last event it
  // got whole, as EventSource does.
  std::vector<Frame> replayed;
  std::unique_ptr<HttpClient> second;
  std::string resumeFrom = std::to_string(last);
  for (int opened = 0; opened < 50; ++opened) {
    std::string text;
    second = openStream(resumeFrom, &text);
    text += second->readUntil("{\"end\":1}\n\n", 10s);
    for (Frame& f : parseFrames(text)) replayed.push_back(std::move(f));
    if (!replayed.empty() && replayed.back().event == "search-done") break;
    if (!replayed.empty()) resumeFrom = replayed.back().id;
  }
  shell->Emit("search-progress", "{\"live\":1}");
  emitted.push_back(event(probes + 503, "search-progress", "{\"live\":1}"));
  for (Frame& f : parseFrames("\r\n\r\n" + second->readUntil("{\"live\":1}\n\n", 5s)))
    replayed.push_back(std::move(f));
  const std::vector<Frame> expected(emitted.begin() + ptrdiff_t(last - probes), emitted.end());
  ASSERT_EQ(replayed.size(), expected.size());
  EXPECT_TRUE(replayed == expected) << "first replayed: " << replayed.front();
}

// What a stream opened with a Last-Event-ID gets first, when only the newest
// events are kept.
TEST_F(BrowserShellTest, AStreamThatMissedMoreThanIsKeptIsToldSo) {
  BrowserShellOptions o = testOptions();
  o.replayBytes = 1000;  // some 25 of the events below
  start(o);
  for (int i = 0; i < 60; ++i) shell->Emit("search-progress", "{\"n\":" + std::to_string(i) + "}");
  uint64_t newest = 60;
  struct Case {
    std::string what;
    std::function<std::string()> lastEventId;
    std::function<std::vector<Frame>()> first;
  };
  auto progress = [](uint64_t id) {
    return event(id, "search-progress", "{\"n\":" + std::to_string(id - 1) + "}");
  };
  const std::vector<Case> cases = {
      {"two missed", [&] { return std::to_string(newest - 2); },
       [&] {
         return std::vector<Frame>{progress(newest - 1), progress(newest)};
       }},
      {"nothing missed", [&] { return std::to_string(newest); },
       [] { return std::vector<Frame>{}; }},
      {"more missed than kept", [] { return std::string("3"); },
       [&] { return std::vector<Frame>{event(newest, "events-lost", "{}")}; }},
      {"an id not yet given", [&] { return std::to_string(newest + 5); },
       [&] { return std::vector<Frame>{event(newest, "events-lost", "{}")}; }},
      {"not a number", [] { return std::string("x"); },
       [&] {
         return std::vector<Frame>{{std::to_string(newest), "", ""}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Frame> expected = c.first();
    std::string text;
    auto stream = openStream(c.lastEventId(), &text);
    // A live event follows what the stream got first: nothing else comes
    // in between.
    shell->Emit("live", "{}");
    expected.push_back(event(++newest, "live", "{}"));
    text += stream->readUntil("event: live\ndata: {}\n\n", 5s);
    EXPECT_EQ(parseFrames(text), expected);
    stream->close();
  }
}

TEST_F(BrowserShellTest, KeptEventsAgeOut) {
  BrowserShellOptions o = testOptions();
  o.replayKeep = 100ms;
  start(o);
  shell->Emit("search-progress", "{}");
  shell->Emit("search-progress", "{}");
  std::this_thread::sleep_for(300ms);
  // Id 3 drops the first two; the I/O thread has it before it takes the
  // connection made after it.
  shell->Emit("search-done", "{}");
  std::string text;
  auto stream = openStream("1", &text);
  if (text.find("data: {}\n\n") == std::string::npos) text += stream->readUntil("data: {}\n\n", 5s);
  EXPECT_EQ(parseFrames(text), std::vector<Frame>{event(3, "events-lost", "{}")});
}

TEST_F(BrowserShellTest, ASlowCallHoldsUpNeitherEventsNorOtherCalls) {
  start();
  auto stream = openStream();
  HttpClient holder(port);
  holder.send(postCall("Hold", "[]"));
  methods.waitHeld();

  shell->Emit("search-progress", "{\"n\":1}");
  EXPECT_NE(stream->readUntil("{\"n\":1}", 5s).find("{\"n\":1}"), std::string::npos);
  auto r = exchange(postCall("Echo", "[2]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":[2]})");

  methods.release();
  r = holder.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":"released"})");
}

TEST_F(BrowserShellTest, KeepAliveCommentsFlowOnAnIdleStream) {
  BrowserShellOptions o = testOptions();
  o.keepAliveEvery = 50ms;
  start(o);
  auto stream = openStream();
  EXPECT_NE(stream->readUntil(": keep-alive\n\n", 5s).find(": keep-alive\n\n"), std::string::npos);
}

TEST_F(BrowserShellTest, StopEndsTheRun) {
  start();
  auto stream = openStream();
  shell->stop();
  runner.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(stream->closedWithin(2s));
}

TEST_F(BrowserShellTest, WithPageGoneExitTheRunEndsWhenTheLastStreamCloses) {
  BrowserShellOptions o = testOptions();
  o.exitWhenPageGone = true;
  o.pageGoneAfter = 1000ms;
  start(o);

  // A reload: the stream closes and another opens within the grace time.
  auto first = openStream();
  first->close();
  std::this_thread::sleep_for(50ms);
  auto second = openStream();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(ended);

  // The page says goodbye, its stream goes, and no other comes.
  auto bye = exchange("POST /bye HTTP/1.1\r\n" + host() + "Cookie: " + cookie +
                      "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 204);
  second->close();
  for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended);
}

TEST_F(BrowserShellTest, WithoutPageGoneExitTheRunGoesOn) {
  start();
  auto stream = openStream();
  stream->close();
  auto bye = exchange("POST /bye HTTP/1.1\r\n" + host() + "Cookie: " + cookie +
                      "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 204);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(ended);
  expectServing("a goodbye");
}

// A stand-in for the browser that opens the page: it records the URL and
// fails with `failure`, if set.
BrowserShellOptions withBrowser(BrowserShellOptions o, std::string* opened, Error failure = {}) {
  o.openBrowser = true;
  o.openPage = [opened, failure](const std::string& url) {
    *opened = url;
    return failure;
  };
  return o;
}

TEST_F(BrowserShellTest, ABrowserThatNeverShowsThePageEndsTheRunWithTheReason) {
  std::string opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened);
  o.firstPageWithin = 1000ms;
  const auto startedAt = std::chrono::steady_clock::now();
  start(o);
  // Requests that are no page's event stream do not count.
  expectServing("the start");
  runner.join();
  const auto took = std::chrono::steady_clock::now() - startedAt;
  EXPECT_EQ(opened, shell->pageURL());
  EXPECT_EQ(runError.message(), "the browser started but the page did not load within 1 s");
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 10s);
  // What a user without a console is told, in a message box on Windows.
  EXPECT_EQ(desktopFailureText(runError),
            "sizemole could not open its page: the browser started but the page did not load "
            "within 1 s");
  runError = {};
}

TEST_F(BrowserShellTest, APageThatCameInTimeIsServedPastTheDeadline) {
  std::string opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened);
  o.firstPageWithin = 500ms;
  start(o);
  openStream()->close();  // a page came, and went for another tab, say
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(ended);
  expectServing("the deadline");
}

TEST_F(BrowserShellTest, WithoutABrowserTheUrlIsTheWayInAndTheServerGoesOn) {
  std::string opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened, Error("no such browser"));
  o.firstPageWithin = 300ms;  // not for a browser that never started
  start(o);
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(ended);
  expectServing("a browser that did not start");
}

TEST_F(BrowserShellTest, WithoutABrowserNorAnyoneToReadTheUrlTheRunEnds) {
  std::string opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened, Error("no such browser"));
  o.serveWithoutBrowser = false;
  start(o);
  runner.join();
  EXPECT_EQ(runError.message(), "no browser could be started (no such browser)");
  EXPECT_EQ(desktopFailureText(runError),
            "sizemole could not open its page: no browser could be started (no such browser)");
  runError = {};
}

}  // namespace
}  // namespace sizemole::desktop
