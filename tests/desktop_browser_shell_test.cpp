// Tests of the browser shell against the real server on a loopback port: the
// page and its secret, calls, the event stream, every kind of bad request
// refused while the server goes on serving, and connections that try to
// lock the page out.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>
#include <utility>

#include "desktop/browser_shell.h"
#include "desktop/gui.h"
#include "desktop/methods.h"
#include "platform/launch.h"
#include "support/fake_fs.h"
#include "support/http_client.h"
#include "support/recording_trash.h"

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
    config.methods = table ? table : &methods;
    config.assets = lookup;
    ASSERT_FALSE(newBrowserShell(config, shell, options));
    ASSERT_FALSE(shell->listen());
    port = shell->port();
    secretField = "X-Sizemole-Secret: " + shell->secret() + "\r\n";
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
    o.maxBody = 64 * 1024;
    return o;
  }
  void TearDown() override {
    methods.release();
    if (shell) shell->stop();
    if (runner.joinable()) runner.join();
    EXPECT_FALSE(runError) << runError.message();
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\n" + host() + "\r\n";
  }
  std::string postCall(const std::string& method, const std::string& body,
                       const std::string& extra = "") {
    return "POST /call/" + method + " HTTP/1.1\r\n" + host() + secretField + extra +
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
    auto r = exchange(get("/"));
    ASSERT_TRUE(r) << "no answer after: " << after;
    EXPECT_EQ(r->status, 200) << after;
    EXPECT_EQ(r->body, kTree[0].body) << after;
  }
  // Opens an event stream and waits until the server counts it; `read`, if
  // given, receives what was read by then (which may go past the head).
  std::unique_ptr<HttpClient> openStream(const std::string& lastEventId = "",
                                         std::string* read = nullptr) {
    auto c = std::make_unique<HttpClient>(port);
    c->send("GET /events HTTP/1.1\r\n" + host() + secretField +
            (lastEventId.empty() ? "" : "Last-Event-ID: " + lastEventId + "\r\n") + "\r\n");
    std::string head = c->readUntil("retry: 1000\n\n");
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    if (read) *read = head;
    return c;
  }

  TestMethods methods;
  MethodTable* table = nullptr;  // the methods served instead of `methods`
  std::shared_ptr<BrowserShell> shell;
  uint16_t port = 0;
  std::string secretField;  // "X-Sizemole-Secret: ...\r\n"
  std::thread runner;
  Error runError;
  std::atomic<bool> ended{false};
};

TEST_F(BrowserShellTest, ThePageNeedsNoSecretAndGetsNoCookie) {
  start();
  EXPECT_GE(shell->secret().size(), 32u);  // 128 bits and more, in hex
  // The secret in the fragment, which the browser does not send.
  EXPECT_EQ(shell->pageURL(),
            "http://127.0.0.1:" + std::to_string(port) + "/#token=" + shell->secret());

  HttpClient c(port);
  for (const std::string& target : {std::string("/"), "/?token=" + shell->secret()}) {
    c.send(get(target));
    auto r = c.response();
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body, kTree[0].body);
    EXPECT_EQ(r->header("set-cookie"), "");
    EXPECT_EQ(r->header("location"), "");
    EXPECT_EQ(r->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->header("content-security-policy"), "default-src 'self'");
    EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r->header("referrer-policy"), "no-referrer");
    EXPECT_EQ(r->header("cache-control"), "no-store");
  }

  c.send("HEAD /assets/app.js HTTP/1.1\r\n" + host() + "\r\n");
  const size_t before = c.buffered().size();
  std::string head = c.readUntil("\r\n\r\n");
  EXPECT_EQ(before, 0u);
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");  // no body follows

  // What acts or tells needs the secret's field; nothing else stands in.
  const std::string cookie = "Cookie: sizemole_" + std::to_string(port) + "=" + shell->secret();
  for (const std::string& request :
       {"POST /call/Echo HTTP/1.1\r\n" + host() + "Content-Length: 2\r\n\r\n[]",
        "POST /call/Echo HTTP/1.1\r\n" + host() + cookie + "\r\nContent-Length: 2\r\n\r\n[]",
        "GET /events?token=" + shell->secret() + " HTTP/1.1\r\n" + host() + "\r\n",
        "POST /bye HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n"}) {
    auto r = exchange(request);
    ASSERT_TRUE(r) << request;
    EXPECT_EQ(r->status, 403) << request;
  }
  EXPECT_EQ(methods.calls, 0);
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
      {"no secret", "GET /events HTTP/1.1\r\n" + host() + "\r\n", 403},
      {"wrong secret",
       "GET /events HTTP/1.1\r\n" + host() + "X-Sizemole-Secret: " + wrong + "\r\n\r\n", 403},
      {"foreign Host",
       "GET /events HTTP/1.1\r\nHost: attacker.example:" + p + "\r\n" + secretField + "\r\n", 403},
      {"foreign Origin", postCall("Echo", "[]", "Origin: http://attacker.example\r\n"), 403},
      {"null Origin", postCall("Echo", "[]", "Origin: null\r\n"), 403},
      {"dot dot", get("/assets/../index.html"), 400},
      {"encoded dot dot", get("/assets/%2e%2e/index.html"), 400},
      {"encoded separator and dots", get("/assets%2F%2E%2E%2Findex.html"), 400},
      {"not in the tree", get("/etc/passwd"), 404},
      {"malformed body", postCall("Echo", "[1,"), 400},
      {"body not an array", postCall("Echo", R"({"a":1})"), 400},
      {"oversized body", postCall("Echo", "[\"" + std::string(70 * 1024, 'x') + "\"]"), 413},
      {"oversized header",
       "GET / HTTP/1.1\r\n" + host() + "X-Big: " + std::string(9000, 'x') + "\r\n\r\n", 431},
      {"malformed request", "HELLO THERE\r\n\r\n", 400},
      {"chunked body beyond the limit",
       "POST /call/Echo HTTP/1.1\r\n" + host() + secretField +
           "Transfer-Encoding: chunked\r\n\r\n" + "11000\r\n" + std::string(0x11000, 'x') +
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

// A body whose end the server cannot know (RFC 9112 6.3) is answered 400
// and the connection closed: its bytes are never taken for a request.
TEST_F(BrowserShellTest, ABodyOfUnknownLengthEndsTheConnection) {
  start();
  const std::string smuggled = postCall("Echo", "[\"smuggled\"]");
  for (const char* coding : {"gzip", "gzip, chunked", "chunked, gzip"}) {
    SCOPED_TRACE(coding);
    HttpClient c(port);
    c.send("POST /call/Echo HTTP/1.1\r\n" + host() + secretField + "Transfer-Encoding: " + coding +
           "\r\n\r\n" + smuggled);
    auto r = c.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(c.closedWithin(5s));
    EXPECT_EQ(c.buffered(), "");  // no second answer
  }
  EXPECT_EQ(methods.calls, 0);
}

TEST_F(BrowserShellTest, TheOldestConnectionWithoutTheSecretMakesRoom) {
  BrowserShellOptions o = testOptions();
  o.readTimeout = 30s;  // the idle connections would hold their places
  start(o);
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<HttpClient>(port));
    idle.back()->send("GET");
    // Accepted in this order.
    std::this_thread::sleep_for(20ms);
  }
  // Two newcomers, which stay: the two oldest idle ones give way, the
  // others stay.
  HttpClient page(port);
  page.send(get("/"));
  auto r = page.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kTree[0].body);
  HttpClient caller(port);
  caller.send(postCall("Echo", "[1]"));
  r = caller.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":[1]})");
  EXPECT_TRUE(idle[0]->closedWithin(5s));
  EXPECT_TRUE(idle[1]->closedWithin(5s));
  for (int i = 2; i < 8; ++i) EXPECT_FALSE(idle[size_t(i)]->closedWithin(50ms)) << i;

  // Connections that showed the secret have slots of their own, which the
  // idle ones do not take; when those are full (the caller's and seven
  // streams), the secret's holder is told.
  std::vector<std::unique_ptr<HttpClient>> streams;
  for (int i = 0; i < 7; ++i) streams.push_back(openStream());
  r = exchange(postCall("Echo", "[2]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  for (auto& stream : streams) EXPECT_FALSE(stream->closedWithin(10ms));
  expectServing("the secret's slots full");
  streams.pop_back();
  for (int i = 0; i < 100; ++i) {
    r = exchange(postCall("Echo", "[3]"));
    if (r && r->status == 200) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":[3]})");
}

// Connections of one kind, held open by a thread of their own: each one
// that the server closes is opened again at once, as a hostile local user
// would. Each starts by sending `opening`; a trickling one then sends one
// more byte every tick.
class Crowd {
 public:
  Crowd(uint16_t port, size_t size, std::string opening, bool trickle)
      : port_(port), opening_(std::move(opening)), trickle_(trickle), sockets_(size) {
    thread_ = std::thread([this] { run(); });
  }
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }
  int connects() const { return connects_; }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  void run() {
    while (!stop_) {
      for (auto& socket : sockets_) {
        if (socket && !gone(*socket)) {
          boost::system::error_code ec;
          if (trickle_) boost::asio::write(*socket, boost::asio::buffer("X", 1), ec);
          if (!ec) continue;
        }
        socket = std::make_unique<Socket>(io_);
        boost::system::error_code ec;
        socket->connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}, ec);
        if (ec) continue;
        ++connects_;
        socket->non_blocking(true, ec);
        boost::asio::write(*socket, boost::asio::buffer(opening_), ec);
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // Whether the server has closed the connection; what it sent is dropped.
  // A trickling one goes on after the server has stopped sending (after a
  // refusal), until a write fails.
  bool gone(Socket& socket) const {
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      socket.read_some(boost::asio::buffer(buf), ec);
      if (ec == boost::asio::error::would_block) return false;
      if (ec == boost::asio::error::eof) return !trickle_;
      if (ec) return true;
    }
  }

  uint16_t port_;
  std::string opening_;
  bool trickle_;
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connects_{0};
  std::thread thread_;
};

// Without the secret nobody can lock the page out: 64 connections that say
// nothing, that trickle a request's head a byte at a time, or that trickle
// after a refusal, each opened again when closed, leave every authorised
// call answered within a second.
TEST_F(BrowserShellTest, NobodyWithoutTheSecretCanLockThePageOut) {
#ifdef _WIN32
  // Under Wine every socket call goes through the Wine server, which makes
  // the crowd and the server many times slower than on a system of their
  // own. A server that locks the page out closes the call's connection at
  // once or never answers it, so a longer wait shows that as well; and
  // the slow crowd comes back fewer times.
  constexpr auto kAnswerWithin = 5000ms;
  auto closedAtLeast = [](int calls) { return calls + 16; };
#else
  constexpr auto kAnswerWithin = 1000ms;
  auto closedAtLeast = [](int) { return 64; };
#endif
  BrowserShellOptions o = testOptions();
  o.readTimeout = 1000ms;
  o.maxConnections = 64;
  start(o);
  const struct {
    const char* what;
    std::string opening;
    bool trickle;
  } kinds[] = {
      {"silent", "", false},
      {"trickling", "GET / HTTP/1.1\r\n", true},
      {"refused, then trickling", "GET /events HTTP/1.1\r\n" + host() + "\r\n", true},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    Crowd crowd(port, 64, kind.opening, kind.trickle);
    while (crowd.connects() < 64) std::this_thread::sleep_for(10ms);
    // Held for twice the read timeout; a call now and then, on a
    // connection of its own as the page's first call would be.
    const auto end = std::chrono::steady_clock::now() + 2 * o.readTimeout;
    int calls = 0;
    while (std::chrono::steady_clock::now() < end) {
      const auto sent = std::chrono::steady_clock::now();
      HttpClient c(port);
      ASSERT_TRUE(c.connected());
      c.send(postCall("Echo", "[" + std::to_string(calls) + "]"));
      auto r = c.response(kAnswerWithin);
      ASSERT_TRUE(r) << "call " << calls << " not answered in time";
      EXPECT_EQ(r->body, "{\"result\":[" + std::to_string(calls) + "]}");
      EXPECT_LT(std::chrono::steady_clock::now() - sent, kAnswerWithin);
      ++calls;
      std::this_thread::sleep_for(100ms);
    }
    // The deadlines held however the bytes trickled: the server closed the
    // first ones (here all 64 of them, timed out or displaced by a call;
    // under Wine more than the calls displaced), and they came back.
    EXPECT_GE(crowd.connects(), 64 + closedAtLeast(calls));
  }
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
  auto bye =
      exchange("POST /bye HTTP/1.1\r\n" + host() + secretField + "Content-Length: 0\r\n\r\n");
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
  auto bye =
      exchange("POST /bye HTTP/1.1\r\n" + host() + secretField + "Content-Length: 0\r\n\r\n");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 204);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(ended);
  expectServing("a goodbye");
}

// What a stand-in browser was started on: the forwarding page's path, and
// its text at that moment; set on the shell's thread.
struct Opened {
  std::mutex mu;
  std::string path, text;

  std::pair<std::string, std::string> now() {
    std::lock_guard<std::mutex> lock(mu);
    return {path, text};
  }
};

// The whole of a file; "" when it cannot be read.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in for the browser that opens the page: it records what it was
// started on and fails with `failure`, if set.
BrowserShellOptions withBrowser(BrowserShellOptions o, Opened* opened, Error failure = {}) {
  o.openBrowser = true;
  o.openPage = [opened, failure](const std::string& path) {
    std::lock_guard<std::mutex> lock(opened->mu);
    opened->path = path;
    opened->text = fileText(path);
    return failure;
  };
  return o;
}

TEST_F(BrowserShellTest, ABrowserThatNeverShowsThePageEndsTheRunWithTheReason) {
  Opened opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened);
  o.firstPageWithin = 1000ms;
  const auto startedAt = std::chrono::steady_clock::now();
  start(o);
  // Requests that are no page's event stream do not count.
  expectServing("the start");
  // The page for the browser is kept while it may come.
  EXPECT_EQ(fileText(opened.now().first), forwardingPageText(shell->pageURL()));
  runner.join();
  const auto took = std::chrono::steady_clock::now() - startedAt;
  // The browser was started on a page that forwards to the address, and
  // the page is gone with the run.
  EXPECT_EQ(opened.path.find(shell->secret()), std::string::npos) << opened.path;
  EXPECT_EQ(opened.text, forwardingPageText(shell->pageURL()));
  EXPECT_FALSE(std::ifstream(opened.path).good()) << opened.path;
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
  Opened opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened);
  o.firstPageWithin = 500ms;
  start(o);
  openStream()->close();  // a page came, and went for another tab, say
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(ended);
  expectServing("the deadline");
}

TEST_F(BrowserShellTest, WithoutABrowserTheUrlIsTheWayInAndTheServerGoesOn) {
  Opened opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened, Error("no such browser"));
  o.firstPageWithin = 300ms;  // not for a browser that never started
  start(o);
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(ended);
  expectServing("a browser that did not start");
  const auto [path, text] = opened.now();
  EXPECT_NE(text, "");
  EXPECT_FALSE(std::ifstream(path).good()) << "the page for no browser is gone";
}

TEST_F(BrowserShellTest, WithoutABrowserNorAnyoneToReadTheUrlTheRunEnds) {
  Opened opened;
  BrowserShellOptions o = withBrowser(testOptions(), &opened, Error("no such browser"));
  o.serveWithoutBrowser = false;
  start(o);
  runner.join();
  EXPECT_EQ(runError.message(), "no browser could be started (no such browser)");
  EXPECT_EQ(desktopFailureText(runError),
            "sizemole could not open its page: no browser could be started (no such browser)");
  runError = {};
}

TEST_F(BrowserShellTest, ACallBodyHoldsTenThousandLongPaths) {
  BrowserShellOptions o = testOptions();
  o.maxBody = BrowserShellOptions{}.maxBody;
  o.readTimeout = 60s;  // 3 MB each way takes its time under Wine
  start(o);
  std::string args = "[\"s0\",[";
  for (int i = 0; i < 10000; ++i) args += (i ? ",\"" : "\"") + std::string(300, 'p') + "\"";
  args += "]]";
  HttpClient c(port);
  ASSERT_TRUE(c.send(postCall("Echo", args)));
  auto r = c.response(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body.size(), args.size() + 11);  // {"result":...}

  // One byte more than the limit is refused from the head.
  std::string over = postCall("Echo", "[]");
  over.replace(over.find("Content-Length: 2"), 17,
               "Content-Length: " + std::to_string(o.maxBody + 1));
  over.resize(over.size() - 2);
  r = exchange(over);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST_F(BrowserShellTest, TrashTakesTheSameChannelAsEveryOtherMethod) {
  // The service's own methods, over a fake tree and a trash that records.
  sizemole::testing::FakeFileSystem fs;
  fs.addDir("/r");
  fs.addFile("/r/a", 10);
  sizemole::testing::RecordingTrash trash;
  std::shared_ptr<SearchService> service = NewSearchService(fs, trash);
  SearchRequest search;
  search.Root = "/r";
  std::string id;
  ASSERT_FALSE(service->Start(search, id));
  for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
  std::unique_ptr<MethodTable> serviceMethods = newServiceMethods(service);
  table = serviceMethods.get();
  start();

  const std::string body = "[\"" + id + "\",[\"/r/a\"]]";
  const std::string p = std::to_string(port);
  const std::string unsecret =
      "POST /call/Trash HTTP/1.1\r\n" + host() +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::string rebound = postCall("Trash", body);
  rebound.replace(rebound.find(host()), host().size(), "Host: attacker.example:" + p + "\r\n");
  struct Case {
    std::string what, request;
  };
  const Case refused[] = {
      {"no secret", unsecret},
      {"a foreign page", postCall("Trash", body, "Origin: http://attacker.example\r\n")},
      {"another port of this host", postCall("Trash", body, "Origin: http://127.0.0.1:1\r\n")},
      {"a rebound name", rebound},
  };
  for (const Case& c : refused) {
    auto r = exchange(c.request);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
    // Neither moved nor told: the answer says nothing of the file.
    EXPECT_EQ(r->body.find("/r/a"), std::string::npos) << c.what;
    EXPECT_EQ(r->header("access-control-allow-origin"), "") << c.what;
  }
  EXPECT_TRUE(trash.calls().empty());

  auto r = exchange(postCall("Trash", body, "Origin: http://127.0.0.1:" + p + "\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(
      r->body,
      R"({"result":{"moved":1,"bytes":10,"items":[{"path":"/r/a","moved":true,"bytes":10}]}})");
  ASSERT_EQ(trash.calls().size(), 1u);
  shell->stop();
  runner.join();
}

}  // namespace
}  // namespace sizemole::desktop
