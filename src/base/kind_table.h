#pragma once
// The table of an error type's kinds: one row per kind (its fixed text, its name, ...), in the
// order of the kind enum, so that a kind's row is found by the kind's value and every rendering
// of a kind (text, debug form, name) reads the same row. A table is checked at compile time:
//   static_assert(kinds_in_order(kRows, Kind::LastKind));
#include <cstddef>
#include <string>
#include <string_view>

namespace wt {

// True when row i holds the i-th kind, for every row, and the last row holds `last`: the table
// names every kind up to `last`, each once, in the enum's order.
template <class Row, std::size_t N, class Kind>
constexpr bool kinds_in_order(const Row (&rows)[N], Kind last) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].kind != static_cast<Kind>(i)) return false;
  }
  return rows[N - 1].kind == last;
}

// The row of `kind` in a table that kinds_in_order accepts.
template <class Row, std::size_t N, class Kind>
constexpr const Row& row_of(const Row (&rows)[N], Kind kind) noexcept {
  return rows[static_cast<std::size_t>(kind)];
}

// A row of a kind's fixed text alone.
template <class Kind>
struct KindText {
  Kind kind;
  std::string_view text;  // a literal: null-terminated
};

// The commonest row of a type that carries values: a kind's fixed text, and what of the error the text shows after it (nothing
// when null), e.g. {Kind::Reset, "stream reset by peer: error ", code_text}.
template <class Error>
struct TextRow {
  typename Error::Kind kind;
  std::string_view text;
  std::string (*then)(const Error&) = nullptr;
};

// The text of `error`, of kind `kind`, by its row in `rows`.
template <class Error, std::size_t N>
std::string text_of(const TextRow<Error> (&rows)[N], typename Error::Kind kind, const Error& error) {
  const TextRow<Error>& row = row_of(rows, kind);
  std::string out(row.text);
  if (row.then != nullptr) out += row.then(error);
  return out;
}

}  // namespace wt
