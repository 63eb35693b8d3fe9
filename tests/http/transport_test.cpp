// The HTTP transport over real loopback sockets, with small test handlers and
// shortened time-outs.
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/gen_queue_probe.hpp"
#include "log/test_sink.hpp"
#include "support/http_client.hpp"

namespace markforge::http {
namespace {

using namespace std::chrono_literals;
using testing::httpGet;
using testing::HttpResponse;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

// A one-shot event that threads can wait for with a bound.
class Flag {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }
  bool isSet() {
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Polls a state another thread is about to reach; false after five seconds.
template <typename Pred>
bool eventuallyTrue(Pred pred) {
  const auto deadline = Clock::now() + 5s;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits inside a handler until the request's end signal fires or `limit` passes.
bool waitForEnd(const Request& r, std::chrono::milliseconds limit) {
  Flag ended;
  const auto id = r.end->onEnd([&] { ended.set(); });
  const bool fired = ended.waitFor(limit);
  r.end->remove(id);
  return fired;
}

// A handler whose whole work is deferred to the generation gate, as work
// that may block must be: handlers themselves run on the network thread.
// The writer and the request stay valid until the deferred work is done.
Handler deferred(Handler slow) {
  return [slow = std::move(slow)](ResponseWriter& w, const Request& r) {
    w.defer({[&w, &r, slow] { slow(w, r); }, nullptr});
  };
}

// Answers with what it was given: "METHOD path ?rawquery".
void echo(ResponseWriter& w, const Request& r) {
  w.header().set("Content-Type", "text/plain");
  w.write(r.method + " " + r.path + " ?" + r.rawQuery);
}

// echo, counting the requests it answers.
Handler countingEcho(std::atomic<int>& handled) {
  return [&handled](ResponseWriter& w, const Request& r) {
    ++handled;
    echo(w, r);
  };
}

ServerOptions quickOptions() {
  ServerOptions o;
  o.readHeaderTimeout = 2s;
  o.readTimeout = 4s;
  o.writeTimeout = 5s;
  o.idleTimeout = 5s;
  return o;
}

class TransportTest : public ::testing::Test {
 protected:
  void start(Handler handler, ServerOptions options = quickOptions()) {
    auto listener = listenTcp("127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    const Result<int> port = listener->port();
    ASSERT_TRUE(port) << port.error().message();
    port_ = *port;
    server_ = std::make_unique<Server>(std::move(handler), options);
    serving_ = std::async(std::launch::async,
                          [s = server_.get(), l = std::move(*listener)]() mutable { return s->serve(std::move(l)); });
  }

  void TearDown() override {
    if (server_) {
      server_->shutdown(2s);
      if (serving_.valid()) serving_.wait();
      server_.reset();
    }
    log::setSinkForTesting({});
  }

  // Every request waits for its end signal; entered_ and sawEnd_ tell what happened.
  void startWaitingForEnd() {
    start(deferred([this](ResponseWriter& w, const Request& r) {
      entered_.set();
      if (waitForEnd(r, 10s)) sawEnd_.set();
      w.write("too late");
    }));
  }

  RawClient connect() {
    RawClient c = RawClient::connect(port_);
    EXPECT_TRUE(c.connected());
    return c;
  }

  int port_ = 0;
  Flag entered_, sawEnd_;
  GenQueue oneSlot_{1};  // outlives server_, which may use it
  std::unique_ptr<Server> server_;
  std::future<Error> serving_;
};

TEST_F(TransportTest, KeepAliveAnswersSeveralRequestsOnOneConnection) {
  start(echo);
  RawClient c = connect();
  for (const std::string& target : std::vector<std::string>{"/one", "/two?a=1", "/three"}) {
    ASSERT_TRUE(c.send(httpGet(target)));
    const auto r = c.readResponse();
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200);
    const std::string path = target.substr(0, target.find('?'));
    const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    EXPECT_EQ(r->body, "GET " + path + " ?" + query);
    ASSERT_NE(r->header("Content-Length"), nullptr);
    EXPECT_EQ(*r->header("Content-Length"), std::to_string(r->body.size()));
    ASSERT_NE(r->header("Date"), nullptr);
    EXPECT_TRUE(r->header("Date")->ends_with(" GMT")) << *r->header("Date");
    EXPECT_EQ(r->header("Date")->size(), 29u) << *r->header("Date");  // "Sun, 06 Nov 1994 08:49:37 GMT"
    EXPECT_EQ(r->header("Connection"), nullptr);
    EXPECT_EQ(*r->header("Content-Type"), "text/plain");
  }
}

TEST_F(TransportTest, PipelinedRequestsAreAnsweredInOrder) {
  // The first handler is the slowest, so answers in order of completion would come out reversed.
  start(deferred([](ResponseWriter& w, const Request& r) {
    if (r.path == "/1") std::this_thread::sleep_for(150ms);
    if (r.path == "/2") std::this_thread::sleep_for(50ms);
    w.write(r.path);
  }));
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/1") + httpGet("/2", "HEAD") + httpGet("/3") +
                     httpGet("/4", "POST", "Content-Length: 5\r\n") + "hello" + httpGet("/5")));
  const std::vector<std::pair<std::string, bool>> expected = {
      {"/1", false}, {"/2", true}, {"/3", false}, {"/4", false}, {"/5", false}};
  for (const auto& [path, head] : expected) {
    const auto r = c.readResponse(head);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200);
    if (head) {
      EXPECT_EQ(*r->header("Content-Length"), "2");
    } else {
      EXPECT_EQ(r->body, path);
    }
  }
}

// After an answer the connection waits for the socket to become readable
// instead of trying a read that mostly finds nothing. Whatever part of the
// next request came before the answer, and however long the rest takes,
// every byte is read and every request answered, on one connection.
TEST_F(TransportTest, NextRequestIsReadWholeHoweverItsBytesFallAroundADeferredAnswer) {
  start([](ResponseWriter& w, const Request& r) {
    if (r.rawQuery != "slow") {
      w.write(r.path);
      return;
    }
    w.defer({[&w, &r] {
               std::this_thread::sleep_for(30ms);
               w.write(r.path);
             },
             nullptr});
  });
  RawClient c = connect();
  const std::string next = httpGet("/next");
  // How much of the next request goes out while the slow one renders.
  const std::vector<std::size_t> early = {0, 5, next.find("\r\n") + 1, next.size() - 1, next.size()};
  int round = 0;
  for (const std::size_t k : early) {
    for (const auto pause : {0ms, 20ms}) {
      const std::string tag = "round " + std::to_string(round++) + ", " + std::to_string(k) + " bytes early";
      ASSERT_TRUE(c.send(httpGet("/slow?slow") + next.substr(0, k))) << tag;
      auto r = c.readResponse(false, 5s);
      ASSERT_TRUE(r) << tag;
      EXPECT_EQ(r->body, "/slow") << tag;
      std::this_thread::sleep_for(pause);
      if (k < next.size()) {
        ASSERT_TRUE(c.send(next.substr(k))) << tag;
      }
      r = c.readResponse(false, 2s);
      ASSERT_TRUE(r) << tag << ": the rest of the next request was not read";
      EXPECT_EQ(r->body, "/next") << tag;
      // And one sent the moment that answer is in.
      ASSERT_TRUE(c.send(httpGet("/after")));
      r = c.readResponse(false, 2s);
      ASSERT_TRUE(r) << tag;
      EXPECT_EQ(r->body, "/after") << tag;
    }
  }
}

TEST_F(TransportTest, HeadGetsTheHeadersOfGetWithoutBody) {
  start([](ResponseWriter& w, const Request&) {
    w.header().set("Content-Type", "application/json");
    w.write("{\"ok\":");
    w.write("true}\n");
  });
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/x", "HEAD")));
  const auto head = c.readResponse(/*head=*/true);
  ASSERT_TRUE(head);
  ASSERT_TRUE(c.send(httpGet("/x")));
  const auto get = c.readResponse();
  ASSERT_TRUE(get);
  // Had the HEAD answer carried its body, these bytes would now stand where the second status line is.
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "{\"ok\":true}\n");
  EXPECT_EQ(head->status, 200);
  ASSERT_NE(head->header("Content-Length"), nullptr);
  EXPECT_EQ(*head->header("Content-Length"), "12");
  EXPECT_EQ(*head->header("Content-Type"), "application/json");
}

TEST_F(TransportTest, RequestTargetIsSplitAndThePathDecoded) {
  start(echo);
  struct Case {
    std::string target;
    int status;
    std::string body;  // for 200
  };
  const std::vector<Case> cases = {
      {"/%68ealth", 200, "GET /health ?"},
      {"/a%20b%2Fc?x=%41+b&y", 200, "GET /a b/c ?x=%41+b&y"},
      {"/p?first?second", 200, "GET /p ?first?second"},
      {"/p?", 200, "GET /p ?"},
      {"http://example.com/abs/path?q=1", 200, "GET /abs/path ?q=1"},
      {"http://example.com", 200, "GET / ?"},
      {"/bad%zz", 400, ""},
      {"/bad%4", 400, ""},
      {"/bad%", 400, ""},
      {"*", 400, ""},
      {"example.com:80", 400, ""},
  };
  for (const auto& tc : cases) {
    RawClient c = connect();
    ASSERT_TRUE(c.send(httpGet(tc.target)));
    const auto r = c.readResponse();
    ASSERT_TRUE(r) << tc.target;
    EXPECT_EQ(r->status, tc.status) << tc.target;
    if (tc.status == 200) {
      EXPECT_EQ(r->body, tc.body) << tc.target;
    }
    if (tc.status == 400) {
      EXPECT_EQ(r->body, "400 Bad Request");
      EXPECT_TRUE(c.waitClosed()) << tc.target;
    }
  }
}

TEST_F(TransportTest, MalformedRequestsGet400AndCloseWithoutDisturbingOthers) {
  std::atomic<int> handled{0};
  start(countingEcho(handled));
  RawClient other = connect();
  ASSERT_TRUE(other.send(httpGet("/before")));
  ASSERT_TRUE(other.readResponse());

  for (const std::string& bad :
       {std::string("NOT A REQUEST\r\n\r\n"), std::string("GET / HTTP/1.1\r\nNo colon here\r\n\r\n"),
        std::string("GET / HTTP/1.1\r\n\r\n"),  // HTTP/1.1 without Host
        std::string("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"),
        std::string("GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n")}) {
    RawClient c = connect();
    ASSERT_TRUE(c.send(bad));
    const auto r = c.readResponse();
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_EQ(*r->header("Connection"), "close");
    EXPECT_NE(r->header("Date"), nullptr);
    EXPECT_TRUE(c.waitClosed()) << bad;
  }
  EXPECT_EQ(handled.load(), 1);
  ASSERT_TRUE(other.send(httpGet("/after")));
  const auto r = other.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /after ?");
}

TEST_F(TransportTest, HeaderSectionLimitAdmitsALongQueryAndRefusesMore) {
  start([](ResponseWriter& w, const Request& r) { w.write(std::to_string(r.rawQuery.size())); });
  // A query of 10001 pieces "k=v" is about 40 KB on the request line.
  std::string query;
  for (int i = 0; i < 10001; ++i) query += (i ? "&" : "") + std::string("k=v");
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/q?" + query)));
  const auto ok = c.readResponse();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, std::to_string(query.size()));

  // One header field larger than the 1 MiB header section on its own.
  RawClient big = connect();
  ASSERT_TRUE(big.send(httpGet("/q", "GET", "X-Big: " + std::string((1 << 20) + 1024, 'a') + "\r\n")));
  const auto r = big.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_EQ(r->body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(big.waitClosed());
}

TEST_F(TransportTest, BodyIsReadAndDroppedUpToItsLimit) {
  ServerOptions o = quickOptions();
  o.maxBodyBytes = 1000;
  start(echo, o);
  RawClient c = connect();
  // A body in one piece, a chunked body, and one after "100 Continue": the connection stays usable.
  ASSERT_TRUE(c.send(httpGet("/a", "POST", "Content-Length: 10\r\n") + "0123456789"));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /a ?");
  ASSERT_TRUE(c.send(httpGet("/b", "PUT", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n"));
  r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "PUT /b ?");
  ASSERT_TRUE(c.send(httpGet("/c", "POST", "Content-Length: 4\r\nExpect: 100-continue\r\n")));
  r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 100);
  ASSERT_TRUE(c.send("body"));
  r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /c ?");

  RawClient big = connect();
  ASSERT_TRUE(big.send(httpGet("/d", "POST", "Content-Length: 1001\r\n") + std::string(1001, 'x')));
  r = big.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_TRUE(big.waitClosed());
}

TEST_F(TransportTest, FramingFollowsWhatTheHandlerDid) {
  start([](ResponseWriter& w, const Request& r) {
    if (r.path == "/nothing") return;
    if (r.path == "/status-only") w.writeHeader(404);
    if (r.path == "/no-content") {
      w.writeHeader(204);
      w.write("dropped");
    }
    if (r.path == "/late-header") {
      w.write("x");
      w.header().set("X-Late", "1");  // after the status: not sent
      w.writeHeader(500);             // ignored: the write sent 200
    }
    if (r.path == "/own-framing") {
      w.header().set("Content-Length", "999");
      w.header().set("Transfer-Encoding", "gzip");
      w.header().set("X-Split", "a\r\nInjected: yes");
      w.write("abc");
    }
  });
  struct Case {
    std::string path;
    int status;
    const char* contentLength;  // nullptr: absent
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/nothing", 200, "0", ""},      {"/status-only", 404, "0", ""},    {"/no-content", 204, nullptr, ""},
      {"/late-header", 200, "1", "x"}, {"/own-framing", 200, "3", "abc"},
  };
  RawClient c = connect();
  for (const auto& tc : cases) {
    ASSERT_TRUE(c.send(httpGet(tc.path)));
    const auto r = c.readResponse();
    ASSERT_TRUE(r) << tc.path;
    EXPECT_EQ(r->status, tc.status) << tc.path;
    EXPECT_EQ(r->body, tc.body) << tc.path;
    const std::string* cl = r->header("Content-Length");
    if (tc.contentLength == nullptr) {
      EXPECT_EQ(cl, nullptr) << tc.path;
    } else {
      ASSERT_NE(cl, nullptr) << tc.path;
      EXPECT_EQ(*cl, tc.contentLength) << tc.path;
    }
    EXPECT_EQ(r->header("X-Late"), nullptr);
    EXPECT_EQ(r->header("Injected"), nullptr);
    EXPECT_EQ(r->header("Transfer-Encoding"), nullptr);
  }
}

TEST_F(TransportTest, Http10ClosesUnlessAskedToKeepAlive) {
  start(echo);
  RawClient keep = connect();
  ASSERT_TRUE(keep.send("GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto r = keep.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->header("Connection"), "keep-alive");
  ASSERT_TRUE(keep.send("GET /k2 HTTP/1.0\r\n\r\n"));
  r = keep.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /k2 ?");
  EXPECT_EQ(*r->header("Connection"), "close");
  EXPECT_TRUE(keep.waitClosed());

  RawClient close = connect();
  ASSERT_TRUE(close.send(httpGet("/c", "GET", "Connection: close\r\n")));
  r = close.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->header("Connection"), "close");
  EXPECT_TRUE(close.waitClosed());
}

TEST_F(TransportTest, FlushDeliversBytesBeforeTheHandlerReturns) {
  Flag release;
  start(deferred([&](ResponseWriter& w, const Request& r) {
    w.header().set("Content-Type", "application/json");
    w.write("{\"ok\":true}\n");
    w.flush();
    release.waitFor(10s);
    if (r.path == "/more") w.write("tail");
  }));
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/more")));
  const auto head = c.readUntil("\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("Transfer-Encoding: chunked\r\n"), std::string::npos) << *head;
  EXPECT_EQ(head->find("Content-Length"), std::string::npos) << *head;
  const auto chunk = c.readUntil("{\"ok\":true}\n\r\n");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, "c\r\n{\"ok\":true}\n\r\n");
  release.set();
  const auto rest = c.readUntil("0\r\n\r\n");
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "4\r\ntail\r\n0\r\n\r\n");

  // The connection goes on after a chunked answer, and HEAD gets no chunks at all.
  ASSERT_TRUE(c.send(httpGet("/again", "HEAD")));
  const auto r = c.readResponse(/*head=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Transfer-Encoding"), nullptr);
  ASSERT_TRUE(c.send(httpGet("/third")));
  const auto third = c.readResponse();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->chunked);
  EXPECT_EQ(third->body, "{\"ok\":true}\n");
}

TEST_F(TransportTest, Http10FlushStreamsTheBodyAndCloses) {
  start([](ResponseWriter& w, const Request&) {
    w.write("first ");
    w.flush();
    w.write("second");
  });
  RawClient c = connect();
  ASSERT_TRUE(c.send("GET / HTTP/1.0\r\n\r\n"));
  const auto r = c.readResponse();  // no length: the body runs to the close
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "first second");
  EXPECT_EQ(r->header("Transfer-Encoding"), nullptr);
  EXPECT_EQ(*r->header("Connection"), "close");
}

TEST_F(TransportTest, EndSignalFiresWhenTheClientGoesAway) {
  startWaitingForEnd();
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/wait")));
  ASSERT_TRUE(entered_.waitFor(5s));
  EXPECT_FALSE(sawEnd_.isSet());
  c.close();
  EXPECT_TRUE(sawEnd_.waitFor(5s));
}

TEST_F(TransportTest, PipelinedBytesDoNotEndTheRequestInProgress) {
  Flag release;
  std::atomic<bool> endedEarly{false};
  start(deferred([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/first") {
      release.waitFor(10s);
      endedEarly = r.end->ended();
    }
    w.write(r.path);
  }));
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/first")));
  // The next request arrives while the first handler runs; it must wait, not end the first.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.send(httpGet("/second")));
  std::this_thread::sleep_for(50ms);
  release.set();
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/first");
  r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/second");
  EXPECT_FALSE(endedEarly.load());
}

TEST_F(TransportTest, SlowHeaderIsCutAtTheReadHeaderTimeout) {
  ServerOptions o = quickOptions();
  o.readHeaderTimeout = 300ms;
  std::atomic<int> handled{0};
  start(countingEcho(handled), o);
  const auto t0 = Clock::now();
  RawClient silent = connect();
  RawClient partial = connect();
  ASSERT_TRUE(partial.send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(partial.waitClosed(5s));
  EXPECT_TRUE(silent.waitClosed(5s));
  const auto elapsed = Clock::now() - t0;
  EXPECT_GE(elapsed, 280ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(partial.unread(), "");  // cut without an answer
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(TransportTest, HeaderTimeOutRestartsForEachKeptAliveRequest) {
  ServerOptions o = quickOptions();
  o.readHeaderTimeout = 300ms;
  start(echo, o);
  RawClient c = connect();
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(200ms);  // three times 200 ms idle: more than one header time-out in all
    ASSERT_TRUE(c.send(httpGet("/again")));
    ASSERT_TRUE(c.readResponse()) << i;
  }
}

TEST_F(TransportTest, IdleConnectionIsClosedAtTheIdleTimeout) {
  ServerOptions o = quickOptions();
  o.idleTimeout = 300ms;
  start(echo, o);
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/x")));
  ASSERT_TRUE(c.readResponse());
  const auto t0 = Clock::now();
  EXPECT_TRUE(c.waitClosed(5s));
  const auto elapsed = Clock::now() - t0;
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 3s);
}

TEST_F(TransportTest, WriteTimeoutCutsAHandlerThatTakesTooLongAndEndsItsRequest) {
  ServerOptions o = quickOptions();
  o.writeTimeout = 300ms;
  Flag sawEnd;
  start(deferred([&](ResponseWriter& w, const Request& r) {
          if (r.path == "/stuck" && waitForEnd(r, 10s)) sawEnd.set();
          w.write("answer");
        }),
        o);
  RawClient quick = connect();
  ASSERT_TRUE(quick.send(httpGet("/quick")));
  ASSERT_TRUE(quick.readResponse());

  const auto t0 = Clock::now();
  RawClient stuck = connect();
  ASSERT_TRUE(stuck.send(httpGet("/stuck")));
  EXPECT_TRUE(stuck.waitClosed(5s));
  EXPECT_GE(Clock::now() - t0, 250ms);
  EXPECT_TRUE(sawEnd.waitFor(5s));
  EXPECT_EQ(stuck.unread(), "");  // the late answer is lost
}

// The worker that ran deferred work writes a whole answer to the socket
// itself; the network thread takes the answer as done when it next looks
// at the connection. Until then nothing may differ: the write limit ends
// with the answer, the idle limit counts from it, a request that asks for
// the close gets it.
TEST_F(TransportTest, AnswersWrittenByAWorkerEndTheWriteLimitAndStartTheIdleOne) {
  ServerOptions o = quickOptions();
  o.writeTimeout = 300ms;
  o.idleTimeout = 900ms;
  start(deferred(echo), o);
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/a")));
  ASSERT_TRUE(c.readResponse());
  std::this_thread::sleep_for(500ms);  // past the write limit of /a, within the idle limit
  ASSERT_TRUE(c.send(httpGet("/b")));
  const auto b = c.readResponse();
  ASSERT_TRUE(b) << "the write limit of an answered request cut the connection";
  EXPECT_EQ(b->body, "GET /b ?");
  const auto t0 = Clock::now();
  EXPECT_TRUE(c.waitClosed(5s));
  const auto idle = Clock::now() - t0;
  EXPECT_GE(idle, 800ms);
  EXPECT_LT(idle, 3s);

  RawClient last = connect();
  ASSERT_TRUE(last.send(httpGet("/last", "GET", "Connection: close\r\n")));
  const auto r = last.readResponse();
  ASSERT_TRUE(r);
  ASSERT_NE(r->header("Connection"), nullptr);
  EXPECT_EQ(*r->header("Connection"), "close");
  EXPECT_TRUE(last.waitClosed(1s));
}

// An answer larger than the socket takes at once: the worker writes what
// fits, the network thread the rest, and the connection goes on.
TEST_F(TransportTest, DeferredAnswerLargerThanTheSocketArrivesWhole) {
  const std::string big(8 << 20, 'b');
  start(deferred([&](ResponseWriter& w, const Request& r) { w.write(r.path == "/big" ? big : r.path); }));
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/big")));
  std::this_thread::sleep_for(200ms);  // the socket fills up before the client reads
  const auto r = c.readResponse(false, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(r->body == big);
  ASSERT_TRUE(c.send(httpGet("/next")));
  const auto next = c.readResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "/next");
}

TEST_F(TransportTest, FailingHandlerClosesItsConnectionAndIsLogged) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::setSinkForTesting([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  // Thrown by the handler itself, and by the work it deferred.
  start([](ResponseWriter& w, const Request& r) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/throw-later") {
      w.defer({[] { throw std::runtime_error("later"); }, nullptr});
      return;
    }
    echo(w, r);
  });
  for (const char* path : {"/throw", "/throw-later"}) {
    RawClient c = connect();
    ASSERT_TRUE(c.send(httpGet(path)));
    EXPECT_TRUE(c.waitClosed()) << path;
    EXPECT_EQ(c.unread(), "") << path;
  }
  RawClient d = connect();
  ASSERT_TRUE(d.send(httpGet("/fine")));
  ASSERT_TRUE(d.readResponse());
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("http: panic serving 127.0.0.1:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": boom\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("http: panic serving 127.0.0.1:"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(": later\n"), std::string::npos) << lines[1];
}

TEST_F(TransportTest, BlockedHandlersDoNotHoldUpOthers) {
  Flag release;
  std::atomic<int> blocked{0};
  start([&](ResponseWriter& w, const Request& r) {
    if (r.path != "/block") {
      w.write(r.path);
      return;
    }
    w.defer({[&] {
               ++blocked;
               release.waitFor(10s);
               w.write(r.path);
             },
             nullptr});
  });
  std::vector<RawClient> waiting;
  for (int i = 0; i < 12; ++i) {
    waiting.push_back(connect());
    ASSERT_TRUE(waiting.back().send(httpGet("/block")));
  }
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/health")));
  const auto r = c.readResponse(false, 3s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/health");
  release.set();
  for (auto& w : waiting) ASSERT_TRUE(w.readResponse());
  EXPECT_EQ(blocked.load(), 12);
}

// Requests arriving while workers finish and go idle are handed to idle
// workers or queued for new ones; none may be lost or answered twice. Two
// waves, so that the second one starts on the idle workers of the first.
TEST_F(TransportTest, BurstsOfRequestsAreEachAnsweredOnceByReusedWorkers) {
  std::atomic<int> handled{0};
  start([&](ResponseWriter& w, const Request& r) {
    ++handled;
    if (r.rawQuery != "slow") {
      w.write(r.path);
      return;
    }
    w.defer({[&] {
               std::this_thread::sleep_for(1ms);
               w.write(r.path);
             },
             nullptr});
  });
  constexpr int kClients = 8, kRequests = 60;
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::future<std::string>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::async(std::launch::async, [this, c]() -> std::string {
        RawClient client = RawClient::connect(port_);
        if (!client.connected()) return "client " + std::to_string(c) + ": no connection";
        for (int i = 0; i < kRequests; ++i) {
          const std::string path = "/" + std::to_string(c) + "/" + std::to_string(i);
          if (!client.send(httpGet(path + (i % 3 == 0 ? "?slow" : "")))) return path + ": send failed";
          const auto r = client.readResponse(false, 5s);
          if (!r) return path + ": no answer";
          if (r->body != path) return path + ": answered with " + r->body;
        }
        return "";
      }));
    }
    for (auto& c : clients) EXPECT_EQ(c.get(), "");
    std::this_thread::sleep_for(20ms);  // every worker idle again
  }
  EXPECT_EQ(handled.load(), 2 * kClients * kRequests);
}

// Deferred work waiting for a slot leaves the queue the moment its client
// goes or its write limit ends: it never runs, its drop is reported, and
// the slots it waited for serve the others.
TEST_F(TransportTest, QueuedWorkLeavesWhenItsClientGoesOrItsWriteLimitEnds) {
  GenQueue& queue = oneSlot_;
  Flag release;
  std::atomic<int> ran{0}, dropped{0};
  ServerOptions o = quickOptions();
  o.writeTimeout = 600ms;
  auto listener = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  const Result<int> port = listener->port();
  ASSERT_TRUE(port) << port.error().message();
  port_ = *port;
  server_ = std::make_unique<Server>(
      [&](ResponseWriter& w, const Request& r) {
        w.defer({[&w, &r, &release, &ran] {
                   if (r.path == "/hold") release.waitFor(10s);
                   if (r.path != "/hold") ++ran;
                   w.write(r.path);
                 },
                 [&dropped] { ++dropped; }});
      },
      o, queue);
  serving_ = std::async(std::launch::async,
                        [s = server_.get(), l = std::move(*listener)]() mutable { return s->serve(std::move(l)); });

  RawClient hold = connect();
  ASSERT_TRUE(hold.send(httpGet("/hold")));
  ASSERT_TRUE(eventuallyTrue([&] { return GenQueueProbe::available(queue) == 0; }));
  RawClient gone = connect();
  ASSERT_TRUE(gone.send(httpGet("/gone")));
  RawClient timed = connect();
  ASSERT_TRUE(timed.send(httpGet("/timed")));
  ASSERT_TRUE(eventuallyTrue([&] { return GenQueueProbe::waiting(queue) == 2; }));
  gone.close();
  EXPECT_TRUE(eventuallyTrue([&] { return GenQueueProbe::waiting(queue) == 1 && dropped == 1; }))
      << "the waiter whose client went stayed in the queue";
  const auto t0 = Clock::now();
  EXPECT_TRUE(timed.waitClosed(5s));
  EXPECT_GE(Clock::now() - t0, 300ms);
  EXPECT_EQ(timed.unread(), "");
  EXPECT_EQ(GenQueueProbe::waiting(queue), 0u);
  EXPECT_EQ(dropped.load(), 2);
  ASSERT_TRUE(
      eventuallyTrue([&] { return GenQueueProbe::waiting(queue) == 0 && dropped == 2; }));  // no run can follow a fault

  EXPECT_TRUE(hold.waitClosed(5s));  // its own write limit passed while it was held
  release.set();
  RawClient after = connect();
  ASSERT_TRUE(after.send(httpGet("/after")));
  const auto r = after.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/after");
  EXPECT_EQ(ran.load(), 1);  // only /after ran: neither dropped one ever did
}

TEST_F(TransportTest, BodySentSlowlyIsCutAtTheReadLimit) {
  ServerOptions o = quickOptions();
  o.readTimeout = 800ms;
  std::atomic<int> handled{0};
  start(countingEcho(handled), o);
  RawClient slow = connect();
  const auto t0 = Clock::now();
  ASSERT_TRUE(slow.send(httpGet("/slow", "POST", "Content-Length: 100\r\n")));
  bool closed = false;
  while (!closed && Clock::now() - t0 < 5s) {
    if (!slow.send("x")) break;
    closed = slow.waitClosed(100ms);
  }
  const auto elapsed = Clock::now() - t0;
  EXPECT_TRUE(closed || slow.waitClosed(1s));
  EXPECT_GE(elapsed, 750ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(slow.unread(), "");
  EXPECT_EQ(handled.load(), 0);
}

// A well-formed HTTP version other than 1.x is one the server does not
// support (505, RFC 9110, 15.6.6); a version token that is not well-formed
// makes the request line malformed (400, RFC 9112, 2.3).
TEST_F(TransportTest, OtherHttpVersionsGet505AndMalformedOnes400) {
  start(echo);
  const std::vector<std::pair<std::string, int>> cases = {
      {"HTTP/2.0", 505},   {"HTTP/3.0", 505},  {"HTTP/0.9", 505}, {"HTTP/2", 400},
      {"HTTP/2.0.1", 400}, {"HTTP/20.0", 400}, {"http/2.0", 400}, {"HTTP/x.0", 400},
  };
  for (const auto& [version, status] : cases) {
    RawClient c = connect();
    ASSERT_TRUE(c.send("GET /v " + version + "\r\nHost: x\r\n\r\n"));
    const auto r = c.readResponse();
    ASSERT_TRUE(r) << version;
    EXPECT_EQ(r->status, status) << version;
    EXPECT_EQ(r->body, status == 505 ? "505 HTTP Version Not Supported" : "400 Bad Request") << version;
    EXPECT_EQ(*r->header("Connection"), "close") << version;
    EXPECT_TRUE(c.waitClosed()) << version;
  }
}

TEST_F(TransportTest, AtRestRunsOnceAfterAQuietSpell) {
  ServerOptions o = quickOptions();
  std::atomic<int> rests{0};
  o.atRest = [&] { ++rests; };
  o.restAfter = 200ms;
  start(echo, o);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rests.load(), 0) << "at rest before any request";
  RawClient c = connect();
  // Requests closer together than the quiet spell put it off.
  const auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(c.send(httpGet("/busy")));
    ASSERT_TRUE(c.readResponse());
    std::this_thread::sleep_for(100ms);
  }
  if (Clock::now() - t0 < 600ms) {
    EXPECT_EQ(rests.load(), 0);
  }
  EXPECT_TRUE(eventuallyTrue([&] { return rests.load() == 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rests.load(), 1) << "at rest again without a request";
}

// ---------------------------------------------------------------- shutdown

TEST_F(TransportTest, ShutdownClosesIdleConnectionsAndTheListener) {
  // Idle whichever thread wrote the last answer: the network thread (/x)
  // or the worker that ran the deferred work (/deferred).
  const Handler later = deferred(echo);
  start([&](ResponseWriter& w, const Request& r) { r.path == "/deferred" ? later(w, r) : echo(w, r); });
  RawClient idle = connect();
  ASSERT_TRUE(idle.send(httpGet("/x")));
  ASSERT_TRUE(idle.readResponse());
  RawClient idleAfterWorker = connect();
  ASSERT_TRUE(idleAfterWorker.send(httpGet("/deferred")));
  ASSERT_TRUE(idleAfterWorker.readResponse());
  RawClient fresh = connect();  // accepted, nothing sent yet
  const auto t0 = Clock::now();
  EXPECT_TRUE(server_->shutdown(5s));
  EXPECT_LT(Clock::now() - t0, 1s);  // under the header limit, at which a connection looks again by itself
  EXPECT_TRUE(idle.waitClosed(1s));
  EXPECT_TRUE(idleAfterWorker.waitClosed(1s));
  EXPECT_TRUE(fresh.waitClosed(1s));
  EXPECT_FALSE(testing::canConnect(port_));
  ASSERT_EQ(serving_.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(serving_.get().is(ErrServerClosed));
}

TEST_F(TransportTest, ShutdownLetsARequestInProgressFinishThenClosesItsConnection) {
  Flag entered, release;
  start(deferred([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/slow") {
      entered.set();
      release.waitFor(10s);
    }
    w.write("done " + r.path);
  }));
  RawClient busy = connect();
  ASSERT_TRUE(busy.send(httpGet("/slow")));
  ASSERT_TRUE(entered.waitFor(5s));
  RawClient idle = connect();

  auto first = std::async(std::launch::async, [&] { return server_->shutdown(5s); });
  // Serving ends and idle connections go while the request still runs.
  ASSERT_EQ(serving_.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(serving_.get().is(ErrServerClosed));
  EXPECT_TRUE(idle.waitClosed(2s));
  EXPECT_FALSE(testing::canConnect(port_));
  auto second = std::async(std::launch::async, [&] { return server_->shutdown(5s); });
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);

  release.set();
  const auto r = busy.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done /slow");
  EXPECT_EQ(*r->header("Connection"), "close");
  EXPECT_TRUE(busy.waitClosed(2s));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST_F(TransportTest, ShutdownFinishesAPartlyReceivedRequest) {
  start(echo);
  RawClient c = connect();
  ASSERT_TRUE(c.send("GET /half HTTP/1.1\r\nHost: x\r\n"));
  std::this_thread::sleep_for(50ms);  // let the server start reading it
  auto stop = std::async(std::launch::async, [&] { return server_->shutdown(5s); });
  ASSERT_EQ(serving_.wait_for(2s), std::future_status::ready);
  ASSERT_TRUE(c.send("\r\n"));
  const auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /half ?");
  EXPECT_TRUE(c.waitClosed(2s));
  EXPECT_TRUE(stop.get());
}

TEST_F(TransportTest, ShutdownDeadlineCutsAStuckHandler) {
  startWaitingForEnd();
  RawClient c = connect();
  ASSERT_TRUE(c.send(httpGet("/stuck")));
  ASSERT_TRUE(entered_.waitFor(5s));
  const auto t0 = Clock::now();
  EXPECT_FALSE(server_->shutdown(300ms));
  const auto elapsed = Clock::now() - t0;
  EXPECT_GE(elapsed, 280ms);
  EXPECT_LT(elapsed, 2s);
  EXPECT_TRUE(sawEnd_.waitFor(2s));
  EXPECT_TRUE(c.waitClosed(2s));
  EXPECT_EQ(c.unread(), "");
}

TEST(TransportServer, ShutdownBeforeServeMakesServeReturnClosed) {
  Server server([](ResponseWriter&, const Request&) {});
  EXPECT_TRUE(server.shutdown(1s));
  auto listener = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  EXPECT_TRUE(server.serve(std::move(*listener)).is(ErrServerClosed));
}

// ---------------------------------------------------------------- listener

TEST(ListenTcp, ReportsTheSystemsReasonWithTheAddress) {
  auto first = listenTcp("127.0.0.1:0");
  ASSERT_TRUE(first.ok()) << first.error().message();
  const Result<int> bound = first->port();
  ASSERT_TRUE(bound) << bound.error().message();
  const int port = *bound;
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto second = listenTcp(address);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "listen tcp " + address + ": bind: address already in use");

  for (const std::string& bad : std::vector<std::string>{"127.0.0.1:70000", "127.0.0.1:-1", "127.0.0.1:65536",
                                                         "127.0.0.1:99999999999999999999"}) {
    auto r = listenTcp(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "listen tcp " + bad + ": invalid port");
  }
}

}  // namespace
}  // namespace markforge::http
