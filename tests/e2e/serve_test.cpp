// The service as a real process: flags, start-up lines, listener failures,
// signals and the graceful stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "e2e/server_harness.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"

namespace markforge::testing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The whole usage text, compared byte for byte in FlagFaultsAndHelp. Its heading carries
// MARKFORGE_EXE because serve() puts that same path first in the argument list.
const std::string kUsage = std::string("Usage of ") + MARKFORGE_EXE +
                           ":\n"
                           "  -exit-token string\n"
                           "    \ttoken required as ?token= on POST /exit (random if empty)\n"
                           "  -port int\n"
                           "    \tlisten port (default 8787)\n"
                           "  -version\n"
                           "    \tprint version and exit\n";

// Puts the executable's path in front, so args holds the flags alone, and collects output and exit
// status in one go. Tests that have to talk to a live service build a ServerProcess instead.
Captured serve(const Args& args) {
  Args argv{MARKFORGE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, 10s);
}

// The length check is needed beside the search: an empty string has no character outside the hex
// digits either and would pass the second half.
bool isToken(const std::string& t) {
  return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Stops a server by signal and checks that it ends cleanly.
void stopBySignal(ServerProcess& server, int sig) {
  // By default SIGTERM and SIGINT kill a process, so a signal sent before the service has set up
  // its own handling would end it without status 0. A failed ASSERT here returns from this helper
  // only; the calling test goes on.
  ASSERT_TRUE(server.waitSignalsRegistered());
  server.child().kill(sig);
  const ExitInfo e = server.child().wait(10s);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  // Counted after the process has ended, when no further line can be written, so exactly one means
  // one for the whole run.
  EXPECT_EQ(server.countLog("shutting down"), 1) << server.child().err();
}

TEST(ServeTest, StartUpLinesComeFirstThenRequestsAreServedAndLogged) {
  const int port = freePort();
  ServerProcess server({"-port", std::to_string(port)});
  // Both lines are read through the pipe before any request is made.
  ASSERT_TRUE(server.waitReady()) << server.child().out() << server.child().err();
  EXPECT_EQ(server.port(), port);
  EXPECT_TRUE(isToken(server.token())) << server.token();

  RawClient c = RawClient::connect(port);
  // The token rides along in the query to show that the log leaves queries out: the text awaited
  // below has the status right behind the path, which a logged "?token=..." would break up.
  ASSERT_TRUE(c.send(httpGet("/health?token=" + server.token())));
  const auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"name\":\"markforge\",\"ok\":true,\"version\":\"v0.3.0\"}\n");
  ASSERT_TRUE(server.waitForLog("GET /health 200"));

  stopBySignal(server, SIGTERM);
  // Standard output holds the two lines and nothing else; every line on
  // standard error is a log line.
  EXPECT_EQ(std::count(server.child().out().begin(), server.child().out().end(), '\n'), 2);
  const auto messages = logMessages(server.child().err());
  // One message for the /health request and one for the stop. An entry without a value is a line
  // that is not in the log's format.
  ASSERT_EQ(messages.size(), 2u) << server.child().err();
  for (const auto& m : messages) EXPECT_TRUE(m.has_value()) << server.child().err();
}

TEST(ServeTest, ExitTokenComesFromTheFlagOrFresh) {
  struct Case {
    Args tokenArgs;
    std::string expected;  // empty: a fresh random token
  };
  // The first three cases all amount to no token: flag absent, empty after "=", and empty as a
  // separate argument. Each must lead to a random one.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"-exit-token="}, ""},
      {{"-exit-token", ""}, ""},
      {{"-exit-token", "s3cret"}, "s3cret"},
      {{"--exit-token=a&b c"}, "a&b c"},  // printed as it is, not percent-encoded
  };
  std::vector<std::string> fresh;
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.tokenArgs));
    Args args = tc.tokenArgs;
    args.insert(args.end(), {"-port", std::to_string(freePort())});
    ServerProcess server(args);
    ASSERT_TRUE(server.waitReady()) << server.child().out() << server.child().err();
    if (tc.expected.empty()) {
      EXPECT_TRUE(isToken(server.token())) << server.token();
      fresh.push_back(server.token());
    } else {
      EXPECT_EQ(server.token(), tc.expected);
    }
    stopBySignal(server, SIGTERM);
  }
  // Sorting brings equal tokens side by side, so adjacent_find catches a repeat between any two of
  // the starts, not just consecutive ones.
  std::sort(fresh.begin(), fresh.end());
  EXPECT_EQ(std::adjacent_find(fresh.begin(), fresh.end()), fresh.end()) << "two starts printed the same token";
}

TEST(ServeTest, VersionPrintsAndEndsBeforeAnythingElse) {
  // Port 0 lets the kernel choose a free port, and the listener stays open to the end of the test.
  // A start that got as far as listening on it would fail instead of printing the version with
  // status 0.
  auto held = http::listenTcp("127.0.0.1:0");
  ASSERT_TRUE(held.ok());
  const Result<int> heldPort = held->port();
  ASSERT_TRUE(heldPort);
  const std::string busyPort = std::to_string(*heldPort);
  // In the last case "false" is not the flag's value: a boolean flag takes one only after "=", as
  // in -version=true. The word is left over as a plain argument and the version is still printed.
  for (const Args& args :
       {Args{"-version"}, Args{"--version"}, Args{"-version=true"}, Args{"-version", "-port", busyPort},
        Args{"-port", busyPort, "-version"}, Args{"-version", "false"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Captured r = serve(args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "markforge v0.3.0\n");
    EXPECT_EQ(r.err, "");
  }
}

// A fault ends with status 2 and one line naming it ahead of the usage text; asking for help ends
// with 0 and the usage alone. Both go to standard error, so standard output must stay empty.
TEST(ServeTest, FlagFaultsAndHelp) {
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  // The twenty nines are well-formed digits but exceed the largest 64-bit integer,
  // 9223372036854775807, hence "value out of range" where "abc" gives "parse error".
  const std::vector<Case> cases = {
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error\n" + kUsage},
      {{"-port", "99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n" + kUsage},
      {{"-port"}, 2, "flag needs an argument: -port\n" + kUsage},
      {{"-version=maybe"}, 2, "invalid boolean value \"maybe\" for -version: parse error\n" + kUsage},
      {{"-nope"}, 2, "flag provided but not defined: -nope\n" + kUsage},
      {{"-h"}, 0, kUsage},
      {{"--help"}, 0, kUsage},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    const Captured r = serve(tc.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ServeTest, PortInHexadecimalListensOnThatPort) {
  const int port = freePort();
  // Room to spare: the largest port, 65535, becomes "0xffff", seven bytes with the terminator.
  // Port 40000, for instance, is passed as "0x9c40" and must be reported as 40000 again.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(port));
  ServerProcess server({"-port", hex});
  ASSERT_TRUE(server.waitReady()) << server.child().out() << server.child().err();
  EXPECT_EQ(server.port(), port);
  EXPECT_TRUE(canConnect(port));
  stopBySignal(server, SIGINT);
}

TEST(ServeTest, PortZeroShowsTheAddressFormedFromTheFlag) {
  ServerProcess server({"-port", "0"});
  ASSERT_TRUE(server.waitReady()) << server.child().out() << server.child().err();
  // The kernel picks the real port, but the start-up line repeats the flag's value. The test
  // therefore has no port to connect to and can only stop the service by signal.
  EXPECT_EQ(server.port(), 0);
  stopBySignal(server, SIGTERM);
}

TEST(ServeTest, PlainWordEndsFlagParsing) {
  // The word stops parsing, so the -port after it is ignored and the default
  // port applies. Holding that port here keeps the service from really
  // taking it: the failure names the port that was tried.
  auto held = http::listenTcp("127.0.0.1:8787");
  const Captured r = serve({"serve", "-port", std::to_string(freePort())});
  // If the port could not be taken here, another process may hold it, and then the service fails
  // just the same; status 1 leads to the same checks.
  if (held.ok() || r.status == 1) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto messages = logMessages(r.err);
    ASSERT_EQ(messages.size(), 1u) << r.err;
    EXPECT_EQ(messages[0], "listen failed: listen tcp 127.0.0.1:8787: bind: address already in use");
  } else {
    // Someone else's socket on 8787 did not keep the service from binding it.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "markforge v0.3.0 listening on 127.0.0.1:8787");
  }
}

TEST(ServeTest, ListenerFailuresEndWithStatusOneAndNothingOnStandardOutput) {
  // Has to stay open until the loop is done, since the first case relies on its port being taken.
  auto held = http::listenTcp("127.0.0.1:0");
  ASSERT_TRUE(held.ok());
  const Result<int> heldPort = held->port();
  ASSERT_TRUE(heldPort);
  const std::string busy = std::to_string(*heldPort);
  struct Case {
    std::string port;
    std::string message;
  };
  // 70000 and -1 are valid integers, so flag parsing lets them through and they fail only at the
  // listener: status 1 and a log line, not status 2 and the usage text.
  const std::vector<Case> cases = {
      {busy, "listen failed: listen tcp 127.0.0.1:" + busy + ": bind: address already in use"},
      {"70000", "listen failed: listen tcp 127.0.0.1:70000: invalid port"},
      {"-1", "listen failed: listen tcp 127.0.0.1:-1: invalid port"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.port);
    const Captured r = serve({"-port", tc.port, "-exit-token", "t"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // The start-up lines must not appear before the listener is up; a reader of standard output
    // could otherwise take a failed start for a running service.
    EXPECT_EQ(r.out, "");
    const auto messages = logMessages(r.err);
    ASSERT_EQ(messages.size(), 1u) << r.err;
    EXPECT_EQ(messages[0], tc.message);
  }
}

TEST(ServeTest, SignalWhileIdleStopsAtOnce) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ServerProcess server({"-port", std::to_string(freePort())});
    ASSERT_TRUE(server.waitReady());
    // Once its answer is read, this connection is open with no request in progress. The stop has
    // to close it rather than wait for it, hence the 2 s bound, well under the five seconds
    // granted to unfinished requests.
    RawClient idle = RawClient::connect(server.port());
    ASSERT_TRUE(idle.send(httpGet("/health")));
    ASSERT_TRUE(idle.readResponse());
    const auto t0 = Clock::now();
    stopBySignal(server, sig);
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_TRUE(idle.waitClosed(1s));
  }
}

TEST(ServeTest, StopLetsARequestInProgressFinishAndASecondSignalChangesNothing) {
  ServerProcess server({"-port", std::to_string(freePort())});
  ASSERT_TRUE(server.waitReady());
  // A request whose header is only half sent is in progress for the server.
  RawClient c = RawClient::connect(server.port());
  // The blank line that ends the header is missing. The wait that follows makes sure the server
  // has read this much before the signal, as a connection with nothing read would not count as
  // busy.
  ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(server.waitServerRead(c.localPort()));

  ASSERT_TRUE(server.waitSignalsRegistered());
  server.child().kill(SIGINT);
  ASSERT_TRUE(server.waitForLog("shutting down"));
  // By now new connections are refused while the old one lives on. The second signal is sent only
  // after this, so it surely falls within the stop already under way.
  EXPECT_TRUE(server.waitRefusing());
  server.child().kill(SIGINT);
  ASSERT_TRUE(server.waitSignalPending(SIGINT));  // caught and held, not acted on

  // Completes the header during the stop. This has to happen within the five seconds after which
  // the process ends regardless.
  ASSERT_TRUE(c.send("\r\n"));
  const auto r = c.readResponse();
  ASSERT_TRUE(r) << server.child().err();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(*r->header("Connection"), "close");
  EXPECT_EQ(r->body, "{\"name\":\"markforge\",\"ok\":true,\"version\":\"v0.3.0\"}\n");
  EXPECT_TRUE(c.waitClosed(2s));
  const ExitInfo e = server.child().wait(10s);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  // A second signal acted upon would show up here as a second line.
  EXPECT_EQ(server.countLog("shutting down"), 1);
  EXPECT_EQ(server.countLog("GET /health 200"), 1);
}

TEST(ServeTest, StopEndsTheProcessAfterFiveSecondsWhateverStillRuns) {
  ServerProcess server({"-port", std::to_string(freePort())});
  ASSERT_TRUE(server.waitReady());
  RawClient c = RawClient::connect(server.port());
  ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\n"));  // never completed
  ASSERT_TRUE(server.waitServerRead(c.localPort()));
  ASSERT_TRUE(server.waitSignalsRegistered());
  server.child().kill(SIGTERM);
  ASSERT_TRUE(server.waitForLog("shutting down"));
  // The clock starts when the log line is seen, slightly after the stop began, so the measured
  // time can fall a little short of five seconds; the lower bound of 4.5 s allows for that.
  const auto t0 = Clock::now();
  // Waits well past the 8 s upper bound, so that a late end is still measured and reported as
  // such. Cutting off the unfinished request does not change the status: it stays 0.
  const ExitInfo e = server.child().wait(15s);
  const auto elapsed = Clock::now() - t0;
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_GT(elapsed, 4500ms);
  EXPECT_LT(elapsed, 8s);
}

TEST(ServeTest, PostExitWithTheTokenConfirmsThenStops) {
  ServerProcess server({"-port", std::to_string(freePort())});
  ASSERT_TRUE(server.waitReady());
  RawClient c = RawClient::connect(server.port());
  // A random token is made of hex digits only, so it can go into the query without
  // percent-encoding.
  ASSERT_TRUE(c.send(httpGet("/exit?token=" + server.token(), "POST", "Content-Length: 0\r\n")));
  // The answer must arrive in full although the request itself sets off the stop; only then may
  // the connection close and the process end.
  const auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_TRUE(c.waitClosed(2s));
  const ExitInfo e = server.child().wait(10s);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  // Both lines, in either order, and no query (so no token) in the log.
  EXPECT_EQ(server.countLog("POST /exit 200"), 1) << server.child().err();
  EXPECT_EQ(server.countLog("shutting down"), 1) << server.child().err();
  EXPECT_EQ(server.child().err().find(server.token()), std::string::npos);
}

}  // namespace
}  // namespace markforge::testing
