// qlog traces: one JSON-SEQ file per connection end in the configured directory, named by the
// client's original Destination Connection ID; a directory that cannot be written to is logged
// and the connection runs without a trace.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "log/capture_sink.h"
#include "pair.h"
#include "quic/qlog.h"

namespace wt::quic::test {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with the object; the qlog directory is unset again first.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "wt-qlog-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    set_qlog_directory(std::nullopt);
    fs::remove_all(path);
  }
  fs::path path;
};

// One connection that carries a stream each way and is closed, then released.
void run_one_connection() {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto opened = co_await e.client.open_bi();
    CO_ASSERT_TRUE(opened);
    CO_ASSERT_TRUE(co_await opened->first.write_all(shared("ping")));
    CO_ASSERT_TRUE(opened->first.finish());
    auto accepted = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(accepted);
    CO_ASSERT_TRUE(co_await read_all(accepted->second));
    e.client.close(0, {});
    co_await e.server.closed();
  }());
}

// The records of a JSON-SEQ text (RFC 7464): each begins with RS (0x1E) and is one JSON text.
std::vector<nlohmann::json> json_seq(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<nlohmann::json> records;
  EXPECT_FALSE(text.empty());
  if (text.empty()) return records;
  EXPECT_EQ(text[0], '\x1e');
  std::size_t start = 1;
  while (start < text.size()) {
    std::size_t end = text.find('\x1e', start);
    if (end == std::string::npos) end = text.size();
    records.push_back(nlohmann::json::parse(text.substr(start, end - start)));  // throws on malformed JSON
    start = end + 1;
  }
  return records;
}

TEST(Qlog, EachEndWritesAJsonSeqTraceNamedByTheOriginalDcid) {
  TempDir dir;
  set_qlog_directory(dir.path.string());
  run_one_connection();
  set_qlog_directory(std::nullopt);

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir.path)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  const std::string client = files[0].filename().string(), server = files[1].filename().string();
  ASSERT_TRUE(client.ends_with("-client.sqlog")) << client;
  ASSERT_TRUE(server.ends_with("-server.sqlog")) << server;
  const std::string odcid = client.substr(0, client.size() - std::string("-client.sqlog").size());
  EXPECT_EQ(server, odcid + "-server.sqlog");
  EXPECT_EQ(odcid.size(), 2 * 16u);  // our connection IDs are 16 bytes

  for (const auto& [file, role] : {std::pair{files[0], "client"}, std::pair{files[1], "server"}}) {
    std::vector<nlohmann::json> records = json_seq(file);
    ASSERT_GT(records.size(), 2u) << file;
    EXPECT_EQ(records[0]["qlog_format"], "JSON-SEQ");
    EXPECT_EQ(records[0]["trace"]["vantage_point"]["type"], role);
    bool sent = false, received = false;
    for (const auto& r : records) {
      sent |= r.value("name", "") == "transport:packet_sent";
      received |= r.value("name", "") == "transport:packet_received";
    }
    EXPECT_TRUE(sent && received) << file;
  }
}

TEST(Qlog, UnwritableDirectoryIsLoggedNotFatal) {
  log::ScopedCapture capture(log::Level::warn);
  TempDir dir;
  set_qlog_directory((dir.path / "missing").string());
  run_one_connection();  // connects, exchanges and closes as without a trace
  auto failures = capture->find("failed to open qlog file");
  ASSERT_EQ(failures.size(), 2u);  // client and server
  EXPECT_TRUE(failures[0].field("path")->starts_with((dir.path / "missing").string()));
  EXPECT_TRUE(failures[0].field("err"));
}

TEST(Qlog, NothingIsWrittenWithoutADirectory) {
  EXPECT_EQ(qlog_directory(), std::nullopt);
  set_qlog_directory("");
  EXPECT_EQ(qlog_directory(), std::nullopt);  // empty means unset, as for the variable
}

}  // namespace
}  // namespace wt::quic::test
