// The symbology table's lookup and the level parser both front ends use.
#include "barcode/symbology.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace markforge::barcode {
namespace {

// Set insertion reports a repeated name through its second result. The address comparison makes
// the lookup hand back the table's own row, so an equal copy would fail.
TEST(SymbologyTable, NamesAreUniqueAndMatchedExactly) {
  std::set<std::string_view> names;
  for (const Symbology& sym : symbologies()) {
    EXPECT_TRUE(names.insert(sym.name).second) << sym.name;
    EXPECT_EQ(findSymbology(sym.name), &sym);
  }
  // Near misses only: wrong case, stray spaces, an empty name, and a bare prefix such as "ean" for
  // "ean13".
  for (const char* name : {"QR", "qr ", " qr", "", "ean", "code"}) {
    EXPECT_EQ(findSymbology(name), nullptr) << "\"" << name << "\"";
  }
}

TEST(SymbologyTable, LevelRuleOnlyWhereTheGeneratorReadsALevel) {
  // A level changes the image exactly where the row says one is taken.
  for (const Symbology& sym : symbologies()) {
    SCOPED_TRACE(std::string(sym.name));
    GenerateOptions opt;
    // Each row needs text its generator accepts, since a failed plain render ends the whole test.
    opt.Text = sym.kind == Kind::linear ? "12345670" : "LEVEL";
    if (sym.name == "ean13") opt.Text = "400638133393";
    if (sym.name == "codabar") opt.Text = "A123B";
    opt.Module = 2;
    opt.Quiet = 1;
    opt.Height = 10;
    const Result<PngBytes> plain = sym.gen(opt);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    // Both fields change at once, so a row without a level rule has to ignore both.
    opt.Level.qr = symbol::qr::Level::H;
    opt.Level.pdf417 = 5;
    const Result<PngBytes> other = sym.gen(opt);
    ASSERT_TRUE(other.ok()) << other.error().message();
    // Checks both directions: a declared rule must alter the PNG bytes, and an undeclared one must
    // not.
    EXPECT_EQ(*plain != *other, sym.level != LevelRule::none);
  }
}

TEST(ParseLevel, EachRuleTakesItsOwnTexts) {
  using symbol::qr::Level;
  struct Good {
    LevelRule rule;
    const char* text;
    Level qr;
    int pdf417;
  };
  // The field a rule does not read keeps its default, M or 2; empty text gives both defaults under
  // every rule.
  const Good good[] = {
      {LevelRule::qrLetters, "", Level::M, 2},    {LevelRule::qrLetters, "L", Level::L, 2},
      {LevelRule::qrLetters, "M", Level::M, 2},   {LevelRule::qrLetters, "Q", Level::Q, 2},
      {LevelRule::qrLetters, "H", Level::H, 2},   {LevelRule::pdf417Digit, "", Level::M, 2},
      {LevelRule::pdf417Digit, "0", Level::M, 0}, {LevelRule::pdf417Digit, "8", Level::M, 8},
      {LevelRule::none, "", Level::M, 2},
  };
  for (const Good& c : good) {
    SCOPED_TRACE(c.text);
    const Result<barcode::Level> r = parseLevel(c.rule, c.text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->qr, c.qr);
    EXPECT_EQ(r->pdf417, c.pdf417);
  }
  // Matching is exact: "08" fails although "8" passes, and LevelRule::none refuses even "M".
  const std::pair<LevelRule, const char*> bad[] = {
      {LevelRule::qrLetters, "m"},    {LevelRule::qrLetters, "LL"},   {LevelRule::qrLetters, "0"},
      {LevelRule::qrLetters, " M"},   {LevelRule::pdf417Digit, "9"},  {LevelRule::pdf417Digit, "08"},
      {LevelRule::pdf417Digit, "+3"}, {LevelRule::pdf417Digit, "-1"}, {LevelRule::pdf417Digit, "L"},
      {LevelRule::pdf417Digit, " 1"}, {LevelRule::none, "x"},         {LevelRule::none, "M"},
  };
  for (const auto& [rule, text] : bad) {
    SCOPED_TRACE(text);
    const Result<barcode::Level> r = parseLevel(rule, text);
    ASSERT_FALSE(r.ok());
    // The text is echoed untrimmed, so " M" leaves two spaces after the colon.
    EXPECT_EQ(r.error().message(), std::string("invalid level: ") + text);
  }
}

}  // namespace
}  // namespace markforge::barcode
