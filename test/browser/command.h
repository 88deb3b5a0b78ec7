#pragma once
// The interop server's command protocol. Every bidirectional stream the
// browser opens starts with one command line (ASCII, ending in '\n', at most
// kMaxCommandLine bytes); the server acts on it and answers on the same stream.
//
//   echo                 echo every later byte, finish when the browser finishes
//   url                  read to the end, answer the session's URL, then finish
//   open-bi <text>       open a bidirectional stream, write <text>, then echo it
//   open-uni <text>      open a unidirectional stream, write <text>, finish it
//   reset <code>         reset this stream's sending side with <code>
//   stop <code>          STOP_SENDING on this stream's receiving side with <code>
//   expect-reset         answer "ready\n", then "reset <code>\n" once the browser resets
//   expect-stop          answer "ready\n"; once the browser stops this stream, report
//                        "stopped <code>" on a new unidirectional stream
//   close <code> <reason>  close the session with <code> and <reason> (may be empty)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wt::browser {

inline constexpr std::size_t kMaxCommandLine = 1024;

struct Command {
  enum class Kind { Echo, Url, OpenBi, OpenUni, Reset, Stop, ExpectReset, ExpectStop, Close };
  Kind kind = Kind::Echo;
  std::uint32_t code = 0;  // Reset, Stop, Close
  std::string text;        // OpenBi, OpenUni: the payload; Close: the reason
};

// Parses one command line (without its '\n'); none when it is not a command.
std::optional<Command> parse_command(std::string_view line);

}  // namespace wt::browser
