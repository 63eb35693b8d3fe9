#include "result.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace markforge {
namespace {

constexpr SentinelError kSentinel{"the sentinel"};
constexpr SentinelError kOtherSentinel{"the sentinel"};

// A sentinel is a constant (the two above are built by the compiler) with
// nothing to tear down at exit.
static_assert(std::is_trivially_destructible_v<SentinelError>);

Result<int> failWith(const SentinelError& e) { return e; }

TEST(ErrorTest, IsFollowsIdentityNotText) {
  const Error fresh("the sentinel");
  const Error freshCopy = fresh;
  const Error wrappedFresh = Error::wrap("outer", fresh);
  const Error sentinel = kSentinel;
  const Error wrappedSentinel = Error::wrap("a", Error::wrap("b", kSentinel));
  const Result<int> viaResult = failWith(kSentinel);
  struct Case {
    const char* what;
    const Error& error;
    bool isSentinel;
    bool isOtherSentinel;
    bool isFresh;
  };
  const Case cases[] = {
      {"the sentinel", sentinel, true, false, false},
      {"through a Result", viaResult.error(), true, false, false},
      {"wrapped twice", wrappedSentinel, true, false, false},
      {"same text, made at run time", fresh, false, false, true},
      {"a copy of it", freshCopy, false, false, true},
      {"wrapped", wrappedFresh, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.is(kSentinel), c.isSentinel);
    EXPECT_EQ(c.error.is(kOtherSentinel), c.isOtherSentinel);
    EXPECT_EQ(c.error.is(fresh), c.isFresh);
  }
  // A cause is not its wrapper.
  EXPECT_FALSE(fresh.is(wrappedFresh));
  EXPECT_FALSE(Error(kSentinel).is(wrappedSentinel));
}

TEST(ErrorTest, MessagesAreTheirOwnAtEveryLink) {
  const Error inner("inner words");
  const Error outer = Error::wrap("outer words", inner);
  EXPECT_EQ(outer.message(), "outer words");
  EXPECT_EQ(inner.message(), "inner words");
  EXPECT_EQ(Error(kSentinel).message(), "the sentinel");
  EXPECT_EQ(Error::wrap("while rendering", kSentinel).message(), "while rendering");
  EXPECT_EQ(failWith(kSentinel).error().message(), "the sentinel");
  // A long text, past any in-place buffer of the string it came in.
  const std::string longText(300, 'x');
  EXPECT_EQ(Error(longText).message(), longText);
}

// The chain and its texts live as long as some Error refers to them,
// whatever happened to the handles they were made from (AddressSanitizer
// reports any use after free here).
TEST(ErrorTest, ChainOutlivesTheHandlesItWasMadeFrom) {
  Error kept("placeholder");
  Error cause("the cause");
  const Error causeCopy = cause;
  {
    Error middle = Error::wrap("middle", cause);
    kept = Error::wrap("outer", middle);
    middle = Error("replaced");
  }
  cause = Error("replaced too");
  EXPECT_EQ(kept.message(), "outer");
  EXPECT_TRUE(kept.is(causeCopy));
  EXPECT_FALSE(kept.is(cause));

  Error self("self");
  const Error& alias = self;
  self = alias;
  EXPECT_EQ(self.message(), "self");
  Error moved = std::move(self);
  self = moved;
  EXPECT_TRUE(self.is(moved));
  EXPECT_EQ(self.message(), "self");
}

// Errors are copied and dropped on several threads at once (the service's
// workers hand results back): the count stays right, checked by
// AddressSanitizer and ThreadSanitizer.
TEST(ErrorTest, CopiesOnManyThreadsShareOneChain) {
  const Error root("root");
  const Error chain = Error::wrap("top", Error::wrap("middle", root));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&chain, &root] {
      for (int i = 0; i < 2000; ++i) {
        Error copy = chain;
        Error wrapped = Error::wrap("per thread", copy);
        copy = wrapped;
        if (!copy.is(root)) std::abort();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(chain.message(), "top");
  EXPECT_TRUE(chain.is(root));
}

}  // namespace
}  // namespace markforge
