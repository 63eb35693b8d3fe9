// A response writer without a socket: records what a handler sends, in order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "barcode/generator.hpp"
#include "http/request.hpp"
#include "log/log.hpp"
#include "log/test_sink.hpp"

namespace markforge::http::testing {

// What the tests' stand-in generators answer with.
inline const barcode::PngBytes kPng{0x89, 'P', 'N', 'G', 0x00, 0xFF};
inline const std::string kPngText(kPng.begin(), kPng.end());

class FakeWriter final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void writeHeader(int s) override {
    events.push_back("status " + std::to_string(s));
    if (status == 0) status = s;  // like the transport, a second status is ignored
  }
  void write(std::string_view b) override {
    if (status == 0) status = 200;
    events.push_back("write");
    body.append(b);
    ++writes;
  }
  void flush() override { events.push_back("flush"); }

  // The header fields as they were when the status was sent (or now).
  const Header& headers() const { return header_; }
  std::string headerValue(std::string_view name) const {
    const std::string* v = header_.get(name);
    return v ? *v : std::string("<absent>");
  }

  int status = 0;  // 0: nothing sent
  std::string body;
  int writes = 0;
  std::vector<std::string> events;  // "status N", "write", "flush", plus whatever a test appends

 private:
  Header header_;
};

inline Request makeRequest(std::string method, std::string path, std::string rawQuery = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawQuery = std::move(rawQuery);
  return r;
}

// Captures the log lines (without their time stamps) while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::setSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      // "YYYY/MM/DD hh:mm:ss " is 20 bytes; drop it and the line feed.
      std::string_view msg = line.substr(20);
      if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
      lines_.emplace_back(msg);
    });
  }
  ~LogCapture() { log::setSinkForTesting({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace markforge::http::testing
