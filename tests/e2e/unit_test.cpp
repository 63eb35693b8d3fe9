// The systemd unit's confinement, proven without systemd: systemd-analyze
// rates the unit as built, and the service, traced with strace through
// start-up, every route, refusals and both ways of stopping, makes only
// calls that the unit's system-call filter allows, on the address families,
// memory protections and /proc files that the unit leaves it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "e2e/route_samples.hpp"
#include "support/http_client.hpp"

namespace markforge::testing {
namespace {

using namespace std::chrono_literals;

const char* const kSystemdAnalyze = "/usr/bin/systemd-analyze";
const char* const kStrace = "/usr/bin/strace";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The [Service] settings of a unit file, each key's values in order
// (a setting may be given more than once; continued lines are joined).
std::map<std::string, std::vector<std::string>> serviceSettings(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::vector<std::string>> settings;
  std::string section, line, joined;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\\') {
      joined += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    line = joined + line;
    joined.clear();
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == ';') continue;
    if (line[start] == '[') {
      section = line.substr(start);
      continue;
    }
    const auto eq = line.find('=');
    if (section != "[Service]" || eq == std::string::npos) continue;
    const auto keyEnd = line.find_last_not_of(" \t", eq - 1);
    const auto valueStart = line.find_first_not_of(" \t", eq + 1);
    settings[line.substr(start, keyEnd + 1 - start)].push_back(
        valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  return settings;
}

// The system-call groups as systemd-analyze lists them: "@group" at the
// start of a line, then its members (calls and other groups) indented.
std::map<std::string, std::vector<std::string>> syscallGroups() {
  const Captured r = run({kSystemdAnalyze, "syscall-filter", "--no-pager"}, {}, 30s);
  std::map<std::string, std::vector<std::string>> groups;
  std::istringstream in(r.out);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      current.clear();
      continue;
    }
    if (line[0] == '@') {
      current = line;
      groups[current];
      continue;
    }
    const auto w = words(line);
    if (!current.empty() && !w.empty() && w[0][0] != '#') groups[current].push_back(w[0]);
  }
  return groups;
}

// The calls a group stands for, nested groups expanded; a plain name is itself.
void expand(const std::map<std::string, std::vector<std::string>>& groups, const std::string& name,
            std::set<std::string>& out) {
  if (name.empty() || name[0] != '@') {
    out.insert(name);
    return;
  }
  const auto g = groups.find(name);
  if (g == groups.end()) {
    ADD_FAILURE() << "systemd-analyze does not know the group " << name;
    return;
  }
  for (const std::string& member : g->second) expand(groups, member, out);
}

// What SystemCallFilter= lines allow, read as systemd reads them: the first
// line makes an allow list, or a deny list when it begins with "~"; a later
// line of the other kind takes its calls out of that list, one of the same
// kind adds them; an empty value starts again. ":errno" suffixes only
// change how a refusal ends.
class SyscallFilter {
 public:
  SyscallFilter(const std::vector<std::string>& lines, const std::map<std::string, std::vector<std::string>>& groups) {
    for (std::string line : lines) {
      if (line.empty()) {
        mode_ = Mode::None;
        listed_.clear();
        continue;
      }
      const bool deny = line[0] == '~';
      if (deny) line.erase(0, 1);
      if (mode_ == Mode::None) mode_ = deny ? Mode::Deny : Mode::Allow;
      const bool adds = deny == (mode_ == Mode::Deny);
      for (std::string entry : words(line)) {
        entry = entry.substr(0, entry.find(':'));
        std::set<std::string> calls;
        expand(groups, entry, calls);
        for (const std::string& c : calls) {
          if (adds) {
            listed_.insert(c);
          } else {
            listed_.erase(c);
          }
        }
      }
    }
  }
  bool active() const { return mode_ != Mode::None; }
  bool allows(const std::string& call) const {
    switch (mode_) {
      case Mode::None: return true;
      case Mode::Allow: return listed_.count(call) > 0;
      case Mode::Deny: return listed_.count(call) == 0;
    }
    return false;
  }

 private:
  enum class Mode { None, Allow, Deny };
  Mode mode_ = Mode::None;
  std::set<std::string> listed_;
};

// One call of a trace written by strace -f: its name and its whole line.
struct TracedCall {
  std::string name;
  std::string line;
};

std::vector<TracedCall> tracedCalls(const std::string& trace) {
  // "1234  name(args) = result" or "1234  name(args <unfinished ...>"; the
  // "<... name resumed>" half, signals (---) and exits (+++) are not calls.
  static const std::regex call(R"(^(?:\d+\s+)?([a-z_][a-z0-9_]*)\()");
  std::vector<TracedCall> calls;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, call)) calls.push_back({m[1], line});
  }
  return calls;
}

// The process that `parent` started (strace's tracee), or -1.
pid_t childOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == parent) return std::stoi(name);
    }
  }
  return -1;
}

// The service's whole life under strace: started, every barcode route
// asked at once (so that renderings run side by side and wait for slots),
// /health, refusals, then stopped by POST /exit or by SIGTERM (as systemctl
// stop does). Returns the trace, or empty text with `skip` set.
std::string traceServiceLife(bool stopByExit, std::string& skip) {
  const std::string traceFile =
      (std::filesystem::temp_directory_path() /
       ("markforge-unit-trace-" + std::to_string(::getpid()) + (stopByExit ? "-exit" : "-term")))
          .string();
  const int port = freePort();
  const std::string token = "unit-test-token";
  Child service({kStrace, "-f", "-qq", "-o", traceFile, "--", MARKFORGE_EXE, "-port", std::to_string(port),
                 "-exit-token=" + token});
  if (!service.readStdoutLines(2, 30s)) {
    service.wait(10s);
    std::filesystem::remove(traceFile);
    if (service.err().find("ptrace") != std::string::npos) {
      skip = "strace cannot trace here: " + service.err();
    } else {
      ADD_FAILURE() << "the traced service did not start: " << service.err();
    }
    return "";
  }

  std::vector<RawClient> clients;
  for (const std::string& target : barcodeRouteSamples()) {
    clients.push_back(RawClient::connect(port));
    EXPECT_TRUE(clients.back().send(httpGet(target))) << target;
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto r = clients[i].readResponse(false, 30s);
    EXPECT_TRUE(r && r->status == 200) << barcodeRouteSamples()[i] << (r ? ": " + r->body : "");
  }
  // A kept-alive connection: /health, then refusals of every kind.
  RawClient c = RawClient::connect(port);
  const std::vector<std::pair<std::string, int>> asks = {
      {httpGet("/health"), 200},         {httpGet("/qr"), 400},
      {httpGet("/nowhere?x=1"), 404},    {httpGet("//health"), 307},
      {httpGet("/health", "HEAD"), 405}, {httpGet("/exit?token=wrong", "POST"), 403},
  };
  for (const auto& [request, status] : asks) {
    EXPECT_TRUE(c.send(request));
    const auto r = c.readResponse(request.rfind("HEAD", 0) == 0, 30s);
    EXPECT_TRUE(r && r->status == status) << request;
  }
  if (stopByExit) {
    RawClient stop = RawClient::connect(port);
    EXPECT_TRUE(stop.send(httpGet("/exit?token=" + token, "POST")));
    const auto r = stop.readResponse(false, 30s);
    EXPECT_TRUE(r && r->status == 200);
  } else {
    // To the service itself: strace keeps such signals for itself.
    const pid_t traced = childOf(service.pid());
    EXPECT_GT(traced, 0);
    if (traced > 0) ::kill(traced, SIGTERM);
  }
  const ExitInfo e = service.wait(30s);
  EXPECT_TRUE(e.exited && e.status == 0) << "status " << e.status << ", signal " << e.signal << ": " << service.err();

  std::ifstream in(traceFile);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(traceFile);
  return trace;
}

TEST(UnitTest, SecurityAnalysisRatesTheUnitAtMostOnePointFive) {
  ASSERT_EQ(::access(kSystemdAnalyze, X_OK), 0) << "systemd-analyze is missing: run scripts/install-deps";
  // --threshold counts in tenths: the analysis fails above 1.5 by itself.
  const Captured r = run(
      {kSystemdAnalyze, "security", "--offline=true", "--threshold=15", "--no-pager", MARKFORGE_UNIT_FILE}, {}, 60s);
  std::smatch m;
  static const std::regex overall(R"(Overall exposure level for [^:]+: ([0-9]+\.[0-9]))");
  ASSERT_TRUE(std::regex_search(r.out, m, overall)) << r.out << r.err;
  EXPECT_LE(std::stod(m[1]), 1.5) << r.out;
  EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
}

TEST(UnitTest, EveryCallOfTheServiceIsOneTheUnitAllows) {
#ifdef MARKFORGE_SANITIZED
  GTEST_SKIP() << "built with a sanitizer, whose runtime makes calls of its own that the shipped executable does not";
#endif
  ASSERT_EQ(::access(kSystemdAnalyze, X_OK), 0) << "systemd-analyze is missing: run scripts/install-deps";
  ASSERT_EQ(::access(kStrace, X_OK), 0) << "strace is missing: run scripts/install-deps";
  auto settings = serviceSettings(MARKFORGE_UNIT_FILE);
  const SyscallFilter filter(settings["SystemCallFilter"], syscallGroups());
  ASSERT_TRUE(filter.active()) << "the unit has no system-call filter";
  // The groups' expansion is the one the unit gets: calls an epoll server
  // with threads makes are in it, and privileged ones are not.
  for (const char* needed : {"epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait", "eventfd2", "timerfd_create",
                             "timerfd_settime", "futex", "clone", "clone3", "rseq", "set_robust_list",
                             "sched_getaffinity", "accept4", "getrandom", "madvise"}) {
    EXPECT_TRUE(filter.allows(needed)) << needed;
  }
  for (const char* refused : {"setuid", "mount", "ptrace", "setrlimit", "init_module", "reboot", "swapon"}) {
    EXPECT_FALSE(filter.allows(refused)) << refused;
  }

  std::set<std::string> families;  // RestrictAddressFamilies=, an allow list
  for (const std::string& line : settings["RestrictAddressFamilies"]) {
    for (const std::string& f : words(line)) families.insert(f);
  }
  const bool noWriteExecute = settings["MemoryDenyWriteExecute"] == std::vector<std::string>{"yes"};
  const bool processesOnly = settings["ProcSubset"] == std::vector<std::string>{"pid"};

  for (const bool stopByExit : {true, false}) {
    SCOPED_TRACE(stopByExit ? "stopped by POST /exit" : "stopped by SIGTERM");
    std::string skip;
    const std::string trace = traceServiceLife(stopByExit, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::vector<TracedCall> calls = tracedCalls(trace);
    ASSERT_GT(calls.size(), 50u) << trace;

    // What the unit would refuse, by reason, with the first line that shows it.
    std::map<std::string, std::string> refused;
    const auto refuse = [&refused](const std::string& why, const std::string& line) { refused.emplace(why, line); };
    std::set<std::string> made;
    for (const TracedCall& call : calls) {
      made.insert(call.name);
      if (!filter.allows(call.name)) refuse("call " + call.name, call.line);
      // Only the families the unit lists.
      static const std::regex socketFamily(R"(socket(?:pair)?\(([A-Z0-9_]+))");
      std::smatch m;
      if (!families.empty() && std::regex_search(call.line, m, socketFamily) && !families.count(m[1])) {
        refuse("address family " + m[1].str(), call.line);
      }
      // No memory both writable and executable, none made executable later.
      if (noWriteExecute) {
        const bool exec = call.line.find("PROT_EXEC") != std::string::npos;
        if ((call.name == "mmap" && exec && call.line.find("PROT_WRITE") != std::string::npos) ||
            ((call.name == "mprotect" || call.name == "pkey_mprotect") && exec)) {
          refuse("executable memory by " + call.name, call.line);
        }
      }
      // Of /proc, only the process's own files.
      static const std::regex procPath(R"re("/proc/([^/"]*))re");
      if (processesOnly && std::regex_search(call.line, m, procPath)) {
        const std::string first = m[1];
        if (first != "self" && first != "thread-self" && first.find_first_not_of("0123456789") != std::string::npos) {
          refuse("/proc/" + first, call.line);
        }
      }
    }
    std::string madeList, refusedList;
    for (const std::string& name : made) madeList += name + " ";
    for (const auto& [why, line] : refused) refusedList += why + ": " + line + "\n";
    EXPECT_EQ(refusedList, "") << "calls the unit would refuse (kill the service for); all calls made: " << madeList;
  }
}

}  // namespace
}  // namespace markforge::testing
