#include "cli/serve.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

#include "cli/flags.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "sys_error.hpp"
#include "write_all.hpp"

namespace markforge::cli {

namespace {

constexpr auto kStopLimit = std::chrono::seconds(5);

// The allocator's defaults let a service that has rendered a few large
// images keep them: after the first large block is freed, glibc raises its
// mapping threshold to that block's size, so later blocks of that size come
// from the heaps and stay there, in one heap per thread that ever rendered.
// A short burst of 2048-pixel canvases left 44 MiB resident at rest (183 MiB
// with four heaps), a burst of small QR Codes on 64 connections 21 MiB.
// Fixed thresholds instead: blocks of 4 MiB and more (large images and
// their PNG buffers) get mappings of their own that go back to the system
// when freed; a heap keeps at most 2 MiB free at its top, room for the
// buffers of two typical requests (about 1 MiB each, most of it the PNG
// compressor's tables), so that the next ones find them warm instead of
// faulting fresh pages in; and four heaps, one per generation slot, however
// many threads wait.
void tuneAllocator() {
#ifdef M_MMAP_THRESHOLD
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  mallopt(M_ARENA_MAX, 4);
#endif
}

// Standard output carries only these lines, each in one write, unbuffered,
// so that a reader on a pipe has each line as soon as it is printed.
void printLine(const std::string& line) { writeAll(STDOUT_FILENO, line); }

// The stop. A request for it (the signal waiter's or POST /exit's, any
// number, from any thread) is logged and begins it without waiting; the
// main thread, once serving has ended, waits for it to finish within the
// limit.
class Stopper {
 public:
  explicit Stopper(http::Server& server) : server_(server) {}

  void requestStop() {
    log::print("shutting down");
    server_.beginShutdown();
  }

  // Lets requests in progress finish, cutting off what remains at the limit;
  // its outcome is reported to nobody.
  void finish() { server_.shutdown(kStopLimit); }

 private:
  http::Server& server_;
};

// The transport's four time limits: read-header 5 s, read 10 s, write 30 s,
// idle 120 s. A test-only build (MARKFORGE_SHORTCLOCK, the executable
// markforge_shortclock) runs the idle and write limits a hundred times
// faster so that a test can watch them expire; the shipped executable is
// never built with it.
http::ServerOptions serverOptions() {
  http::ServerOptions options;
  // After a burst, what the heaps hold free goes back to the system, also
  // from their middle, which trimming at the top of a heap cannot reach:
  // thousands of connections that came and went leave their buffers
  // scattered through the network thread's heap.
  options.atRest = [] { malloc_trim(0); };
#ifdef MARKFORGE_SHORTCLOCK
  options.idleTimeout /= 100;
  options.writeTimeout /= 100;
#endif
  return options;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

Result<std::string> randomToken() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("failed to generate exit token: " + errnoText(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (const unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

void runServe(const std::string& program, const std::vector<std::string>& args) {
  std::int64_t port = 0;
  bool version = false;
  std::string exitToken;
  FlagSet flags(program, ErrorHandling::ExitOnError);
  flags.intVar(&port, "port", 8787, "listen port");
  flags.boolVar(&version, "version", false, "print version and exit");
  flags.stringVar(&exitToken, "exit-token", "", "token required as ?token= on POST /exit (random if empty)");
  flags.parse(args);  // ends the process itself after a fault or -help

  if (version) {
    printLine("markforge " + std::string(http::Version) + "\n");
    std::exit(0);
  }

  tuneAllocator();  // before any other thread exists
  // The log's local time needs the time zone: it is read now, at start-up,
  // so that serving never reads a file, not even on the first log line.
  ::tzset();
  const Result<std::string> token = exitToken.empty() ? randomToken() : Result<std::string>(exitToken);
  if (!token) log::fatal(token.error().message());
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto listener = http::listenTcp(addr);
  if (!listener.ok()) log::fatal("listen failed: " + std::string(listener.error().message()));

  // The listener is open: whoever reads these lines may connect at once.
  printLine("markforge " + std::string(http::Version) + " listening on " + addr + "\n");
  printLine("exit token: " + *token + " (POST http://" + addr + "/exit?token=" + *token + " to stop)\n");

  // Blocked here, before any other thread exists (the generation workers
  // start with the handler), SIGINT and SIGTERM stay blocked in every thread,
  // so only the waiter takes them. It takes one; later ones stay pending and
  // change nothing.
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::optional<Stopper> stopper;
  http::Server server(http::New([&stopper] { stopper->requestStop(); }, *token), serverOptions());
  stopper.emplace(server);

  std::thread([&stopper, signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    stopper->requestStop();
  }).detach();

  const Error served = server.serve(std::move(*listener));
  if (!served.is(http::ErrServerClosed)) log::fatal(served.message());
  stopper->finish();
  // Threads may still be running (deferred work cut off at the limit): end
  // without running destructors under them.
  ::_exit(0);
}

}  // namespace markforge::cli
