#include "symbol/reed_solomon.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace rs = markforge::symbol::rs;

namespace {

std::vector<std::uint16_t> u16(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// Evaluates the whole codeword (data then check symbols, highest power first)
// at alpha^(base+i); every result must be zero. Horner's rule here is
// independent of the division the encoder does.
void expectZeroSyndromes(const rs::Field& f, int base, const std::vector<std::uint16_t>& data,
                         const std::vector<std::uint16_t>& ec) {
  std::vector<std::uint16_t> cw = data;
  cw.insert(cw.end(), ec.begin(), ec.end());
  for (std::size_t i = 0; i < ec.size(); ++i) {
    const std::uint16_t x = f.exp(static_cast<unsigned>(base + static_cast<int>(i)) % (f.size() - 1));
    std::uint16_t acc = 0;
    for (auto c : cw) acc = f.add(f.mul(acc, x), c);
    ASSERT_EQ(acc, 0) << "syndrome " << i << " of a " << cw.size() << "-symbol codeword over GF(" << f.size() << ")";
  }
}

}  // namespace

TEST(ReedSolomon, QrVersion1MExampleFromTheStandard) {
  // ISO/IEC 18004, Annex I: "01234567" at 1-M.
  const auto data =
      u16({0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11});
  EXPECT_EQ(rs::encode(rs::qrField(), data, 10), u16({0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
}

TEST(ReedSolomon, DataMatrix123456ExampleFromTheStandard) {
  // ISO/IEC 16022, Annex O: "123456" in a 10x10 symbol.
  EXPECT_EQ(rs::encode(rs::dataMatrixField(), u16({142, 164, 186}), 5), u16({114, 25, 5, 88, 102}));
}

TEST(ReedSolomon, EveryFieldGivesCodewordsWithZeroSyndromes) {
  // Data mostly zero (zeroPercent) makes the quotient terms zero now and
  // then, and small fields make the second of two steps zero often: the
  // division takes its one-step and two-step paths in every order. Degrees 1
  // and 2 are the edges of the two-step pass.
  struct Case {
    const rs::Field* field;
    int base;
    int dataLen;
    int ecLen;
    int zeroPercent = 0;
    int trials = 1;
  };
  const Case cases[] = {
      {&rs::qrField(), 0, 153, 30},           {&rs::dataMatrixField(), 1, 156, 62},
      {&rs::aztecField(4), 1, 2, 5},          {&rs::aztecField(4), 1, 4, 6},
      {&rs::aztecField(6), 1, 20, 17},        {&rs::aztecField(8), 1, 100, 60},
      {&rs::aztecField(10), 1, 500, 300},     {&rs::aztecField(12), 1, 1000, 437},
      {&rs::pdf417Field(), 1, 50, 2},         {&rs::pdf417Field(), 1, 400, 512},
      {&rs::qrField(), 0, 45, 1, 0, 20},      {&rs::qrField(), 0, 46, 2, 50, 20},
      {&rs::qrField(), 0, 28, 16, 90, 20},    {&rs::aztecField(4), 1, 9, 5, 30, 50},
      {&rs::aztecField(6), 1, 31, 3, 60, 50}, {&rs::aztecField(12), 1, 301, 100, 95, 5},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    std::uniform_int_distribution<int> dist(0, static_cast<int>(c.field->size()) - 1);
    for (int trial = 0; trial < c.trials; ++trial) {
      std::vector<std::uint16_t> data(static_cast<std::size_t>(c.dataLen));
      for (auto& d : data)
        d = static_cast<int>(rng() % 100) < c.zeroPercent ? 0 : static_cast<std::uint16_t>(dist(rng));
      expectZeroSyndromes(*c.field, c.base, data, rs::encode(*c.field, data, c.ecLen));
    }
  }
}

TEST(ReedSolomon, FieldsAreClosedAndMultiplicationIsInvertible) {
  for (const rs::Field* f : {&rs::qrField(), &rs::dataMatrixField(), &rs::aztecField(4), &rs::aztecField(6),
                             &rs::aztecField(10), &rs::aztecField(12), &rs::pdf417Field()}) {
    // alpha generates every nonzero element exactly once.
    std::vector<bool> seen(f->size(), false);
    for (unsigned i = 0; i < f->size() - 1; ++i) {
      const auto e = f->exp(i);
      ASSERT_GT(e, 0);
      ASSERT_LT(e, f->size());
      ASSERT_FALSE(seen[e]) << "alpha^" << i << " repeats in GF(" << f->size() << ")";
      seen[e] = true;
    }
  }
  const auto& p = rs::pdf417Field();
  EXPECT_EQ(p.mul(3, 310), 1);  // 3 * 310 = 930 = 1 (mod 929)
  EXPECT_EQ(p.sub(0, 5), 924);
}

TEST(ReedSolomon, ConcurrentFirstUseAgreesWithLaterUse) {
  // Four threads race to build the same generator polynomials.
  const auto& f = rs::aztecField(12);
  std::vector<std::vector<std::uint16_t>> out(4);
  const auto data = u16({1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 700; k < 760; ++k) out[static_cast<std::size_t>(t)] = rs::encode(f, data, k);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(out[static_cast<std::size_t>(t)], out[0]);
  expectZeroSyndromes(f, 1, data, out[0]);
}
