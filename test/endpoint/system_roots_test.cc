// The root-certificate loader, pointed at temporary files through SSL_CERT_FILE
// and SSL_CERT_DIR.
#include "endpoint/system_roots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "log/capture_sink.h"
#include "quic/detail/tls_session.h"
#include "support/certs.h"

namespace wt::endpoint {
namespace {

namespace fs = std::filesystem;
using wt::test::CertificateAuthority;
using wt::test::CertOptions;

// A temporary directory, and SSL_CERT_FILE / SSL_CERT_DIR restored afterwards.
class SystemRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wt-roots-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& text) {
    fs::path path = fs::path(dir_) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kKeyPem = wt::test::generate_key(wt::test::KeyType::EcdsaP256).pem;

TEST_F(SystemRootsTest, CertFileIsReadAlone) {
  auto a = CertificateAuthority::create(), b = CertificateAuthority::create();
  // Explanatory text and other sections around the certificates are ignored.
  std::string bundle = "# bundle\n" + a.cert_pem() + kKeyPem + b.cert_pem() + a.cert_pem();
  setenv("SSL_CERT_FILE", write("bundle.pem", bundle).c_str(), 1);

  RootSources sources = system_root_sources();
  EXPECT_EQ(sources.files, std::vector<std::string>{path("bundle.pem")});
  EXPECT_TRUE(sources.directories.empty());
  LoadedRoots roots = load_system_roots();
  EXPECT_EQ(roots.certs, (std::vector<Bytes>{a.cert_der(), b.cert_der()}));  // the repeat kept once
  EXPECT_TRUE(roots.errors.empty());
}

TEST_F(SystemRootsTest, CertDirListsAreReadWhole) {
  auto a = CertificateAuthority::create(), b = CertificateAuthority::create(), c = CertificateAuthority::create();
  write("one/a.pem", a.cert_pem());
  write("one/notes.txt", "not a certificate\n");  // no PEM at all: skipped quietly
  write("one/nested/c.pem", c.cert_pem());        // subdirectories are not searched
  write("two/b.crt", b.cert_pem() + a.cert_pem());
  setenv("SSL_CERT_DIR", (":" + path("one") + "::" + path("two") + ":").c_str(), 1);

  RootSources sources = system_root_sources();
  EXPECT_TRUE(sources.files.empty());
  EXPECT_EQ(sources.directories, (std::vector<std::string>{path("one"), path("two")}));
  LoadedRoots roots = load_system_roots();
  EXPECT_EQ(roots.certs, (std::vector<Bytes>{a.cert_der(), b.cert_der()}));
  EXPECT_TRUE(roots.errors.empty());
}

TEST_F(SystemRootsTest, FileAndDirTogether) {
  auto a = CertificateAuthority::create(), b = CertificateAuthority::create();
  setenv("SSL_CERT_FILE", write("a.pem", a.cert_pem()).c_str(), 1);
  write("dir/b.pem", b.cert_pem());
  setenv("SSL_CERT_DIR", path("dir").c_str(), 1);
  EXPECT_EQ(load_system_roots().certs, (std::vector<Bytes>{a.cert_der(), b.cert_der()}));
}

TEST_F(SystemRootsTest, EmptyVariablesMeanTheUsualLocations) {
  RootSources usual = system_root_sources();
  setenv("SSL_CERT_FILE", "", 1);
  setenv("SSL_CERT_DIR", ":", 1);
  RootSources sources = system_root_sources();
  EXPECT_EQ(sources.files, usual.files);
  EXPECT_EQ(sources.directories, usual.directories);
  EXPECT_LE(sources.files.size() + sources.directories.size(), 1u);
}

TEST_F(SystemRootsTest, UnusableFilesAreErrorsThatAreLoggedNotFatal) {
  auto good = CertificateAuthority::create();
  struct Case {
    const char* name;
    std::string file;  // SSL_CERT_FILE
    std::string message;
  };
  const Case cases[] = {
      {"missing file", path("missing.pem"), "No such file or directory"},
      {"a directory", path(""), "not a regular file"},
      {"no certificates", write("garbage.pem", std::string("\x01\x02garbage\n", 10)), "no certificates found"},
      {"broken PEM", write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n"), "missing END line (line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("SSL_CERT_FILE", c.file.c_str(), 1);
    write("dir/good.pem", good.cert_pem());
    write("dir/broken.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    setenv("SSL_CERT_DIR", path("dir").c_str(), 1);

    LoadedRoots roots = load_system_roots();
    EXPECT_EQ(roots.certs, std::vector<Bytes>{good.cert_der()});
    ASSERT_EQ(roots.errors.size(), 2u);
    EXPECT_EQ(roots.errors[0].path, c.file);
    if (!c.message.empty()) {
      EXPECT_EQ(roots.errors[0].message, c.message);
    }
    EXPECT_EQ(roots.errors[1].path, path("dir/broken.pem"));
    EXPECT_EQ(roots.errors[1].message, "invalid base64 data (line 1)");

    log::ScopedCapture capture;
    quic::RootStore store = system_root_store();
    EXPECT_EQ(store.size(), 1u);
    auto warnings = capture->find("failed to load root cert");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    EXPECT_EQ(warnings[0].field("err"), roots.errors[0].text());
    EXPECT_EQ(warnings[1].field("err"), roots.errors[1].text());
  }
}

TEST_F(SystemRootsTest, CertificatesTheStoreRefusesAreLogged) {
  auto good = CertificateAuthority::create();
  // Valid PEM whose body is not a certificate.
  std::string bogus = wt::test::certificates_pem({Bytes{0x30, 0x03, 0x02, 0x01, 0x05}});
  setenv("SSL_CERT_FILE", write("mixed.pem", bogus + good.cert_pem()).c_str(), 1);

  log::ScopedCapture capture;
  quic::RootStore store = system_root_store();
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(capture->count(log::Level::warn, "failed to load root cert"), 0u);
  auto refused = capture->find("failed to add root cert");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, log::Level::warn);
  EXPECT_EQ(refused[0].field("err").value_or("").rfind("GnuTLS error: ", 0), 0u);
}

// The loaded roots verify a server end to end; an empty store fails every check.
TEST_F(SystemRootsTest, LoadedRootsVerifyServers) {
  auto ca = CertificateAuthority::create();
  auto leaf = ca.issue(CertOptions().dns({"example.test"}));
  auto server = *quic::ServerTlsConfig::create(leaf.chain_der, leaf.key_der());
  for (bool with_ca : {true, false}) {
    SCOPED_TRACE(with_ca ? "CA in SSL_CERT_FILE" : "empty SSL_CERT_DIR");
    if (with_ca) {
      setenv("SSL_CERT_FILE", write("ca.pem", ca.cert_pem()).c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
      fs::create_directories(path("empty"));
      setenv("SSL_CERT_DIR", path("empty").c_str(), 1);
    }
    auto client = quic::ClientTlsConfig::with_roots(system_root_store());
    ASSERT_TRUE(client);
    auto cs = wt::test::new_tls_session(GNUTLS_CLIENT);
    auto ss = wt::test::new_tls_session(GNUTLS_SERVER);
    ASSERT_TRUE((*client)->configure(cs.get(), "example.test"));
    ASSERT_TRUE(server->configure(ss.get()));
    EXPECT_EQ(wt::test::run_handshake(cs.get(), ss.get()).ok(), with_ca);
    EXPECT_EQ(quic::detail::tls_failure_reason(cs.get()), with_ca ? "" : "invalid peer certificate: unknown issuer");
  }
}

}  // namespace
}  // namespace wt::endpoint
