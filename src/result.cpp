#include "result.hpp"

namespace markforge {

namespace detail {

CountedErrorNode::CountedErrorNode(std::string owned, const ErrorNode* wrapped)
    : ErrorNode{{}, wrapped, true}, text(std::move(owned)) {
  message = text;  // the text has its final place only now
}

}  // namespace detail

Error::Error(std::string message) : node_(new detail::CountedErrorNode(std::move(message), nullptr)) {}

Error Error::wrap(std::string message, const Error& cause) {
  const auto* node = new detail::CountedErrorNode(std::move(message), cause.node_);
  retain(cause.node_);  // the new node's share of its cause
  return Error(node);
}

void Error::drop(const detail::ErrorNode* n) noexcept {
  while (n != nullptr && n->counted) {
    const auto* node = static_cast<const detail::CountedErrorNode*>(n);
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    n = node->cause;
    delete node;
  }
}

}  // namespace markforge
