// What the HTTP layer hands to a request handler and what a handler answers
// through. The transport makes these for each request; the router, the
// request log and the endpoints only see this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace markforge::http {

// Response header fields in the order they were first set. Names compare
// case-insensitively (ASCII).
class Header {
 public:
  // Replaces every field of that name with one field holding `value`.
  void set(std::string_view name, std::string value);
  // The first value of that name, or nullptr.
  const std::string* get(std::string_view name) const;
  void erase(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The end-of-request signal: fires once, when the client has closed its
// connection or the server has cut the request short. Thread-safe.
class EndSignal {
 public:
  bool ended() const;
  // Fires the signal (the transport does this); runs every registered callback once.
  void fire();
  // Registers `fn` to run once when the signal fires; when it has already
  // fired, `fn` runs at once on the calling thread. Returns an id for remove().
  std::uint64_t onEnd(std::function<void()> fn);
  // Unregisters a callback that has not run yet; after remove() returns the
  // callback is not running and will not run.
  void remove(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  bool ended_ = false;
  std::uint64_t nextId_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  std::uint64_t running_ = 0;  // id of the callback fire() is running, 0 when none
  std::thread::id firingThread_;
};

struct Request {
  std::string method;    // as sent, case preserved
  std::string path;      // percent-decoded, without the query
  std::string rawQuery;  // everything after the first '?', undecoded; empty when none
  std::shared_ptr<EndSignal> end = std::make_shared<EndSignal>();
};

// Work a handler leaves for a generation slot. `run` answers through the same
// writer, on a generation worker, once a slot is free; `dropped` runs instead
// (on the network thread) when the request ends before its turn came.
struct Deferred {
  std::function<void()> run;
  std::function<void()> dropped;
};

// A handler answers through this. Header fields may change until the status
// is sent; the first write sends status 200 when no status was sent before.
// The transport runs handlers on its network thread, where they must not
// block: work that takes long goes through defer().
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& header() = 0;
  // Sends the status line; a second call is ignored by the transport.
  virtual void writeHeader(int status) = 0;
  virtual void write(std::string_view body) = 0;
  // Hands what has been written so far to the client; does nothing where the
  // connection underneath cannot flush.
  virtual void flush() = 0;
  // Hands `work` to the generation gate; the answer is complete when its
  // `run` returns. Writers without a gate run it at once.
  virtual void defer(Deferred work) { work.run(); }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace markforge::http
