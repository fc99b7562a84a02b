/*
 * Finds a specific reason why TLS to the broker fails by making one handshake of its own with the
 * same CA, host and port, then reading the certificate verification result. Connect makes the TCP
 * connection within kTimeoutMs. WhyTlsFails returns the caller's fallback whenever it cannot
 * connect or set up, or when the certificate verifies.
 */
#include "floor/TlsCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace irdload::floor {
namespace {

// The check runs on the MQTT link's thread: it must not hold it long.
constexpr int kTimeoutMs = 3000;

// A TCP connection to host:port within the time-out; -1 when none.
int Connect(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The port goes in as a decimal service string; a failed lookup is treated like no connection.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    // A nonblocking connect seldom completes at once; EINPROGRESS means it is pending, and poll
    // for writability followed by SO_ERROR gives its outcome, waiting up to 3000 ms for each
    // address.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (::poll(&p, 1, kTimeoutMs) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        break;
      }
    }
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  // Blocking from here, with time-outs, so that the handshake is simple and bounded.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // 3000 ms gives 3 seconds and 0 microseconds.
  const timeval tv{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool IsAddress(const std::string& host) {
  // An in6_addr is large enough to hold either an IPv4 or an IPv6 address.
  in6_addr any;
  return ::inet_pton(AF_INET, host.c_str(), &any) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

}  // namespace

std::string WhyTlsFails(const MqttSettings& settings, const std::string& fallback) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        &SSL_CTX_free);
  if (!ctx) return fallback;
  if (SSL_CTX_load_verify_locations(ctx.get(), settings.caFile.c_str(), nullptr) != 1) {
    return "cannot use --mqtt-ca \"" + settings.caFile + "\" as a CA certificate";
  }
  // The handshake goes on whatever the verifier says, so that its reason can be read after.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  if (!ssl) return fallback;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // A literal address is matched against the certificate's IP entries and sends no SNI, which
  // carries names only.
  if (IsAddress(settings.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, settings.host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl.get(), settings.host.c_str());
  }
  const int fd = Connect(settings.host, settings.port);
  if (fd < 0) return fallback;
  SSL_set_fd(ssl.get(), fd);
  const bool shook = SSL_connect(ssl.get()) == 1;
  // Read whether or not the handshake completed, since verification runs during the handshake.
  const long result = SSL_get_verify_result(ssl.get());
  if (shook) SSL_shutdown(ssl.get());
  ::close(fd);
  // Leaves the thread's OpenSSL error queue empty for whatever runs on it next.
  ERR_clear_error();
  switch (result) {
    case X509_V_OK:
      // The certificate verifies, so the failure lies elsewhere and the caller's own text stands.
      return fallback;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the broker's certificate is not valid yet (is this PC's clock right?)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      // Both mismatch codes name the host as the operator gave it.
      return "the broker's certificate is not for " + settings.host;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "the broker's certificate is not signed by the CA in " + settings.caFile;
    default:
      return std::string("the broker's certificate is not trusted: ") +
             X509_verify_cert_error_string(result);
  }
}

}  // namespace irdload::floor
