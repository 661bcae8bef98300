// A raw HTTP/1.1 client for tests of the browser shell: it sends exactly the
// bytes a test gives, so it can send what no browser would, and reads with
// deadlines, so a server that never answers fails the test instead of
// hanging it.
#pragma once

// clang-format off
// Boost 1.74's asio/awaitable.hpp uses std::exchange without including it.
#include <utility>
#include <boost/asio.hpp>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace sizemole::testing {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpClient {
 public:
  using Ms = std::chrono::milliseconds;

  explicit HttpClient(uint16_t port) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  // Reads what arrives within `timeout` into the buffer. False when the
  // peer closed the connection (or it failed), or nothing came in time.
  bool readMore(Ms timeout) {
    char tmp[8192];
    bool done = false;
    boost::system::error_code result;
    size_t got = 0;
    socket_.async_read_some(boost::asio::buffer(tmp), [&](boost::system::error_code ec, size_t n) {
      done = true;
      result = ec;
      got = n;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      socket_.cancel();
      io_.restart();
      io_.run();
      timedOut_ = true;
      buf_.append(tmp, got);
      return false;
    }
    buf_.append(tmp, got);
    if (result) closed_ = true;
    return !result;
  }

  // Reads one whole response (Content-Length framed).
  std::optional<HttpResponse> response(Ms timeout = Ms(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        HttpResponse r = parseHead(buf_.substr(0, end));
        const size_t length =
            std::stoul(r.header("content-length").empty() ? "0" : r.header("content-length"));
        while (buf_.size() < end + 4 + length && !closed_ &&
               std::chrono::steady_clock::now() < deadline)
          readMore(left(deadline));
        if (buf_.size() < end + 4 + length) return std::nullopt;
        r.body = buf_.substr(end + 4, length);
        buf_.erase(0, end + 4 + length);
        return r;
      }
      if (closed_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      readMore(left(deadline));
    }
  }

  // Reads until the buffer holds `needle`; returns everything read so far
  // (also on failure) and leaves the buffer empty.
  std::string readUntil(std::string_view needle, Ms timeout = Ms(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buf_.find(needle) == std::string::npos && !closed_ &&
           std::chrono::steady_clock::now() < deadline)
      readMore(left(deadline));
    std::string out;
    out.swap(buf_);
    return out;
  }

  // Whether the server closes the connection within `timeout` (what it
  // sent before stays in the buffer).
  bool closedWithin(Ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) readMore(left(deadline));
    return closed_;
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }
  const std::string& buffered() const { return buf_; }

 private:
  static Ms left(std::chrono::steady_clock::time_point deadline) {
    return std::max(Ms(1),
                    std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()));
  }

  static HttpResponse parseHead(const std::string& head) {
    HttpResponse r;
    size_t pos = head.find("\r\n");
    const std::string statusLine = head.substr(0, pos);
    if (statusLine.size() >= 12) r.status = std::stoi(statusLine.substr(9, 3));
    while (pos != std::string::npos && pos < head.size()) {
      const size_t start = pos + 2;
      pos = head.find("\r\n", start);
      const std::string line = head.substr(start, pos == std::string::npos ? pos : pos - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[name] = value;
    }
    return r;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string buf_;
  bool connected_ = false;
  bool closed_ = false;
  bool timedOut_ = false;
};

}  // namespace sizemole::testing
