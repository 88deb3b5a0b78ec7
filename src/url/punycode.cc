/*
 * Converts between Unicode strings and Punycode, where each non-ASCII code point becomes a number
 * that says how far to advance through pairs of code point and insert position. Encoder and
 * decoder share the digit thresholds and the bias adaptation and must update the bias in step, or
 * later digits would be read wrongly. Both replace repeated scans or insertions with a Fenwick
 * tree: the encoder counts smaller code points in a range, the decoder finds free output slots.
 */
#include "url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace wt::url {
namespace {

// RFC 3492 section 5: the Punycode parameters.
constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTmin = 1;
constexpr std::uint64_t kTmax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFF;

// RFC 3492 section 6.1.
std::uint64_t adapt(std::uint64_t delta, std::uint64_t num_points, bool first_time) {
  // Scales the delta down to predict the size of the next one. With delta 745, 6 points and
  // first_time set, 745 / 700 gives 1, 1 / 6 adds 0, the loop does not run, and the new bias is 36
  // * 1 / 39 = 0.
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to 1..26 without letting the unsigned subtraction wrap. With bias 72, k = 36 and
// 72 give 1, and k = 108 gives 26.
std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

char encode_digit(std::uint64_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

int decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// Counts over positions 0..n-1, with prefix sums and "k-th set position".
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t pos, int value) {
    // The tree is 1-based, and i & (~i + 1) is the lowest set bit of i, so index 6 moves on to 8
    // here and back to 4 in prefix().
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += value;
  }
  // Sum over positions [0, pos).
  std::int64_t prefix(std::size_t pos) const {
    std::int64_t sum = 0;
    for (std::size_t i = pos; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // The position of the (k+1)-th set position; precondition: it exists and all
  // values are 0 or 1.
  std::size_t find(std::int64_t k) const {
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      // Skips a block when it holds no more than k set positions, since the wanted one then lies
      // beyond it; k becomes the rank within the rest.
      if (pos + step < tree_.size() && tree_[pos + step] <= k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    return pos;
  }

 private:
  std::vector<std::int64_t> tree_;
};

// Writes q with the least significant digit first. A digit below its threshold ends the number, so
// no separator is needed. For q = 745 and bias 72 the digits are 10, 21 and 0, giving "kva".
void emit_number(std::string& out, std::uint64_t q, std::uint64_t bias) {
  for (std::uint64_t k = kBase;; k += kBase) {
    std::uint64_t t = threshold(k, bias);
    if (q < t) break;
    out.push_back(encode_digit(t + (q - t) % (kBase - t)));
    q = (q - t) / (kBase - t);
  }
  out.push_back(encode_digit(q));
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  const std::size_t length = input.size();
  std::string out;
  Fenwick below(length);  // positions whose code point is below the current n
  std::vector<std::pair<char32_t, std::size_t>> pending;
  for (std::size_t i = 0; i < length; ++i) {
    if (input[i] < kInitialN) {
      out.push_back(static_cast<char>(input[i]));
      below.add(i, 1);
    } else {
      pending.emplace_back(input[i], i);
    }
  }
  const std::size_t basic = out.size();
  if (basic > 0) out.push_back('-');
  // Orders by code point, then by position, which makes equal code points adjacent and keeps the
  // ranges below moving forward.
  std::sort(pending.begin(), pending.end());

  // The reference algorithm scans the whole input once per distinct code point;
  // here each scan's counter is a range count over `below`.
  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint64_t bias = kInitialBias;
  std::uint64_t h = basic;
  for (std::size_t g = 0; g < pending.size();) {
    const char32_t m = pending[g].first;
    std::size_t end = g;
    while (end < pending.size() && pending[end].first == m) ++end;
    // Each step of n passes all h + 1 insert positions. For "bücher", (252 - 128) * 6 = 744, and
    // the one smaller code point before the "ü" makes it 745.
    delta += (m - n) * (h + 1);
    if (delta > kMaxInt) return std::nullopt;
    n = m;
    std::size_t from = 0;
    for (std::size_t j = g; j < end; ++j) {
      const std::size_t pos = pending[j].second;
      delta += static_cast<std::uint64_t>(below.prefix(pos) - below.prefix(from));
      if (delta > kMaxInt) return std::nullopt;
      emit_number(out, delta, bias);
      bias = adapt(delta, h + 1, h == basic);
      delta = 0;
      ++h;
      from = pos + 1;
    }
    delta += static_cast<std::uint64_t>(below.prefix(length) - below.prefix(from));
    // Added only after the whole group is emitted, because equal code points must not count as
    // below one another.
    for (std::size_t j = g; j < end; ++j) below.add(pending[j].second, 1);
    ++delta;
    ++n;
    if (delta > kMaxInt) return std::nullopt;
    g = end;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::size_t basic = 0;
  std::size_t in = 0;
  if (std::size_t dash = input.rfind('-'); dash != std::string_view::npos && dash > 0) {
    basic = dash;
    in = dash + 1;
  }
  for (std::size_t i = 0; i < basic; ++i)
    if (static_cast<unsigned char>(input[i]) >= 0x80) return std::nullopt;

  // Insertions as (code point, index at insertion time); the final order is
  // resolved afterwards, in reverse, over a tree of free slots.
  std::vector<std::pair<char32_t, std::size_t>> inserted;
  for (std::size_t i = 0; i < basic; ++i) inserted.emplace_back(static_cast<unsigned char>(input[i]), i);

  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint64_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const int digit = decode_digit(input[in++]);
      if (digit < 0) return std::nullopt;
      // A digit is at most 35 and w fits 32 bits, so this cannot wrap 64 bits before the check.
      i += static_cast<std::uint64_t>(digit) * w;
      if (i > kMaxInt) return std::nullopt;
      const std::uint64_t t = threshold(k, bias);
      if (static_cast<std::uint64_t>(digit) < t) break;
      w *= kBase - t;
      if (w > kMaxInt) return std::nullopt;
    }
    const std::uint64_t count = inserted.size() + 1;
    bias = adapt(i - old_i, count, old_i == 0);
    // Splits i into code point steps and an insert position. For "bcher-kva", i = 745 and count =
    // 6: n becomes 128 + 124 = 252 and the position is 1.
    n += i / count;
    if (n > 0x10FFFF) return std::nullopt;
    i %= count;
    if (n < 0x80 || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    inserted.emplace_back(static_cast<char32_t>(n), static_cast<std::size_t>(i));
    ++i;
  }

  const std::size_t total = inserted.size();
  std::u32string out(total, U'\0');
  Fenwick free_slots(total);
  for (std::size_t s = 0; s < total; ++s) free_slots.add(s, 1);
  // The last insertion's index is already final. Going backwards, each earlier index counts only
  // the slots that later insertions left free.
  for (std::size_t k = total; k-- > 0;) {
    const std::size_t slot = free_slots.find(static_cast<std::int64_t>(inserted[k].second));
    out[slot] = inserted[k].first;
    free_slots.add(slot, -1);
  }
  return out;
}

}  // namespace wt::url
