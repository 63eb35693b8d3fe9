#include "symbol/reed_solomon.hpp"

#include <algorithm>
#include <cassert>

namespace markforge::symbol::rs {

Field::Field(unsigned q, bool binary, int base)
    : q_(q),
      binary_(binary),
      base_(base),
      exp_(3 * (q - 1), 0),
      log_(q, 0),
      generators_(new std::atomic<const Generator*>[q]) {
  for (unsigned i = 0; i < q; ++i) generators_[i].store(nullptr, std::memory_order_relaxed);
}

Field::Field(Field&& other) noexcept
    : q_(other.q_),
      binary_(other.binary_),
      base_(other.base_),
      exp_(std::move(other.exp_)),
      log_(std::move(other.log_)),
      generators_(std::move(other.generators_)) {}

Field::~Field() {
  if (!generators_) return;
  for (unsigned i = 0; i < q_; ++i) delete generators_[i].load(std::memory_order_acquire);
}

Field Field::binary(int m, unsigned poly, int base) {
  const unsigned q = 1u << m;
  Field f(q, true, base);
  unsigned x = 1;
  for (unsigned i = 0; i < q - 1; ++i) {
    f.exp_[i] = static_cast<std::uint16_t>(x);
    f.log_[x] = static_cast<std::uint16_t>(i);
    x <<= 1;
    if (x & q) x ^= poly;
  }
  for (unsigned i = q - 1; i < 2 * (q - 1); ++i) f.exp_[i] = f.exp_[i - (q - 1)];
  return f;
}

Field Field::prime(unsigned p, unsigned generator, int base) {
  Field f(p, false, base);
  unsigned x = 1;
  for (unsigned i = 0; i < p - 1; ++i) {
    f.exp_[i] = static_cast<std::uint16_t>(x);
    f.log_[x] = static_cast<std::uint16_t>(i);
    x = (x * generator) % p;
  }
  for (unsigned i = p - 1; i < 2 * (p - 1); ++i) f.exp_[i] = f.exp_[i - (p - 1)];
  return f;
}

Field::Generator Field::buildGenerator(int degree) const {
  // g(x) = (x - r_0)(x - r_1)...(x - r_{k-1}), r_i = alpha^(base + i).
  Generator gen;
  auto& g = gen.coef;
  g.reserve(static_cast<std::size_t>(degree) + 1);
  g.push_back(1);
  for (int i = 0; i < degree; ++i) {
    const std::uint16_t root = exp_[static_cast<unsigned>(base_ + i) % (q_ - 1)];
    g.push_back(0);
    for (std::size_t j = g.size() - 1; j > 0; --j) g[j] = sub(g[j], mul(g[j - 1], root));
  }
  gen.logs.reserve(g.size());
  for (auto c : g) gen.logs.push_back(c == 0 ? zeroLog() : log_[c]);
  return gen;
}

const Field::Generator& Field::generator(int degree) const {
  assert(degree >= 1 && static_cast<unsigned>(degree) < q_);
  auto& slot = generators_[static_cast<unsigned>(degree)];
  if (const auto* g = slot.load(std::memory_order_acquire)) return *g;
  auto* built = new Generator(buildGenerator(degree));
  const Generator* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
    delete built;  // another thread published the same polynomial first
    return *expected;
  }
  return *built;
}

void encode(const Field& field, std::span<const std::uint16_t> data, std::span<std::uint16_t> ec) {
  const std::size_t k = ec.size();
  std::fill(ec.begin(), ec.end(), 0);
  if (k == 0) return;
  const auto& gen = field.generator(static_cast<int>(k));
  const auto& g = gen.coef;
  if (!field.isBinary()) {
    // Prime field: the same division in plain integers, each remainder term
    // reduced only when it reaches the front. A term takes at most k < q
    // products below q^2 before then, so (q-1)^3 must fit in 32 bits.
    const std::uint32_t q = field.size();
    assert(std::uint64_t{q - 1} * (q - 1) * (q - 1) <= 0xFFFFFFFFu);
    std::vector<std::uint32_t> acc(k, 0);
    for (std::uint16_t d : data) {
      const std::uint32_t t = (d + acc[0]) % q;
      std::copy(acc.begin() + 1, acc.end(), acc.begin());
      acc[k - 1] = 0;
      if (t == 0) continue;
      const std::uint32_t negT = q - t;
      for (std::size_t i = 0; i < k; ++i) acc[i] += negT * g[i + 1];
    }
    // acc holds the remainder; the check symbols are its negation, so that
    // the whole codeword is a multiple of g.
    for (std::size_t i = 0; i < k; ++i) ec[i] = field.sub(0, static_cast<std::uint16_t>(acc[i] % q));
    return;
  }
  // Long division by the monic g, the remainder kept in `ec` (highest first).
  // Each step shifts the remainder and adds t * g in the same pass; the
  // products are table look-ups on log t + log g[i], zero coefficients
  // included (their log lands in the zero tail of the table). Where two
  // steps in a row have nonzero quotient terms, one pass shifts by two and
  // adds both multiples of g: a step is only a few instructions per
  // coefficient, so each pass's loads and stores of the remainder weigh.
  const std::uint16_t* logG = gen.logs.data() + 1;  // log g[i + 1]
  std::uint16_t* r = ec.data();
  const std::uint16_t* exp = field.expTable();
  for (std::size_t j = 0; j < data.size();) {
    const auto t1 = static_cast<std::uint16_t>(data[j] ^ r[0]);
    if (t1 == 0) {
      std::copy(r + 1, r + k, r);
      r[k - 1] = 0;
      ++j;
      continue;
    }
    const std::uint16_t* e1 = exp + field.log(t1);
    if (k >= 2 && j + 1 < data.size()) {
      // The second term: the next symbol against the remainder after t1.
      const auto t2 = static_cast<std::uint16_t>(data[j + 1] ^ r[1] ^ e1[logG[0]]);
      if (t2 != 0) {
        const std::uint16_t* e2 = exp + field.log(t2);
#pragma GCC unroll 4
        for (std::size_t i = 0; i + 2 < k; ++i)
          r[i] = static_cast<std::uint16_t>(r[i + 2] ^ e1[logG[i + 1]] ^ e2[logG[i]]);
        r[k - 2] = static_cast<std::uint16_t>(e1[logG[k - 1]] ^ e2[logG[k - 2]]);
        r[k - 1] = e2[logG[k - 1]];
        j += 2;
        continue;
      }
    }
#pragma GCC unroll 4
    for (std::size_t i = 0; i + 1 < k; ++i) r[i] = static_cast<std::uint16_t>(r[i + 1] ^ e1[logG[i]]);
    r[k - 1] = e1[logG[k - 1]];
    ++j;
  }
  // The check symbols would be the negated remainder, so that the whole
  // codeword is a multiple of g; in characteristic 2 negation changes nothing.
}

std::vector<std::uint16_t> encode(const Field& field, std::span<const std::uint16_t> data, int ecCount) {
  std::vector<std::uint16_t> ec(static_cast<std::size_t>(ecCount));
  encode(field, data, ec);
  return ec;
}

// The fields live for the whole process and are never destroyed, so that no
// thread can see one torn down at exit.
const Field& qrField() {
  static const Field& f = *new Field(Field::binary(8, 0x11D, 0));
  return f;
}

const Field& dataMatrixField() {
  static const Field& f = *new Field(Field::binary(8, 0x12D, 1));
  return f;
}

// Each field is built when first asked for: a small symbol's run never
// builds (nor touches the pages of) the tables of GF(1024) and GF(4096).
const Field& aztecField(int bits) {
  switch (bits) {
    case 4: {
      static const Field& f4 = *new Field(Field::binary(4, 0x13, 1));
      return f4;
    }
    case 6: {
      static const Field& f6 = *new Field(Field::binary(6, 0x43, 1));
      return f6;
    }
    case 8: return dataMatrixField();
    case 10: {
      static const Field& f10 = *new Field(Field::binary(10, 0x409, 1));
      return f10;
    }
    default: {
      assert(bits == 12);
      static const Field& f12 = *new Field(Field::binary(12, 0x1069, 1));
      return f12;
    }
  }
}

const Field& pdf417Field() {
  static const Field& f = *new Field(Field::prime(929, 3, 1));
  return f;
}

}  // namespace markforge::symbol::rs
