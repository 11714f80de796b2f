// HTTPS served by the host itself with --tls-cert and --tls-key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <memory>

#include "host/host_harness.h"
#include "quorix-host/settings.h"
#include "quorix/error.h"

namespace quorix::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
void WriteCertificate(const std::string& cert_file, const std::string& key_file) {
  // The smart pointers free the key and the certificate through OpenSSL's own functions, also when
  // an ASSERT leaves early.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // The start lies a minute back, so the certificate is already valid when the handshake checks
  // it; it then lasts an hour.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  // The certificate keeps ownership of this name, so the entry added below changes the certificate
  // in place and the name must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed. Signing has to come last,
  // because the signature covers the fields set above; it returns the signature's size, or 0 on
  // failure.
  X509_set_issuer_name(cert.get(), name);
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  std::FILE* out = std::fopen(cert_file.c_str(), "w");
  PEM_write_X509(out, cert.get());
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "w");
  // Passing no cipher writes the key unencrypted, so the host can load it without a passphrase.
  PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

TEST(HostTls, ServesPagesOverHttps) {
  TempDir dir;
  host::Settings settings;
  settings.tls_cert = dir.File("cert.pem");
  settings.tls_key = dir.File("key.pem");
  // Both files must be there before the host starts, as it refuses to start with a certificate it
  // cannot read.
  WriteCertificate(settings.tls_cert, settings.tls_key);
  host::PageRegistry pages;
  pages.Add("/hello", [](host::Page& page) { page.Write("你好 over TLS"); });
  RunningHost host(std::move(pages), settings);

  asio::io_context ioc;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // With peer verification on and only this certificate loaded as an authority, the handshake
  // throws unless the host presents a chain that leads to it.
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.load_verify_file(settings.tls_cert);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(stream).connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(host.port())});
  stream.handshake(asio::ssl::stream_base::client);
  for (int i = 0; i < 2; ++i) {  // the connection is kept between requests
    // The number 11 means HTTP/1.1, where a connection stays open unless one side says otherwise,
    // so the second round needs no new handshake.
    http::request<http::empty_body> request(http::verb::get, "/hello", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), "你好 over TLS");
  }

  // Plain HTTP on the TLS port gets no page.
  const RawResponse plain =
      Exchange(host.port(), "GET /hello HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n", 3);
  // Zero is no HTTP status: the host sent nothing that reads as a response.
  EXPECT_EQ(plain.status, 0);
}

TEST(HostTls, RefusesHalfASetupOrFilesItCannotRead) {
  TempDir dir;
  // The count passed to the parser must match the number of entries in this array.
  const char* argv[] = {"quorix-host", "--site", "www", "--tls-cert", "cert.pem"};
  try {
    host::ParseCommandLine(5, argv);
    // Reached only if the call above did not throw; without it a missing error would pass
    // unnoticed.
    ADD_FAILURE() << "a certificate without its key was taken";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "--tls-cert and --tls-key go together (see --help)");
  }
  // Filling the settings directly goes around the command line parser. Both names are set, so what
  // fails here is reading the files, when the host is built.
  host::Settings settings;
  settings.site = dir.path().string();
  settings.secret_file = dir.File("secret");
  settings.tls_cert = dir.File("none.pem");
  settings.tls_key = dir.File("none.key");
  try {
    host::HttpHost host(settings, {});
    ADD_FAILURE() << "a missing certificate was taken";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("tls-cert: cannot read '" + settings.tls_cert))
        << e.what();
  }
}

}  // namespace
}  // namespace quorix::testing
