// Why a broker's TLS handshake fails, in the operator's words. libmosquitto says only "certificate
// verify failed" whether the certificate expired, names another host or comes from another CA;
// a handshake of our own with the same CA file reads the verifier's own reason.
#pragma once

#include <string>

#include "floor/MqttSettings.h"

namespace irdload::floor {

/// A handshake with the broker of `settings`, checked against its CA file and host name: why it
/// fails ("the broker's certificate has expired", ...); `fallback` when it does not fail on the
/// certificate, or the broker cannot be reached for it.
std::string WhyTlsFails(const MqttSettings& settings, const std::string& fallback);

}  // namespace irdload::floor
