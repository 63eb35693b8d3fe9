// For tests: what a generation queue holds at this moment. Internal; the
// service itself never asks.
#pragma once

#include <cstddef>

#include "http/gen_queue.hpp"

namespace markforge::http {

struct GenQueueProbe {
  // Jobs waiting for a slot.
  static std::size_t waiting(const GenQueue& queue);
  // Slots free and not yet claimed by a queued job.
  static int available(const GenQueue& queue);
};

}  // namespace markforge::http
