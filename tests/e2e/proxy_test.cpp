// markforge behind nginx with the shipped site (packaging/nginx/markforge.conf):
// real nginx, from a temporary prefix, in front of two real instances, all on
// loopback ports. The site is the shipped file with only its listen lines,
// upstream ports and log paths replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.hpp"
#include "e2e/route_samples.hpp"
#include "e2e/server_harness.hpp"
#include "support/http_client.hpp"

namespace markforge::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kNginx = "/usr/sbin/nginx";
const std::string kToken = "proxy-test-token";
// The site's limits, as this test relies on them.
constexpr int kBurst = 40;  // limit_req burst, answered at once
constexpr int kRatePerSecond = 20;
constexpr int kConnections = 8;  // limit_conn

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// Replaces the one occurrence of `from`; a site that no longer has it
// exactly once fails the test instead of running changed.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the shipped site no longer holds: " << from;
  ASSERT_EQ(text.find(from, at + 1), std::string::npos) << "the shipped site holds more than once: " << from;
  text.replace(at, from.size(), to);
}

// A request on its own connection.
std::optional<HttpResponse> fetch(int port, const std::string& target, const std::string& method = "GET") {
  RawClient c = RawClient::connect(port);
  if (!c.connected() || !c.send(httpGet(target, method))) return std::nullopt;
  return c.readResponse(method == "HEAD", 40s);
}

int statusOf(const std::optional<HttpResponse>& r) { return r ? r->status : 0; }

// Whether every thread of process `pid` is stopped (state T): a stop signal
// takes effect a little after kill() returns.
bool allThreadsStopped(pid_t pid) {
  std::error_code ec;
  int threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = readFile(task.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') return false;
    ++threads;
  }
  return threads > 0;
}

// nginx from a temporary prefix with the shipped site in its http block.
// The master runs as the test's user; as root its worker drops to nginx's
// default user, which only needs to reach the temporary files' folder.
class Nginx {
 public:
  Nginx(int upstreamA, int upstreamB) : port_(freePort()) {
    std::string templ = (fs::temp_directory_path() / "markforge-nginx-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    dir_ = templ;
    ::chmod(dir_.c_str(), 0755);
    fs::create_directories(dir_ / "temp");

    std::string site = readFile(MARKFORGE_NGINX_SITE);
    replaceOnce(site, "    listen 80;\n", "    listen 127.0.0.1:" + std::to_string(port_) + ";\n");
    replaceOnce(site, "    listen [::]:80;\n", "");
    replaceOnce(site, "server 127.0.0.1:8787 ", "server 127.0.0.1:" + std::to_string(upstreamA) + " ");
    replaceOnce(site, "server 127.0.0.1:8788 ", "server 127.0.0.1:" + std::to_string(upstreamB) + " ");
    replaceOnce(site, "/var/log/nginx/markforge.access.log", accessLog().string());
    replaceOnce(site, "/var/log/nginx/markforge.error.log", errorLog().string());
    std::ofstream(dir_ / "markforge.conf") << site;

    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf") << "worker_processes 1;\n"
                                          "error_log "
                                       << d
                                       << "/main-error.log notice;\n"
                                          "events { worker_connections 512; }\n"
                                          "http {\n"
                                          "    client_body_temp_path "
                                       << d
                                       << "/temp/body;\n"
                                          "    proxy_temp_path "
                                       << d
                                       << "/temp/proxy;\n"
                                          "    fastcgi_temp_path "
                                       << d
                                       << "/temp/fastcgi;\n"
                                          "    uwsgi_temp_path "
                                       << d
                                       << "/temp/uwsgi;\n"
                                          "    scgi_temp_path "
                                       << d
                                       << "/temp/scgi;\n"
                                          "    include "
                                       << d
                                       << "/markforge.conf;\n"
                                          "}\n";
    child_ = std::make_unique<Child>(std::vector<std::string>{kNginx, "-p", d, "-c", d + "/nginx.conf", "-g",
                                                              "daemon off; pid " + d + "/nginx.pid;"});
  }
  ~Nginx() {
    if (child_) {
      child_->kill(SIGTERM);  // the master stops its worker first
      child_->wait(10s);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Whether nginx accepts connections within the limit (else it has said why).
  bool waitReady() {
    if (!child_ || !child_->started()) return false;
    const int port = port_;
    return child_->readUntil([port] { return canConnect(port); }, 10s);
  }
  std::string startError() const { return child_ ? child_->err() + readFile(dir_ / "main-error.log") : ""; }

  int port() const { return port_; }
  fs::path accessLog() const { return dir_ / "access.log"; }
  fs::path errorLog() const { return dir_ / "error.log"; }

  // The access log once it holds at least `count` lines (nginx writes a
  // line just after the answer has gone).
  std::vector<std::string> accessLines(std::size_t count) const {
    std::vector<std::string> out;
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      out = lines(readFile(accessLog()));
      if (out.size() >= count) break;
    }
    return out;
  }

 private:
  int port_;
  fs::path dir_;
  std::unique_ptr<Child> child_;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kNginx, X_OK), 0) << "nginx is missing: run scripts/install-deps";
    for (auto* instance : {&a_, &b_}) {
      *instance = std::make_unique<ServerProcess>(
          std::vector<std::string>{"-port", std::to_string(freePort()), "-exit-token=" + kToken});
      ASSERT_TRUE((*instance)->waitReady()) << (*instance)->child().err();
    }
    nginx_ = std::make_unique<Nginx>(a_->port(), b_->port());
    ASSERT_TRUE(nginx_->waitReady()) << nginx_->startError();
  }

  // Every log line an instance has written so far: a request of its own to
  // the instance is logged after all that the proxy passed it before.
  void settleLog(ServerProcess& instance) {
    const int before = instance.countLog("GET /log-settled 404");
    ASSERT_EQ(statusOf(fetch(instance.port(), "/log-settled")), 404);
    ASSERT_TRUE(instance.waitForLog("GET /log-settled 404", before + 1));
  }

  // Neither of nginx's logs holds a query, or `secret`, anywhere.
  void expectNoQueryInLogs(const std::string& secret) {
    for (const fs::path& log : {nginx_->accessLog(), nginx_->errorLog()}) {
      const std::string text = readFile(log);
      EXPECT_EQ(text.find('?'), std::string::npos) << log << ":\n" << text;
      EXPECT_EQ(text.find(secret), std::string::npos) << log << ":\n" << text;
    }
  }

  int proxy() const { return nginx_->port(); }

  std::unique_ptr<ServerProcess> a_, b_;
  std::unique_ptr<Nginx> nginx_;
};

TEST_F(ProxyTest, EveryRouteIsServedByteForByteAndNothingElseIsPassed) {
  std::vector<std::string> targets = barcodeRouteSamples();
  targets.push_back("/health");
  // A request line of 8.7 kB, longer than nginx's default buffers take.
  std::string slashes;
  for (int i = 0; i < 2900; ++i) slashes += "%2F";
  targets.push_back("/qr?text=" + slashes + "&level=L");
  for (const std::string& target : targets) {
    const auto proxied = fetch(proxy(), target);
    const auto direct = fetch(a_->port(), target);
    ASSERT_TRUE(proxied && direct) << target.substr(0, 60);
    EXPECT_EQ(proxied->status, 200) << target.substr(0, 60) << ": " << proxied->body;
    EXPECT_TRUE(proxied->body == direct->body) << target.substr(0, 60) << ": not the same bytes";
    ASSERT_TRUE(proxied->header("Content-Type") && direct->header("Content-Type"));
    EXPECT_EQ(*proxied->header("Content-Type"), *direct->header("Content-Type")) << target.substr(0, 60);
  }

  // Paths that are no route of the service's stop at the proxy.
  const std::vector<std::string> strangers = {"/",     "/etc/passwd", "/health/",         "/Health",
                                              "/qr/x", "/health%0A",  "/qr;jsessionid=1", "/metrics?x=1"};
  for (const std::string& target : strangers) EXPECT_EQ(statusOf(fetch(proxy(), target)), 404) << target;
  // nginx routes the path it has cleaned; the service is sent the path as
  // it came and answers its own 307.
  EXPECT_EQ(statusOf(fetch(proxy(), "//health")), 307);
  for (auto* instance : {a_.get(), b_.get()}) {
    settleLog(*instance);
    EXPECT_EQ(instance->countLog("GET / 404"), 0);
    EXPECT_EQ(instance->countLog("GET /etc/passwd 404"), 0);
    EXPECT_EQ(instance->countLog("GET /metrics 404"), 0);
  }
}

TEST_F(ProxyTest, ExitIsRefusedAtTheProxyAndTheServicesLiveOn) {
  // However the path is written, nginx cleans it to /exit and refuses it.
  for (const std::string& target : {"/exit?token=" + kToken, "//exit?token=" + kToken, "/%65xit?token=" + kToken,
                                    "/health/../exit?token=" + kToken}) {
    EXPECT_EQ(statusOf(fetch(proxy(), target, "POST")), 403) << target;
    EXPECT_EQ(statusOf(fetch(proxy(), target, "GET")), 403) << target;
  }
  for (auto* instance : {a_.get(), b_.get()}) {
    EXPECT_EQ(statusOf(fetch(instance->port(), "/health")), 200);
    settleLog(*instance);
    EXPECT_EQ(instance->child().err().find("/exit"), std::string::npos) << instance->child().err();
  }
  EXPECT_EQ(statusOf(fetch(proxy(), "/health")), 200);
  expectNoQueryInLogs(kToken);
}

TEST_F(ProxyTest, ABurstFromOneClientIsPartlyRefusedBeforeItReachesTheService) {
  constexpr int kRequests = 300;
  int answered = 0, refused = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    const int status = statusOf(fetch(proxy(), "/health?burst=" + std::to_string(i)));
    answered += status == 200;
    refused += status == 429;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(answered + refused, kRequests);
  // The burst at once, then the rate.
  EXPECT_GE(answered, kBurst + 1);
  EXPECT_LE(answered, kBurst + 1 + static_cast<int>(kRatePerSecond * seconds) + 1) << seconds << " s";
  EXPECT_GT(refused, 0);
  // The refused requests never reached an instance.
  settleLog(*a_);
  settleLog(*b_);
  EXPECT_EQ(a_->countLog("GET /health 200") + b_->countLog("GET /health 200"), answered);
  expectNoQueryInLogs("burst=");
}

TEST_F(ProxyTest, RequestsInProgressFromOneClientAreLimited) {
  // Both instances stopped: the proxy's connections to them are accepted
  // by the kernel and wait, so every request passed on stays in progress.
  a_->child().kill(SIGSTOP);
  b_->child().kill(SIGSTOP);
  for (ServerProcess* instance : {a_.get(), b_.get()}) {
    const pid_t pid = instance->child().pid();
    ASSERT_TRUE(instance->child().waitFor([pid] { return allThreadsStopped(pid); }, 5s)) << "not stopped";
  }
  constexpr int kExtra = 4;
  std::vector<RawClient> clients;
  for (int i = 0; i < kConnections + kExtra; ++i) {
    clients.push_back(RawClient::connect(proxy()));
    ASSERT_TRUE(clients.back().send(httpGet("/qr?text=held-" + std::to_string(i))));
  }
  // The ones over the limit are refused at once.
  std::vector<bool> refused(clients.size(), false);
  int refusals = 0;
  for (const auto deadline = Clock::now() + 10s; refusals < kExtra && Clock::now() < deadline;) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (refused[i]) continue;
      const auto r = clients[i].readResponse(false, 10ms);
      if (!r) continue;
      EXPECT_EQ(r->status, 429);
      refused[i] = true;
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, kExtra);
  // The rest are answered once the instances go on.
  a_->child().kill(SIGCONT);
  b_->child().kill(SIGCONT);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (!refused[i]) {
      EXPECT_EQ(statusOf(clients[i].readResponse(false, 40s)), 200);
    }
  }
  EXPECT_EQ(statusOf(fetch(proxy(), "/health")), 200);
}

TEST_F(ProxyTest, AccessLogHoldsEachRequestWithoutItsQuery) {
  const std::string secret = "s3cr3t-query-text";
  const std::vector<std::pair<std::string, std::string>> asks = {
      {"GET", "/qr?text=" + secret},     {"GET", "/code128?text=" + secret + "&label=1"},
      {"GET", "/health?" + secret},      {"GET", "/nowhere?" + secret},
      {"POST", "/exit?token=" + secret}, {"GET", "/qr?" + secret + "=1&text=x"},
  };
  for (const auto& [method, target] : asks) EXPECT_NE(statusOf(fetch(proxy(), target, method)), 0) << target;
  const std::vector<std::string> logged = nginx_->accessLines(asks.size());
  ASSERT_EQ(logged.size(), asks.size());
  const std::vector<std::string> expected = {"\"GET /qr HTTP/1.1\" 200",     "\"GET /code128 HTTP/1.1\" 200",
                                             "\"GET /health HTTP/1.1\" 200", "\"GET /nowhere HTTP/1.1\" 404",
                                             "\"POST /exit HTTP/1.1\" 403",  "\"GET /qr HTTP/1.1\" 200"};
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_NE(logged[i].find(expected[i]), std::string::npos) << logged[i];
  }
  expectNoQueryInLogs(secret);
}

TEST_F(ProxyTest, EveryRequestIsAnsweredAfterAnInstanceIsKilled) {
  // Both instances take their turn while both live.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(statusOf(fetch(proxy(), "/qr?text=before-" + std::to_string(i))), 200);
  }
  settleLog(*a_);
  settleLog(*b_);
  EXPECT_GT(a_->countLog("GET /qr 200"), 0);
  EXPECT_GT(b_->countLog("GET /qr 200"), 0);

  b_->child().kill(SIGKILL);
  EXPECT_EQ(b_->child().wait(10s).signal, SIGKILL);
  for (int i = 0; i < 20; ++i) {
    const std::string target = "/qr?text=after-" + std::to_string(i);
    const auto proxied = fetch(proxy(), target);
    ASSERT_EQ(statusOf(proxied), 200) << target;
    const auto direct = fetch(a_->port(), target);
    ASSERT_TRUE(direct);
    EXPECT_TRUE(proxied->body == direct->body) << target;
  }
  // The killed one was tried, failed, and the request went on to the other.
  const std::vector<std::string> logged = nginx_->accessLines(26);
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
    return line.find("upstream_status=502, 200") != std::string::npos;
  })) << readFile(nginx_->accessLog());
  expectNoQueryInLogs("after-");
}

}  // namespace
}  // namespace markforge::testing
