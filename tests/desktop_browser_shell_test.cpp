// Tests of the browser shell against the real server on a loopback port: the
// cookie handshake, calls, the event stream, and every kind of bad request
// refused while the server goes on serving.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/browser_shell.h"
#include "support/http_client.h"

namespace sizemole::desktop {
namespace {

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
  // Opens an event stream and waits until the server counts it.
  std::unique_ptr<HttpClient> openStream() {
    auto c = std::make_unique<HttpClient>(port);
    c->send(getWithCookie("/events"));
    std::string head = c->readUntil("retry: 1000\n\n");
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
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

}  // namespace
}  // namespace sizemole::desktop
