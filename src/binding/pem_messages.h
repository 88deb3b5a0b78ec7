#pragma once
// The messages of NapiServer.bind for PEM text that yields no certificate or no private key: the
// fixed text, then what the Buffer holds instead and what to do about it. JavaScript thread only
// (pure functions).
#include <span>
#include <string>

#include "base/bytes.h"
#include "pem/pem.h"

namespace wt::binding {

// "no certificate found in PEM: " and why, for a certificate Buffer `pem` whose `sections` hold no
// CERTIFICATE section (an empty Buffer, DER bytes, only other labels).
std::string no_certificate_message(ByteView pem, std::span<const pem::Section> sections);

// "no private key found in PEM: " and why, for a key Buffer whose `sections` hold no PRIVATE KEY,
// RSA PRIVATE KEY or EC PRIVATE KEY section (an encrypted key, DER bytes, only other labels).
std::string no_private_key_message(ByteView pem, std::span<const pem::Section> sections);

}  // namespace wt::binding
