// Helpers of the abuse and security tests: a service on a free port (the real
// executable or the test-only short-clock build), a /health probe, and what
// /proc tells about the service process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/process.hpp"
#include "e2e/server_harness.hpp"
#include "support/http_client.hpp"

namespace markforge::testing {

inline const std::string kHealthBody = "{\"name\":\"markforge\",\"ok\":true,\"version\":\"v0.3.0\"}\n";

// The real executable on a free port, ready to serve; nullptr (with a test
// failure) when it does not start.
std::unique_ptr<ServerProcess> startService(std::vector<std::string> args = {});

// The short-clock build (the idle limit of kept-alive connections 1.2 s, the
// write limit 300 ms) on
// a free port, ready to serve; sets `port`.
std::unique_ptr<Child> startShortClockService(int& port);

// A GET of /health on a fresh connection answers 200 with the health body
// within `limit`.
bool healthy(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A request on its own connection: the response, or nullopt.
std::optional<HttpResponse> fetch(int port, const std::string& target,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60));

// The seconds one answer to `target` takes, each request on its own
// connection and one after another: the median of `tries`; every answer
// is expected to be 200.
double secondsPerAnswer(int port, const std::string& target, int tries);

// How many answers to `target` keep the four generation slots busy for
// about `seconds` on this machine (from the time of one answer alone, four
// at a time on as many cores as there are, at most four), at least 50 and at
// most 8000. Tests whose clients must queue behind busy work use it, so that
// faster renderings do not leave the queue empty too soon.
int answersFilling(int port, const std::string& target, double seconds);

// A QR Code rendering: `bytes` of text (2900 make a version-40 symbol at
// level L) at `module` pixels per module; `i` makes each target's text its own.
struct Rendering {
  int bytes;
  const char* module;
  std::string target(int i) const;
};

// The largest of a list of renderings, from a version-40 symbol at module
// 22 down to a small one at module 2, whose answer takes at most `seconds`
// here (the smallest when none does), and the seconds it took.
struct TimedRendering {
  Rendering rendering;
  double seconds;
};
TimedRendering renderingTakingAtMost(int port, double seconds);

// Width and height from a PNG's IHDR, or nullopt when the bytes are no PNG.
std::optional<std::pair<std::int64_t, std::int64_t>> pngSize(const std::string& png);

// A numeric field of /proc/<pid>/status ("Threads", "VmRSS" in KiB, ...), or -1.
long procStatus(pid_t pid, std::string_view field);
// The process's peak resident memory (VmHWM) in KiB, or -1.
long peakResidentKiB(pid_t pid);
// User plus system CPU time the process has used, in clock ticks.
long long cpuTicks(pid_t pid);

// The end of a test in which `waiters` clients of "/code128?text=%C3%A9" (a
// text no generator accepts) queued behind the renderings of `busy` and
// went: each waiter left the queue (its request line logs 200) and none had
// its generator run (that would log 400), every busy client is answered, no
// slot was lost (four renderings at once are all served), and the service
// falls idle.
void expectWaitersLeftNoWorkBehind(ServerProcess& server, std::vector<RawClient>& busy, int waiters,
                                   std::chrono::seconds limit);

// Sends `piece` on `slow` every `every` until the service closes it or
// `limit` has passed since `start`, while /health is asked every 250 ms on
// fresh connections, each expected within 1.5 s. Returns the seconds from
// `start` to the close (-1: never closed) and the number of probes.
struct Dribbled {
  double cutAfter = -1;
  int answered = 0;
};
Dribbled dribbleUntilCut(RawClient& slow, std::string_view piece, std::chrono::milliseconds every, int port,
                         std::chrono::steady_clock::time_point start, std::chrono::seconds limit);

// Lets the test process (and the services it starts) open as many
// descriptors as the hard limit allows.
void raiseDescriptorLimit();

}  // namespace markforge::testing
