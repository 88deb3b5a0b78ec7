#pragma once
// An I/O error of a QUIC stream, held inside codec errors. It is shared and
// immutable so that the errors that carry it stay cheap to copy and can be handed
// to several waiters.
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "quic/error.h"

namespace wt::codec {

class IoError {
 public:
  // The stream operation that failed: read_chunk, read_exact, or write_all.
  using Source = std::variant<quic::ReadError, quic::ReadExactError, quic::WriteError>;

  // Implicit: any stream I/O error converts.
  IoError(quic::ReadError e) : source_(std::make_shared<const Source>(std::move(e))) {}
  IoError(quic::ReadExactError e) : source_(std::make_shared<const Source>(std::move(e))) {}
  IoError(quic::WriteError e) : source_(std::make_shared<const Source>(std::move(e))) {}

  const Source& source() const noexcept { return *source_; }
  // The failure of the given type, or null when the error is of another type.
  template <class E>
  const E* get_if() const noexcept { return std::get_if<E>(source_.get()); }

  // The stream error's own text.
  std::string text() const {
    return std::visit([](const auto& e) { return e.text(); }, *source_);
  }
  // The error's type followed by its text in parentheses, for logs: "ReadError(closed stream)".
  std::string debug() const {
    return std::string(kSourceNames[source_->index()]) + "(" + text() + ")";
  }

  friend bool operator==(const IoError& a, const IoError& b) {
    return a.source_ == b.source_ || *a.source_ == *b.source_;
  }

 private:
  // The name of each alternative of Source, in its order.
  static constexpr std::string_view kSourceNames[] = {"ReadError", "ReadExactError", "WriteError"};
  static_assert(std::size(kSourceNames) == std::variant_size_v<Source>);

  std::shared_ptr<const Source> source_;  // never null
};

inline std::ostream& operator<<(std::ostream& os, const IoError& e) { return os << e.debug(); }

}  // namespace wt::codec
