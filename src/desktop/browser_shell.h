// The browser shell: the search page served to the user's own browser by a
// loopback HTTP server (Boost.Beast), calls as POST requests, events as one
// Server-Sent Events stream.
//
// The server is a network service on a shared machine and keeps these
// rules: it listens on 127.0.0.1 only, on a port the system picks; every
// request that acts or tells (calls, the event stream, the goodbye) carries
// a secret of 256 bits from the system's random source in the header field
// X-Sizemole-Secret, while the page tree, which holds nothing secret, is
// served without it; the Host must be our address and port and an Origin,
// if sent, our own; see request.h for every check. No cookie: browsers send
// the cookies of 127.0.0.1 to each of its ports, so any other local server
// the browser visits would get it. The page learns the secret from the
// fragment of the printed URL (#token=...), which the browser never sends,
// and keeps it in the tab. The browser is started on a forwarding page
// that only this user can read (ForwardingPage), never on the URL itself,
// which would stand in its command line for every local user to see.
//
// Headers are limited to 8 KiB (431), bodies to maxBody (413), a request's
// head and body must arrive within the read timeout (one deadline, however
// slowly the bytes trickle in), and a refused request's connection is
// drained for at most a second. Connections that have not shown the secret
// share `maxConnections` slots, the oldest giving way to a new one; those
// that have shown it have as many slots of their own, so nobody without
// the secret can lock the page out. A bad request is answered 4xx and its
// connection closed; the server goes on serving the others.
//
// Wire form (see shell.h): POST /call/<Method> with a JSON array body,
// answered 200 {"result": ...} or {"error": "..."} (400 when the body is no
// JSON array); GET /events, the event stream, every event going to every
// open stream in the order of emission, with a comment as keep-alive;
// POST /bye, sent by the page when it goes away.
//
// Delivery on the stream. Every event carries an id, 1, 2, 3, ... in the
// order of emission. A stream that opens without a Last-Event-ID starts
// with the newest id as a bare "id:" field, so that the page has a place
// to resume from even before its first event. The newest events are kept
// in a bounded replay buffer; a stream that reopens with Last-Event-ID N
// first gets every kept event after N, in order, then the live ones. When
// some event after N is no longer kept (or N is no id of ours), the stream
// instead starts with the event "events-lost" ({} as payload, the newest id
// as its id) and goes on live: the page knows it missed something and
// cannot wait for it. Why a bounded buffer and a loss signal rather than
// replay of everything: a search with a large Top N emits tens of megabytes
// of results, and memory must not grow with every search of a long
// session; a drop is rare (a page stalled beyond the write timeout), so a
// buffer of 64 MiB and two minutes covers every drop that a page can
// recover from, and the signal covers the rest honestly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/shell.h"

namespace sizemole::desktop {

struct BrowserShellOptions {
  // Write the URL line to standard error when the server is up, and the
  // line that says so when no browser could be started.
  bool announce = true;
  // Open the URL in the default browser when a desktop session exists, by
  // way of a forwarding page (openPrivatePage) kept until run() ends.
  bool openBrowser = true;
  // Open it as an app window of its own (Edge's app mode on Windows) rather
  // than in a browser tab.
  bool appWindow = false;
  // When set, the browser that is started instead (a stand-in for tests):
  // it gets the forwarding page's path.
  std::function<Error(const std::string& pagePath)> openPage;
  // When no browser can be started: go on serving, the printed URL being
  // the way in (someone reads standard error); off, run() ends with the
  // error, as where no one would see the URL.
  bool serveWithoutBrowser = true;
  // When above zero: end run() with an error if no page has opened its
  // event stream this long after a browser was started with the URL (the
  // browser closed at once, a policy blocked the page, the window was
  // closed before it loaded).
  std::chrono::milliseconds firstPageWithin{0};
  // SIGINT and SIGTERM end run() (with no error).
  bool handleSignals = true;
  // End run() once the page is gone: `pageGoneAfter` after the last event
  // stream closed (or the page said goodbye) with none opened since. Off,
  // the server runs until it is interrupted.
  bool exitWhenPageGone = false;
  std::chrono::milliseconds pageGoneAfter{3000};
  // How long one request may take to arrive, and an idle connection stays.
  std::chrono::milliseconds readTimeout{10000};
  // How long one write may wait for the client to take it. An event stream
  // whose client reads nothing for this long is closed; the page reconnects
  // and catches up from the replay buffer.
  std::chrono::milliseconds writeTimeout{30000};
  // The events kept for a stream that reconnects: the newest ones, at most
  // `replayBytes` of them and none older than `replayKeep`.
  size_t replayBytes = size_t(64) << 20;
  std::chrono::milliseconds replayKeep{120000};
  std::chrono::milliseconds keepAliveEvery{15000};
  // Connections that have not shown the secret (the oldest is closed to
  // make room for a new one), and as many again that have.
  size_t maxConnections = 64;
  // The largest body of a method call: room for a Trash request of 10,000
  // long paths. A request without the secret is refused from its head,
  // before its body is taken.
  size_t maxBody = size_t(16) << 20;
};

class BrowserShell : public Shell {
 public:
  // Binds the server: a free port on 127.0.0.1 and a fresh secret. Called
  // by run() when not called before; tests call it to learn the port first.
  virtual Error listen() = 0;
  virtual uint16_t port() const = 0;
  virtual const std::string& secret() const = 0;
  // The page's URL with the secret in its fragment, which the browser
  // keeps to itself: http://127.0.0.1:PORT/#token=SECRET.
  virtual std::string pageURL() const = 0;
  // Ends run() from any thread, as an interrupt would.
  virtual void stop() = 0;
};

// Makes the shell; fails when the system cannot give it its event loop,
// signal pipe or threads.
Error newBrowserShell(const ShellConfig& config, std::shared_ptr<BrowserShell>& shell,
                      const BrowserShellOptions& options = {});

}  // namespace sizemole::desktop
