// One whole request through the service's handler in process: request log,
// router, query parsing, the generation gate, the generator, the answer. No
// sockets, so its rate on two threads is what two cores could sustain at
// most, the yardstick for the load test over HTTP.
#include <benchmark/benchmark.h>

#include <string>

#include "http/request.hpp"
#include "http/router.hpp"
#include "log/test_sink.hpp"

namespace markforge::bench {
namespace {

class DiscardWriter final : public http::ResponseWriter {
 public:
  http::Header& header() override { return header_; }
  void writeHeader(int s) override { status = s; }
  void write(std::string_view body) override {
    if (status == 0) status = 200;
    bytes += body.size();
  }
  void flush() override {}
  int status = 0;
  std::size_t bytes = 0;

 private:
  http::Header header_;
};

const http::Handler& handler() {
  static const http::Handler h = [] {
    // The request line is still formatted for every request; only the
    // write to standard error is left out.
    log::setSinkForTesting([](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
    return http::New({}, "bench-token");
  }();
  return h;
}

void BM_Request(benchmark::State& state, const char* path, const char* query) {
  const http::Handler& h = handler();
  for (auto _ : state) {
    http::Request r;
    r.method = "GET";
    r.path = path;
    r.rawQuery = query;
    DiscardWriter w;
    h(w, r);
    if (w.status != 200) {
      state.SkipWithError(("status " + std::to_string(w.status)).c_str());
      break;
    }
    benchmark::DoNotOptimize(w.bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
// The same request as the load test's: a short URL, the defaults otherwise.
BENCHMARK_CAPTURE(BM_Request, qr, "/qr", "text=https%3A%2F%2Fexample.com%2Fp%2F8f3a")->ThreadRange(1, 2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Request, code128, "/code128", "text=MF-2024-000123")->ThreadRange(1, 2)->UseRealTime();

}  // namespace
}  // namespace markforge::bench
