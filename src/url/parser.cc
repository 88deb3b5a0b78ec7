/*
 * Parses a URL, optionally against a base, into a record of scheme, credentials, host, port, path,
 * query and fragment. The input is first trimmed and repaired, then a state machine walks it byte
 * by byte, and each state reads one byte, updates the record and may choose the next state. Text
 * that can only be judged as a whole, such as a scheme, a host or a path segment, is gathered in a
 * shared buffer that has to be empty again when the next state starts to collect. The first error
 * ends the parse and no partial record is returned.
 */
#include "url/parser.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "url/ascii.h"
#include "url/percent_encode.h"
#include "url/utf8.h"

namespace wt::url {
namespace {

// The Standard parses code points; this parser walks UTF-8 bytes. That is the
// same thing because every code point the states look at is ASCII, the bytes
// of a multi-byte sequence are all above 0x7F, and each percent-encode set
// encodes all of them.
constexpr int kEof = -1;

// Each state has one handler of nearly the same name in Parser. States with "Special" in their
// name are entered for special schemes; File, FileSlash and FileHost serve the "file" scheme.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

using Step = Result<void, ParseError>;

// Two code points, an ASCII letter then ':' or '|'.
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter followed by the end, '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  // "C:" and "C:/x" match, but "C:x" does not, because its third character is no delimiter.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot_segment(std::string_view s) noexcept {
  // The percent-encoded dot counts as a dot in either case, so "%2E" cannot slip past path
  // shortening as an ordinary segment.
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) noexcept {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so does every tab and
// newline; invalid UTF-8 becomes U+FFFD.
std::string preprocess(std::string_view raw) {
  while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  // Repair runs after the removal, so bytes that a tab had separated are judged as the one
  // sequence they now form.
  return to_valid_utf8(out);
}

// Holds the state of a single parse. run() moves its result out of url_, so an object serves for
// one call. Handlers steer through pointer_ and state_: a handler that wants the next state to see
// the same byte steps the pointer back by one, which cancels the advance in run().
class Parser {
 public:
  // The base is kept as a plain pointer, may be null, and has to outlive the parse.
  Parser(std::string input, const UrlRecord* base) : input_(std::move(input)), base_(base) {}

  // The end of input is dispatched too, as kEof, so that the current state can finish its work. A
  // handler that passes kEof on to another state leaves the pointer below size(), and the loop
  // then goes round once more. The parse is over when a handler has seen the end and left the
  // pointer there.
  Result<UrlRecord, ParseError> run() {
    for (;;) {
      Step step = dispatch(current());
      if (!step) return Err(step.error());
      if (pointer_ >= size()) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const noexcept { return static_cast<std::ptrdiff_t>(input_.size()); }

  int current() const noexcept {
    if (pointer_ < 0 || pointer_ >= size()) return kEof;
    // Without the unsigned cast a byte of 0xFF could turn into -1 and be taken for kEof.
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]);
  }

  // The input after the current code point.
  std::string_view remaining() const noexcept {
    // At pointer -1 this would be the whole input; past the end the result is empty.
    const std::ptrdiff_t from = pointer_ + 1;
    if (from >= size()) return {};
    return std::string_view(input_).substr(static_cast<std::size_t>(from));
  }

  // The input from the current code point on.
  std::string_view rest() const noexcept {
    if (pointer_ >= size()) return {};
    return std::string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }

  bool special() const noexcept { return special_; }
  // The scheme and the cached special_ flag have to change together, because is_slash() and the
  // host and query rules depend on the flag.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = url_.is_special();
  }
  // '\' counts as '/' in special URLs.
  bool is_slash(int c) const noexcept { return c == '/' || (special() && c == '\\'); }

  // A relative reference without an authority of its own keeps the base's.
  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Removes the last segment, but leaves the drive of a file URL: ["C:"] stays as it is, so ".."
  // cannot climb above it. An empty path is left alone.
  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // An empty string marks a query that is present but empty, as in "x?", while no value means
  // there is none. The query state writes through this optional, so it must be set before that
  // state runs.
  void start_query() {
    url_.query = std::string();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment = std::string();
    state_ = State::Fragment;
  }

  Step dispatch(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Relative: return relative(c);
      case State::RelativeSlash: return relative_slash(c);
      case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash: return file_slash(c);
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    return {};
  }

  Step scheme_start(int c) {
    if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      // The character is no start of a scheme, so it goes back to be read as part of a relative
      // reference.
      --pointer_;
    }
    return {};
  }

  Step scheme(int c) {
    if (c != kEof && (is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
      buffer_.push_back(ascii_lower(static_cast<char>(c)));
      return {};
    }
    if (c == ':') {
      set_scheme(std::move(buffer_));
      buffer_.clear();
      if (url_.scheme == "file") {
        state_ = State::File;
      } else if (special() && base_ && base_->scheme == url_.scheme) {
        state_ = State::SpecialRelativeOrAuthority;
      } else if (special()) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (!remaining().empty() && remaining().front() == '/') {
        state_ = State::PathOrAuthority;
        // Skips the '/' just seen; the next state starts on the character after it.
        ++pointer_;
      } else {
        url_.has_opaque_path = true;
        state_ = State::OpaquePath;
      }
      return {};
    }
    // Not a scheme after all: start over without one.
    buffer_.clear();
    state_ = State::NoScheme;
    // run() adds one after this step, so reading resumes at index 0.
    pointer_ = -1;
    return {};
  }

  Step no_scheme(int c) {
    // The states reached from here read the base without testing it again, so a missing base has
    // to be refused now.
    if (!base_) return Err(ParseError{ParseError::Kind::RelativeUrlWithoutBase});
    if (base_->has_opaque_path && c != '#')
      return Err(ParseError{ParseError::Kind::RelativeUrlWithCannotBeABaseBase});
    // An opaque path cannot be resolved against, so a bare fragment is all such a base accepts;
    // everything but the fragment is copied.
    if (base_->has_opaque_path) {
      set_scheme(base_->scheme);
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
    } else if (base_->scheme != "file") {
      state_ = State::Relative;
      --pointer_;
    } else {
      // The scheme is not set here because the file state sets it itself.
      state_ = State::File;
      --pointer_;
    }
    return {};
  }

  Step special_relative_or_authority(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::Relative;
      --pointer_;
    }
    return {};
  }

  Step path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      // One '/' was already consumed in the scheme state, so this character begins the first
      // segment.
      state_ = State::Path;
      --pointer_;
    }
    return {};
  }

  Step relative(int c) {
    set_scheme(base_->scheme);
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return {};
    }
    take_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      // A new path drops the base's query and last segment: "c" against "/a/b?q" gives "/a/c". An
      // empty reference skips this branch and keeps both.
      url_.query.reset();
      shorten_path();
      state_ = State::Path;
      --pointer_;
    }
    return {};
  }

  Step relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      // The base's path is not copied, so "/x" replaces all of it while the host stays.
      take_base_authority();
      state_ = State::Path;
      --pointer_;
    }
    return {};
  }

  Step special_authority_slashes(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      --pointer_;
    }
    return {};
  }

  Step special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      --pointer_;
    }
    return {};
  }

  // Collects bytes until a delimiter shows whether they were userinfo or the host. Userinfo is
  // known only once its '@' arrives; what follows the last '@' is read a second time by the host
  // state.
  Step authority(int c) {
    if (c == '@') {
      // Everything so far was userinfo; a later '@' makes this one part of it.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      // With "a@b@h" the first '@' stores "a" and the second stores "%40b", so the username is
      // "a%40b".
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // The first ':' alone splits name and password; later ones belong to the password and are
        // encoded.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        std::string& target = password_token_seen_ ? url_.password : url_.username;
        percent_encode(target, std::string_view(&b, 1), EncodeSet::Userinfo);
      }
      buffer_.clear();
      return {};
    }
    if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      if (at_sign_seen_ && buffer_.empty()) return Err(ParseError{ParseError::Kind::EmptyHost});
      // Goes back to just before the first buffered byte. For "h.com/" with the '/' at index p,
      // five bytes are buffered, so the pointer becomes p - 6 and run() moves it to the 'h' at p -
      // 5.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return {};
    }
    buffer_.push_back(static_cast<char>(c));
    return {};
  }

  Step host(int c) {
    // Inside brackets a ':' belongs to an IPv6 address and does not start a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return Err(ParseError{ParseError::Kind::EmptyHost});
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return Err(parsed.error());
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::Port;
      return {};
    }
    if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      --pointer_;
      if (special() && buffer_.empty()) return Err(ParseError{ParseError::Kind::EmptyHost});
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return Err(parsed.error());
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::PathStart;
      return {};
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
    return {};
  }

  Step port(int c) {
    if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
      buffer_.push_back(static_cast<char>(c));
      return {};
    }
    if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      // No digits after the ':' is accepted and leaves the port unset.
      if (!buffer_.empty()) {
        std::uint32_t value = 0;
        for (char d : buffer_) {
          value = value * 10 + static_cast<std::uint32_t>(d - '0');
          // Testing after each digit keeps a long run of digits from overflowing the 32-bit value.
          if (value > 65535) return Err(ParseError{ParseError::Kind::InvalidPort});
        }
        const auto number = static_cast<std::uint16_t>(value);
        // The scheme's default port is stored as no port, so URLs with and without it give equal
        // records.
        if (default_port(url_.scheme) == number) {
          url_.port.reset();
        } else {
          url_.port = number;
        }
        buffer_.clear();
      }
      state_ = State::PathStart;
      --pointer_;
      return {};
    }
    return Err(ParseError{ParseError::Kind::InvalidPort});
  }

  Step file(int c) {
    set_scheme("file");
    url_.host = Host{};  // the empty host
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
      return {};
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        url_.query.reset();
        // A reference that brings its own drive, such as "D:/x", takes nothing from the base's
        // path; any other one replaces its last segment.
        if (!starts_with_windows_drive_letter(rest())) {
          shorten_path();
        } else {
          url_.path.clear();
        }
        state_ = State::Path;
        --pointer_;
      }
      return {};
    }
    state_ = State::Path;
    --pointer_;
    return {};
  }

  Step file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return {};
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0]))
        url_.path.push_back(base_->path[0]);
    }
    state_ = State::Path;
    --pointer_;
    return {};
  }

  Step file_host(int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      // The delimiter is read again by the path states.
      --pointer_;
      if (is_windows_drive_letter(buffer_)) {
        // "file://C:/x": the drive letter is the first path segment; the
        // buffer carries it into the path state.
        state_ = State::Path;
      } else if (buffer_.empty()) {
        url_.host = Host{};
        state_ = State::PathStart;
      } else {
        auto parsed = parse_host(buffer_, !special());
        if (!parsed) return Err(parsed.error());
        if (parsed->kind == HostKind::Domain && parsed->name == "localhost") *parsed = Host{};
        url_.host = std::move(*parsed);
        buffer_.clear();
        state_ = State::PathStart;
      }
      return {};
    }
    buffer_.push_back(static_cast<char>(c));
    return {};
  }

  Step path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return {};
  }

  // Gathers one encoded segment and stores it at a slash, a delimiter or the end. Dot segments are
  // resolved as they are met, so they do not enter the stored path.
  Step path(int c) {
    if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      const bool slash = is_slash(c);
      if (is_double_dot_segment(buffer_)) {
        shorten_path();
        // At the end of the path a dot segment leaves an empty one behind: "/a/.." removes "a" and
        // then adds "", which keeps the closing slash.
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot_segment(buffer_) && !slash) {
        url_.path.emplace_back();
      } else if (!is_single_dot_segment(buffer_)) {
        // As the first segment of a file URL, "C|" is normalized to "C:", the form shorten_path()
        // protects.
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        url_.path.push_back(std::move(buffer_));
      }
      // Needed after the move above as well, since a moved-from string has no specified content.
      buffer_.clear();
      if (c == '?') start_query();
      if (c == '#') start_fragment();
      return {};
    }
    const char byte = static_cast<char>(c);
    percent_encode(buffer_, std::string_view(&byte, 1), EncodeSet::Path);
    return {};
  }

  Step opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      // A space before '?' or '#' would end up trailing the path.
      const std::string_view next = remaining();
      const bool before_delimiter = !next.empty() && (next.front() == '?' || next.front() == '#');
      url_.opaque_path += before_delimiter ? "%20" : " ";
    } else if (c != kEof) {
      const char byte = static_cast<char>(c);
      percent_encode(url_.opaque_path, std::string_view(&byte, 1), EncodeSet::C0Control);
    }
    return {};
  }

  Step query(int c) {
    if (c == '#' || c == kEof) {
      // The query is encoded in one go when it ends; special schemes use their own encode set.
      percent_encode(*url_.query, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      buffer_.clear();
      if (c == '#') start_fragment();
      return {};
    }
    buffer_.push_back(static_cast<char>(c));
    return {};
  }

  Step fragment(int c) {
    if (c != kEof) {
      const char byte = static_cast<char>(c);
      percent_encode(*url_.fragment, std::string_view(&byte, 1), EncodeSet::Fragment);
    }
    return {};
  }

  std::string input_;
  // Not owned; null when the URL is parsed without a base.
  const UrlRecord* base_;
  UrlRecord url_;
  bool special_ = false;
  State state_ = State::SchemeStart;
  // Text of the part being read; file_host() may leave a drive letter in it for path().
  std::string buffer_;
  bool at_sign_seen_ = false;
  // True between '[' and ']' of a host.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Signed, because it drops to -1 when a state steps back from index 0.
  std::ptrdiff_t pointer_ = 0;
};

}  // namespace

Result<UrlRecord, ParseError> parse_url_record(std::string_view input, const UrlRecord* base) {
  // The limit applies to the raw input, before anything is trimmed or copied.
  if (input.size() > std::numeric_limits<std::uint32_t>::max())
    return Err(ParseError{ParseError::Kind::Overflow});
  return Parser(preprocess(input), base).run();
}

}  // namespace wt::url
