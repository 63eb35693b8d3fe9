// Reed-Solomon error correction over the fields the symbologies use:
// GF(2^m) for QR Code, Data Matrix and Aztec Code, and the prime field
// GF(929) for PDF417. Field tables are built once, on first use; generator
// polynomials are built once per degree and only read afterwards, so any
// number of threads may encode at the same time without locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace markforge::symbol::rs {

class Field {
 public:
  // GF(2^m) reduced by the primitive polynomial `poly` (bit m set), with
  // alpha = 2. Generator polynomials have the roots alpha^base .. alpha^(base+k-1).
  static Field binary(int m, unsigned poly, int base);
  // GF(p) for a prime p with primitive element `generator`; roots as above.
  static Field prime(unsigned p, unsigned generator, int base);

  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
  Field(Field&&) noexcept;
  ~Field();

  unsigned size() const { return q_; }
  bool isBinary() const { return binary_; }

  std::uint16_t add(std::uint16_t a, std::uint16_t b) const {
    if (binary_) return static_cast<std::uint16_t>(a ^ b);
    const unsigned s = unsigned{a} + b;
    return static_cast<std::uint16_t>(s >= q_ ? s - q_ : s);
  }
  std::uint16_t sub(std::uint16_t a, std::uint16_t b) const {
    if (binary_) return static_cast<std::uint16_t>(a ^ b);
    return static_cast<std::uint16_t>(a >= b ? a - b : a + q_ - b);
  }
  std::uint16_t mul(std::uint16_t a, std::uint16_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp_[static_cast<std::size_t>(log_[a]) + log_[b]];
  }
  // alpha^i for 0 <= i < 2(q-1).
  std::uint16_t exp(unsigned i) const { return exp_[i]; }
  // Discrete logarithm of a nonzero element.
  std::uint16_t log(std::uint16_t a) const { return log_[a]; }

  // The monic generator polynomial of the given degree (1 <= degree < q):
  // `coef` from the highest power down (coef[0] is always 1) and, for binary
  // fields, `logs` = log of each coefficient, or zeroLog() for a zero one.
  struct Generator {
    std::vector<std::uint16_t> coef;
    std::vector<std::uint16_t> logs;
  };
  const Generator& generator(int degree) const;

  // A log value that exp() maps to 0 whatever nonzero log is added to it, so
  // that multiplying by a zero coefficient needs no branch.
  std::uint16_t zeroLog() const { return static_cast<std::uint16_t>(2 * (q_ - 1)); }
  // exp() table including the zero tail: exp_[i] for i < 3(q-1).
  const std::uint16_t* expTable() const { return exp_.data(); }

 private:
  Field(unsigned q, bool binary, int base);
  Generator buildGenerator(int degree) const;

  unsigned q_;
  bool binary_;
  int base_;
  // 3(q-1) entries: two periods, so exp_[log a + log b] needs no reduction,
  // then zeros, reached through zeroLog().
  std::vector<std::uint16_t> exp_;
  std::vector<std::uint16_t> log_;  // q entries; log_[0] unused
  std::unique_ptr<std::atomic<const Generator*>[]> generators_;
};

// ISO/IEC 18004: GF(256) with x^8+x^4+x^3+x^2+1 (0x11D), roots alpha^0 ...
const Field& qrField();
// ISO/IEC 16022: GF(256) with x^8+x^5+x^3+x^2+1 (0x12D), roots alpha^1 ...
const Field& dataMatrixField();
// ISO/IEC 24778: the field for Aztec codewords of `bits` = 4 (mode message),
// 6, 8, 10 or 12 bits; polynomials 0x13, 0x43, 0x12D, 0x409, 0x1069; roots alpha^1 ...
const Field& aztecField(int bits);
// ISO/IEC 15438: GF(929) with primitive element 3, roots 3^1 ...
const Field& pdf417Field();

// Writes the ec.size() error-correction codewords for `data`: the negated
// remainder of data(x) * x^k divided by the generator polynomial of degree k,
// highest power first. Every data value must be an element of the field.
void encode(const Field& field, std::span<const std::uint16_t> data, std::span<std::uint16_t> ec);
std::vector<std::uint16_t> encode(const Field& field, std::span<const std::uint16_t> data, int ecCount);

}  // namespace markforge::symbol::rs
