// Failures travel as values: an Error is a message (and possibly the error it
// wraps); a Result<T> holds either a value or an Error. Nothing throws across
// module boundaries.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace markforge {

namespace detail {

// One link of an error chain. A sentinel's node is a constant of the
// program; a node made at run time owns its text and a share of its cause,
// and lives as long as an Error refers to it.
struct ErrorNode {
  std::string_view message;
  const ErrorNode* cause;
  bool counted;  // made at run time (a CountedErrorNode)
};

struct CountedErrorNode : ErrorNode {
  CountedErrorNode(std::string owned, const ErrorNode* wrapped);
  std::string text;
  mutable std::atomic<std::size_t> refs{1};
};

}  // namespace detail

// An error known when the program is built, recognised by identity
// (Error::is): a constant, so nothing is built at start-up and nothing is
// torn down at exit. It cannot be copied, since a copy would be another
// identity; Errors made from it refer to it.
class SentinelError {
 public:
  explicit constexpr SentinelError(std::string_view message) : node_{message, nullptr, false} {}
  SentinelError(const SentinelError&) = delete;
  SentinelError& operator=(const SentinelError&) = delete;

  constexpr std::string_view message() const { return node_.message; }

 private:
  friend class Error;
  detail::ErrorNode node_;
};

class Error {
 public:
  // A fresh error object with its own identity.
  explicit Error(std::string message);
  // The sentinel itself: is(sentinel) holds for it and for what wraps it.
  Error(const SentinelError& sentinel) noexcept : node_(&sentinel.node_) {}  // NOLINT: implicit by design

  // A new error whose message is `message` and which wraps `cause`, so that
  // is() still recognises the cause through it.
  static Error wrap(std::string message, const Error& cause);

  Error(const Error& other) noexcept : node_(other.node_) { retain(node_); }
  Error(Error&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Error& operator=(const Error& other) noexcept {
    retain(other.node_);
    release(node_);
    node_ = other.node_;
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      release(node_);
      node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
  }
  ~Error() { release(node_); }

  // Valid as long as this error or a copy of it is.
  std::string_view message() const { return node_->message; }

  // Identity test: true when this error is `target` itself or wraps it.
  bool is(const Error& target) const { return reaches(target.node_); }
  bool is(const SentinelError& target) const { return reaches(&target.node_); }

 private:
  explicit Error(const detail::ErrorNode* node) noexcept : node_(node) {}

  bool reaches(const detail::ErrorNode* target) const {
    for (const detail::ErrorNode* n = node_; n != nullptr; n = n->cause) {
      if (n == target) return true;
    }
    return false;
  }
  static void retain(const detail::ErrorNode* n) noexcept {
    if (n != nullptr && n->counted) {
      static_cast<const detail::CountedErrorNode*>(n)->refs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  static void release(const detail::ErrorNode* n) noexcept {
    if (n != nullptr && n->counted) drop(n);
  }
  // Gives up one share of a counted node, and of its causes as they fall free.
  static void drop(const detail::ErrorNode* n) noexcept;

  const detail::ErrorNode* node_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}      // NOLINT
  Result(const SentinelError& error) : v_(std::in_place_index<1>, error) {}  // NOLINT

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
