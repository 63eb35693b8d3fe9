// One request and its answer: the Request the handler reads and the writer it
// answers through. The handler runs on the network thread; work it defers
// runs later on one generation worker, which writes the whole answer to the
// socket itself when it can; everything else goes out on the network
// thread. Either way the answer is written through Beast.
#pragma once

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/wire.hpp"

namespace markforge::http {

class Session;

// An answer on its way and the serializer writing it. Kept out of the
// Exchange itself, which needs at most one of its two kinds: an exchange
// under 1 KiB comes from the allocator's per-thread cache, a larger one
// makes malloc sort its free lists at every request.
template <class Body>
struct Outgoing {
  explicit Outgoing(bhttp::response_header<> head) : res(std::move(head)) {}
  bhttp::response<Body> res;
  std::optional<bhttp::response_serializer<Body>> writer;  // made once the body is in place
};

class Exchange final : public ResponseWriter, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<Session> session, RequestInfo info, Request request);

  // ResponseWriter: the handler's thread (network thread or its worker).
  Header& header() override { return header_; }
  void writeHeader(int status) override;
  void write(std::string_view bytes) override;
  // On the network thread, starts sending and returns; on a worker, returns
  // once what there is has been handed to the socket.
  void flush() override;
  void defer(Deferred work) override { deferred_ = std::move(work); }

  // The transport's side.
  const Request& request() const { return request_; }
  // Takes the work the handler deferred, if any.
  std::optional<Deferred> takeDeferred();
  // Runs deferred work on a worker: then the rest of the answer goes out
  // (the whole of it from the worker, when nothing was flushed before), or,
  // when the work threw, the connection closes.
  void runDeferred(const std::function<void()>& run);
  // The handler (without deferred work) has returned: network thread.
  void finish();

 private:
  friend class Session;

  // What the network thread sends next; the part's `done` runs once written.
  void hand(bool last, std::function<void(bool)> done);

  std::shared_ptr<Session> session_;
  const RequestInfo info_;
  Request request_;
  std::optional<Deferred> deferred_;
  bool onNetwork_ = true;  // the handler runs on the network thread until its work is deferred

  // The handler's thread.
  Header header_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> sent_;  // the fields as they were when the status was sent
  std::string body_;
  std::size_t headLength_ = 0;

  // Network thread: the answer on its way.
  std::string outbox_;                                        // handed over, not yet written
  std::string inFlight_;                                      // being written
  std::vector<std::function<void(bool)>> waiting_, writing_;  // done callbacks of the parts
  bool last_ = false;                                         // the whole answer has been handed over
  bool busy_ = false;                                         // a write is under way
  bool headSent_ = false;
  Framing framing_;
  std::unique_ptr<Outgoing<bhttp::buffer_body>> stream_;  // the head went before the whole body was in

  // A whole answer a worker writes itself (Session::answerFromWorker).
  bool handed_ = false;  // the worker handed part of the answer to the network thread (a flush)
  std::unique_ptr<Outgoing<bhttp::string_body>> whole_;
};

}  // namespace markforge::http
