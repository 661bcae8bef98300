// The browser shell: the loopback HTTP server that serves the search page.
//
// Threads. One thread, the one that calls run(), runs the I/O context and
// owns everything of the server: the acceptor, every connection, the list of
// open event streams, the timers. Method calls run on a small pool of their
// own, so a slow call never holds up the event streams; a call's reply is
// posted back to the I/O thread. Emit() may come from any thread: it numbers
// and formats the event once and posts it to the I/O thread under one lock,
// and the I/O thread's queue is first in, first out, so the ids rise in the
// order the events reach the replay buffer and every stream.
//
// Ending. stop() (or SIGINT, SIGTERM, the page gone, or no page come after
// the browser was started) closes the acceptor and every connection and
// cancels the timers; the I/O context then runs dry, every connection's
// last handler having run, and run() returns, with an error only when no
// page came. A call still on the pool holds the context open until its
// reply is posted.
#include "desktop/browser_shell.h"

// clang-format off
// Boost 1.74's asio/awaitable.hpp uses std::exchange without including it.
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
// clang-format on

#include <atomic>
#include <csignal>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "desktop/request.h"
#include "platform/launch.h"
#include "platform/random.h"
#include "platform/system.h"
#include "text/json.h"

namespace sizemole::desktop {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr size_t kHeaderLimit = 8 * 1024;
constexpr size_t kSecretBytes = 32;
// After a refusal, how long unread input is drained before the connection
// closes (closing with unread input would reset it and lose the answer).
// One deadline for the whole drain: more input does not extend it.
constexpr auto kLinger = std::chrono::seconds(1);

// Headers of every answer: nothing cached, nothing sniffed, no referrer, and
// the page may load only from here.
void secureHeaders(http::fields& f) {
  f.set(http::field::cache_control, "no-store");
  f.set("X-Content-Type-Options", "nosniff");
  f.set("Referrer-Policy", "no-referrer");
  f.set("Content-Security-Policy", "default-src 'self'");
}

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 0xF];
  }
  return out;
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// A system's or library's message in the form of ours: first letter lower.
std::string message(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}
std::string message(const beast::error_code& ec) { return message(ec.message()); }

#ifdef _WIN32
// Asio starts Winsock from a static object in every file that includes it,
// before main, which would load ws2_32.dll into every run of the command
// line. Made before Asio's own (a lower priority number is constructed
// first), this one tells Asio that Winsock is started elsewhere: by
// startWinsock(), when a browser shell is made.
__attribute__((init_priority(101))) net::detail::winsock_init<>::manual manualWinsock;

Error startWinsock() {
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result == 0) return {};
  return Error("cannot start Winsock: " +
               message(beast::error_code(result, net::error::get_system_category())));
}
#else
Error startWinsock() { return {}; }
#endif

// One event in the stream's form. A payload line break would end the data
// field, so each line of it gets a field of its own.
std::string eventFrame(uint64_t id, std::string_view name, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + name.size() + 48);
  frame += "id: ";
  frame += std::to_string(id);
  frame += "\nevent: ";
  for (char c : name)
    if (c != '\r' && c != '\n') frame += c;
  frame += '\n';
  size_t start = 0;
  for (;;) {
    size_t end = payload.find_first_of("\r\n", start);
    frame += "data: ";
    frame += payload.substr(start, end == std::string_view::npos ? end : end - start);
    frame += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  frame += '\n';
  return frame;
}

class Server;

// One connection: a sequence of requests, or after GET /events an event
// stream. Lives on the I/O thread; held by the handlers of its pending
// operations, and by a call's pool task while the call runs.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket);
  ~Session();
  void start() { readRequest(); }
  // Closes the socket; the pending operations end and release the session.
  void close();
  void sendEvent(std::shared_ptr<const std::string> frame);

  using Frame = std::shared_ptr<const std::string>;

  // The server's bookkeeping of connection slots (see Server::accept):
  // where the session stands in the list of those that have not shown the
  // secret, and whether it has shown it.
  std::optional<std::list<Session*>::iterator> pendingAt;
  bool authorised = false;

 private:
  void readRequest();
  void onHeader(beast::error_code ec);
  void readBody(const Decision& d);
  void act(const Decision& d);
  void refuse(int status, std::string_view text);
  void respond(http::response<http::string_body>&& res, bool keepAlive);
  void call(const std::string& method);
  void startEvents(std::optional<uint64_t> lastEventId);
  void writeNext();
  void linger();
  void drain();

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool closed_ = false;
  bool events_ = false;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  bool writing_ = false;
  char probe_[512];
};

class Server final : public BrowserShell {
 public:
  Server(const ShellConfig& config, const BrowserShellOptions& options)
      : config_(config),
        options_(options),
        acceptor_(io_),
        acceptRetry_(io_),
        pageGone_(io_),
        firstPage_(io_),
        keepAlive_(io_),
        signals_(io_) {}

  ~Server() override {
    pool_.stop();
    pool_.join();
    forwarding_.remove();
  }

  bool Emit(std::string_view name, std::string payloadJson) override {
    {
      // The id is taken and the event queued in one step: ids rise in the
      // order the I/O thread sees the events.
      std::lock_guard<std::mutex> lock(emitMu_);
      const uint64_t id = ++lastId_;
      auto frame = std::make_shared<const std::string>(eventFrame(id, name, payloadJson));
      net::post(io_, [this, id, frame = std::move(frame)] { deliver(id, frame); });
    }
    return openStreams_.load() > 0;
  }

  DialogManager* dialogs() override { return nullptr; }

  void openWindow(const WindowOptions& options) override {
    if (!options.startURL.empty() && options.startURL[0] == '/') startURL_ = options.startURL;
  }

  Error openURL(const std::string& url) override { return openInBrowser(url); }

  Error listen() override {
    if (acceptor_.is_open()) return {};
    unsigned char raw[kSecretBytes];
    if (Error err = systemRandom(raw, sizeof raw)) return err;
    secret_ = hex(raw, sizeof raw);

    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor_.close(ignored);
      return Error("cannot listen on 127.0.0.1: " + message(ec));
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return {};
  }

  uint16_t port() const override { return port_; }
  const std::string& secret() const override { return secret_; }

  std::string pageURL() const override {
    return "http://127.0.0.1:" + std::to_string(port_) + startURL_ + "#token=" + secret_;
  }

  void stop() override {
    net::post(io_, [this] { shutdown(); });
  }

  Error run() override {
    if (Error err = listen()) return err;
    accept();
    tickKeepAlive();
    if (options_.handleSignals) {
      beast::error_code ec;
      signals_.add(SIGINT, ec);
      if (!ec) signals_.add(SIGTERM, ec);
      if (ec) return Error("cannot take the interrupt signals: " + message(ec));
      signals_.async_wait([this](beast::error_code ec, int) {
        if (!ec) shutdown();
      });
    }
    const std::string url = pageURL();
    // The user's own terminal may show the secret; nothing else does.
    if (options_.announce)
      (void)standardError().write("sizemole: the search page is at " + url +
                                  " (open it in a browser; Ctrl+C ends sizemole)\n");
    // The browser is started on a forwarding page, kept until the end. A
    // stand-in browser knows where it opens the page.
    if (options_.openBrowser && (options_.openPage || hasDesktopSession())) {
      if (Error opened = startBrowser(url); !opened) {
        armFirstPage();
      } else if (options_.serveWithoutBrowser) {
        // The printed URL is the way in.
        if (options_.announce)
          (void)standardError().write("sizemole: no browser could be started (" + opened.message() +
                                      "); open the address above yourself\n");
      } else {
        shutdown();
        runLoop();
        return Error("no browser could be started (" + opened.message() + ")", opened);
      }
    }
    Error err = runLoop();
    forwarding_.remove();
    if (err) return err;
    return failure_;
  }

  // What sessions use, on the I/O thread.
  const BrowserShellOptions& options() const { return options_; }
  RequestRules rules() const {
    RequestRules r;
    r.port = port_;
    r.secret = secret_;
    r.assets = config_.assets;
    r.maxBody = options_.maxBody;
    return r;
  }
  MethodTable* methods() const { return config_.methods; }
  net::thread_pool& pool() { return pool_; }
  net::io_context& io() { return io_; }

  // A session that has shown the secret leaves the list of pending ones;
  // false when the slots for such sessions are all taken.
  bool authorise(Session* s) {
    if (s->authorised) return true;
    if (authorisedCount_ >= options_.maxConnections) return false;
    unlist(s);
    s->authorised = true;
    ++authorisedCount_;
    return true;
  }

  // A closed session no longer holds a slot.
  void unlist(Session* s) {
    if (!s->pendingAt) return;
    pending_.erase(*s->pendingAt);
    s->pendingAt.reset();
  }

  void sessionGone(Session* s) {
    unlist(s);
    if (s->authorised) --authorisedCount_;
    sessions_.erase(s);
    if (streams_.erase(s) > 0) {
      openStreams_.store(streams_.size());
      if (streams_.empty()) armPageGone();
    }
  }

  // Counts a new stream and returns what it gets before the live events:
  // the events after `lastEventId` that it missed, or the loss signal, or
  // only the newest id for a stream that starts afresh.
  std::vector<Session::Frame> streamOpened(Session* s, std::optional<uint64_t> lastEventId) {
    streams_.insert(s);
    openStreams_.store(streams_.size());
    pageGone_.cancel();
    pageSeen_ = true;
    firstPage_.cancel();
    std::vector<Session::Frame> first;
    if (!lastEventId) {
      first.push_back(
          std::make_shared<const std::string>("id: " + std::to_string(deliveredId_) + "\n\n"));
      return first;
    }
    const uint64_t last = *lastEventId;
    if (last == deliveredId_) return first;
    // Ids in the buffer run without a gap up to deliveredId_.
    if (last < deliveredId_ && !replay_.empty() && replay_.front().id <= last + 1) {
      for (auto it = replay_.begin() + ptrdiff_t(last + 1 - replay_.front().id);
           it != replay_.end(); ++it)
        first.push_back(it->frame);
      return first;
    }
    first.push_back(
        std::make_shared<const std::string>(eventFrame(deliveredId_, "events-lost", "{}")));
    return first;
  }

  void pageSaidBye() { armPageGone(); }

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // Out of descriptors, say: try again a little later rather than
        // spin on the same failure.
        if (!acceptor_.is_open() || ec == net::error::operation_aborted) return;
        acceptRetry_.expires_after(std::chrono::milliseconds(100));
        acceptRetry_.async_wait([this](beast::error_code ec) {
          if (!ec && acceptor_.is_open()) accept();
        });
        return;
      }
      // Slots. Every connection starts pending: it has not shown the
      // secret yet, and anyone on this machine can open one. When the
      // pending ones fill their slots, the oldest of them makes room, so
      // idle or trickling connections cannot lock the page out: a new one
      // has until its request arrives before it is the oldest. A
      // connection that shows the secret leaves the pending ones for slots
      // of its own, which only the secret's holder can fill.
      if (pending_.size() >= options_.maxConnections) pending_.front()->close();
      auto session = std::make_shared<Session>(*this, std::move(socket));
      sessions_.insert(session.get());
      session->pendingAt = pending_.insert(pending_.end(), session.get());
      session->start();
      accept();
    });
  }

  // An event, on the I/O thread: kept for replay and sent to every stream.
  void deliver(uint64_t id, const Session::Frame& frame) {
    const auto now = std::chrono::steady_clock::now();
    replay_.push_back({id, now, frame});
    replayBytes_ += frame->size();
    deliveredId_ = id;
    trimReplay(now);
    for (Session* s : streams_) s->sendEvent(frame);
  }

  void trimReplay(std::chrono::steady_clock::time_point now) {
    while (!replay_.empty() && (replayBytes_ > options_.replayBytes ||
                                now - replay_.front().at > options_.replayKeep)) {
      replayBytes_ -= replay_.front().frame->size();
      replay_.pop_front();
    }
  }

  void tickKeepAlive() {
    keepAlive_.expires_after(options_.keepAliveEvery);
    keepAlive_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      trimReplay(std::chrono::steady_clock::now());
      static const auto comment = std::make_shared<const std::string>(": keep-alive\n\n");
      for (Session* s : streams_) s->sendEvent(comment);
      tickKeepAlive();
    });
  }

  // Starts a browser on the forwarding page for `url`: the system's (an app
  // window where asked) or the stand-in, which gets the page's path.
  Error startBrowser(const std::string& url) {
    if (!options_.openPage) return openPrivatePage(url, options_.appWindow, forwarding_);
    if (Error err = forwarding_.write(url)) return err;
    Error err = options_.openPage(forwarding_.path());
    if (err) forwarding_.remove();
    return err;
  }

  // The deadline for the first page after a browser was started with it.
  void armFirstPage() {
    if (options_.firstPageWithin.count() <= 0 || pageSeen_ || stopping_) return;
    firstPage_.expires_after(options_.firstPageWithin);
    firstPage_.async_wait([this](beast::error_code ec) {
      if (ec || pageSeen_ || stopping_) return;
      failure_ =
          Error("the browser started but the page did not load within " +
                std::to_string(
                    std::chrono::ceil<std::chrono::seconds>(options_.firstPageWithin).count()) +
                " s");
      shutdown();
    });
  }

  void armPageGone() {
    if (!options_.exitWhenPageGone || stopping_) return;
    pageGone_.expires_after(options_.pageGoneAfter);
    pageGone_.async_wait([this](beast::error_code ec) {
      if (!ec && streams_.empty()) shutdown();
    });
  }

  // Runs the event loop until the server has shut down; what it throws
  // ends the run with an error instead of the process.
  Error runLoop() {
    try {
      io_.run();
    } catch (const std::exception& e) {
      return Error("the browser shell failed: " + message(e.what()));
    }
    return {};
  }

  void shutdown() {
    if (stopping_) return;
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    keepAlive_.cancel();
    pageGone_.cancel();
    firstPage_.cancel();
    acceptRetry_.cancel();
    signals_.cancel(ignored);
    // Closing may not destroy a session at once; copy before iterating.
    std::vector<Session*> all(sessions_.begin(), sessions_.end());
    for (Session* s : all) s->close();
  }

  ShellConfig config_;
  BrowserShellOptions options_;
  ForwardingPage forwarding_;
  std::string startURL_ = "/";
  std::string secret_;
  uint16_t port_ = 0;
  // Declared first among the I/O objects: destroyed after all of them.
  net::io_context io_;
  tcp::acceptor acceptor_;
  net::steady_timer acceptRetry_;
  net::steady_timer pageGone_;
  net::steady_timer firstPage_;
  net::steady_timer keepAlive_;
  net::signal_set signals_;
  net::thread_pool pool_{2};
  std::unordered_set<Session*> sessions_;
  // Sessions that have not shown the secret, oldest first, and the number
  // of those that have.
  std::list<Session*> pending_;
  size_t authorisedCount_ = 0;
  std::unordered_set<Session*> streams_;
  std::atomic<size_t> openStreams_{0};
  bool stopping_ = false;
  // Whether a page has opened its event stream yet, and why the run ended
  // when it was not asked to.
  bool pageSeen_ = false;
  Error failure_;
  // Event ids: the last one taken (under emitMu_), the last one delivered
  // (I/O thread), and the kept events, oldest first, ids without a gap.
  std::mutex emitMu_;
  uint64_t lastId_ = 0;
  uint64_t deliveredId_ = 0;
  struct Kept {
    uint64_t id;
    std::chrono::steady_clock::time_point at;
    Session::Frame frame;
  };
  std::deque<Kept> replay_;
  size_t replayBytes_ = 0;
};

Session::Session(Server& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)) {}

Session::~Session() { server_.sessionGone(this); }

void Session::close() {
  if (closed_) return;
  closed_ = true;
  server_.unlist(this);
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void Session::readRequest() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(server_.options().maxBody);
  stream_.expires_after(server_.options().readTimeout);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

void Session::onHeader(beast::error_code ec) {
  if (closed_) return;
  if (ec == http::error::header_limit) return refuse(431, "request header too large");
  // A Content-Length beyond the limit is caught with the header.
  if (ec == http::error::body_limit) return refuse(413, "request body too large");
  if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
      ec == net::error::operation_aborted || ec == net::error::connection_reset)
    return close();
  if (ec) return refuse(400, "malformed request");

  const auto& req = parser_->get();
  RequestHead head;
  head.method = sv(req.method_string());
  head.target = sv(req.target());
  for (const auto& f : req) head.fields.emplace_back(sv(f.name_string()), sv(f.value()));
  head.bodySize = parser_->content_length().value_or(0);
  const Decision d = decideRequest(head, server_.rules());
  if (d.action == Decision::Action::Reject) return refuse(d.status, d.reason);
  if (d.authorised && !server_.authorise(this)) return refuse(503, "too many connections");

  if (parser_->is_done()) return act(d);
  // A client that waits for leave to send its body (curl does) gets it.
  if (beast::iequals(req[http::field::expect], "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue),
                     [self = shared_from_this(), d](beast::error_code ec, size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close();
                       self->readBody(d);
                     });
    return;
  }
  readBody(d);
}

void Session::readBody(const Decision& d) {
  // The rest of the body, under the same deadline as the header.
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this(), d](beast::error_code ec, size_t) {
                     if (self->closed_) return;
                     if (ec == http::error::body_limit)
                       return self->refuse(413, "request body too large");
                     if (ec) return self->close();
                     self->act(d);
                   });
}

void Session::act(const Decision& d) {
  const auto& req = parser_->get();
  using Action = Decision::Action;
  switch (d.action) {
    case Action::Asset: {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, std::string(d.asset->contentType));
      if (d.headOnly) {
        res.content_length(d.asset->body.size());
      } else {
        res.body() = std::string(d.asset->body);
      }
      return respond(std::move(res), req.keep_alive());
    }
    case Action::Bye: {
      server_.pageSaidBye();
      http::response<http::string_body> res{http::status::no_content, req.version()};
      return respond(std::move(res), req.keep_alive());
    }
    case Action::Call:
      return call(d.method);
    case Action::Events:
      return startEvents(d.lastEventId);
    case Action::Reject:
      return refuse(d.status, d.reason);
  }
}

void Session::refuse(int status, std::string_view text) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text) + "\n";
  respond(std::move(res), false);
}

void Session::respond(http::response<http::string_body>&& res, bool keepAlive) {
  secureHeaders(res.base());
  res.keep_alive(keepAlive);
  if (res.find(http::field::content_length) == res.end()) res.prepare_payload();
  auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
  stream_.expires_after(server_.options().writeTimeout);
  http::async_write(stream_, *sp,
                    [self = shared_from_this(), sp, keepAlive](beast::error_code ec, size_t) {
                      if (self->closed_) return;
                      if (ec) return self->close();
                      if (keepAlive) return self->readRequest();
                      self->linger();
                    });
}

void Session::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLinger);
  drain();
}

void Session::drain() {
  stream_.async_read_some(net::buffer(probe_),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (ec || self->closed_) return self->close();
                            self->drain();
                          });
}

void Session::call(const std::string& method) {
  std::string body = std::move(parser_->get().body());
  const unsigned version = parser_->get().version();
  const bool keepAlive = parser_->get().keep_alive();
  auto answer = [this, version, keepAlive](http::status status, std::string json) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(json);
    respond(std::move(res), keepAlive);
  };
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '[' || !nlohmann::json::accept(body)) {
    std::string json = "{\"error\":";
    text::appendJsonString(json, "the request body is not a JSON array of arguments");
    return answer(http::status::bad_request, json + "}");
  }
  // The call may take its time; the connection waits without a deadline.
  stream_.expires_never();
  net::post(server_.pool(), [self = shared_from_this(), work = net::make_work_guard(server_.io()),
                             method, body = std::move(body), answer]() mutable {
    std::string result;
    Error err;
    try {
      err = self->server_.methods() ? self->server_.methods()->call(method, body, result)
                                    : Error("no methods are bound");
    } catch (const std::exception& e) {
      // Nothing a call throws may end the server.
      err = Error("the call failed: " + message(e.what()));
    }
    std::string json;
    if (err) {
      json = "{\"error\":";
      text::appendJsonString(json, err.message());
      json += "}";
    } else {
      json = "{\"result\":" + (result.empty() ? std::string("null") : result) + "}";
    }
    // The last reference leaves with the reply, so the session ends on the
    // I/O thread.
    net::io_context& io = self->server_.io();
    net::post(io, [self = std::move(self), json = std::move(json), answer, work = std::move(work)] {
      if (!self->closed_) answer(http::status::ok, json);
    });
  });
}

void Session::startEvents(std::optional<uint64_t> lastEventId) {
  events_ = true;
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'self'\r\n"
      "Connection: close\r\n"
      "\r\n"
      "retry: 1000\n\n";
  outbox_.push_back(std::make_shared<const std::string>(std::move(head)));
  for (Frame& f : server_.streamOpened(this, lastEventId)) outbox_.push_back(std::move(f));
  // The client sends nothing more; a read ends when it goes away. It has no
  // deadline: the timer of the stream's reads must be cleared before the
  // read starts, as the deadline of each write (set while the read is
  // pending) then leaves it alone.
  stream_.expires_never();
  stream_.async_read_some(net::buffer(probe_), [self = shared_from_this()](
                                                   beast::error_code, size_t) { self->close(); });
  writeNext();
}

void Session::sendEvent(std::shared_ptr<const std::string> frame) {
  if (closed_ || !events_) return;
  outbox_.push_back(std::move(frame));
  if (!writing_) writeNext();
}

void Session::writeNext() {
  writing_ = true;
  stream_.expires_after(server_.options().writeTimeout);
  net::async_write(stream_, net::buffer(*outbox_.front()),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->writing_ = false;
                     if (self->closed_) return;
                     if (ec) return self->close();
                     self->outbox_.pop_front();
                     if (!self->outbox_.empty()) self->writeNext();
                   });
}

}  // namespace

Error newBrowserShell(const ShellConfig& config, std::shared_ptr<BrowserShell>& shell,
                      const BrowserShellOptions& options) {
  if (Error err = startWinsock()) return err;
  // Asio reports a failure to make its event loop, signal pipe or threads
  // (no descriptors or threads left) by throwing.
  try {
    shell = std::make_shared<Server>(config, options);
  } catch (const std::exception& e) {
    return Error("cannot start the browser shell: " + message(e.what()));
  }
  return {};
}

}  // namespace sizemole::desktop
