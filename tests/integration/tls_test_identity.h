#pragma once

#include "server/transport.h"

namespace kestrova::test {

// A fresh self-signed P-256 certificate for "localhost", made with OpenSSL.
TlsIdentity makeSelfSignedIdentity();

}  // namespace kestrova::test
