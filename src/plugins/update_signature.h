#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brindlex {

// Checks a minisign signature (Ed25519; the pre-hashed BLAKE2b-512 form that minisign writes
// by default, and the legacy whole-message form) of data against a public key, the trusted
// comment's global signature included.
//   public_key: a minisign public-key file (comment line and key line), its standard Base64
//               encoding, or the key line alone;
//   signature:  a minisign signature file or its standard Base64 encoding.
// The trusted comment (the text after "trusted comment: ") only when the key ids agree and
// both signatures verify, so that the comment is as signed as the data; otherwise an error
// text that says what did not fit.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature,
                                    std::string_view public_key);

}  // namespace brindlex
