// Failures travel as values: an Error is a message (and possibly the error it
// wraps); a Result<T> holds either a value or an Error. Nothing throws across
// module boundaries.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace markforge {

class Error {
 public:
  // A fresh error object with its own identity.
  explicit Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

  // A new error whose message is `message` and which wraps `cause`, so that
  // is() still recognises the cause through it.
  static Error wrap(std::string message, const Error& cause) {
    Error e;
    e.node_ = std::make_shared<const Node>(Node{std::move(message), cause.node_});
    return e;
  }

  const std::string& message() const { return node_->message; }

  // Identity test: true when this error is `target` itself or wraps it.
  bool is(const Error& target) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n == target.node_.get()) return true;
    }
    return false;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  Error() = default;
  std::shared_ptr<const Node> node_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace markforge
