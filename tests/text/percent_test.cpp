/*
 * Checks appendPercentDecoded through a small wrapper that runs each input under both readings of
 * "+", kept as it is or turned into a space. A malformed escape must fail in both.
 */
#include "text/percent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace markforge::text {
namespace {

std::optional<std::string> decoded(std::string_view in, PlusSign plus) {
  std::string out = "kept:";  // what is there already stays in front
  // On failure the buffer is dropped unexamined, so these tests fix nothing about what a failed
  // call leaves in it.
  if (!appendPercentDecoded(out, in, plus)) return std::nullopt;
  EXPECT_EQ(out.substr(0, 5), "kept:");
  return out.substr(5);
}

TEST(PercentTest, DecodesEscapesOfEitherCaseAndTellsThePlusSignsApart) {
  struct Case {
    std::string_view in;
    std::optional<std::string> path;  // PlusSign::Kept
    std::optional<std::string> form;  // PlusSign::Space
  };
  // "%2B+%2b" shows that only a literal "+" becomes a space, never one that came from an escape.
  // The entry with "%00" gives its length explicitly, since the literal would otherwise end at the
  // NUL.
  const Case cases[] = {
      {"", "", ""},
      {"plain/text", "plain/text", "plain/text"},
      {"a+b", "a+b", "a b"},
      {"%2B+%2b", "+++", "+ +"},
      {"%41%6a%6A", "Ajj", "Ajj"},
      {"%00%ff%FF", std::string("\0\xff\xff", 3), std::string("\0\xff\xff", 3)},
      {"%25%32%35", "%25", "%25"},  // decoded once only
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
      // A "%" without two hexadecimal digits after it.
      {"%", std::nullopt, std::nullopt},
      {"a%4", std::nullopt, std::nullopt},
      {"%4g", std::nullopt, std::nullopt},
      {"%g4", std::nullopt, std::nullopt},
      {"%%41", std::nullopt, std::nullopt},
      {"ok%41%", std::nullopt, std::nullopt},
      {"% 41", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(decoded(c.in, PlusSign::Kept), c.path);
    EXPECT_EQ(decoded(c.in, PlusSign::Space), c.form);
  }
}

}  // namespace
}  // namespace markforge::text
