// SHA-256 of a file's bytes, as support tools (sha256sum, certutil -hashfile,
// Get-FileHash) print it: 64 lowercase hex digits.
#pragma once

#include <string>
#include <string_view>

namespace kelmora::send {

std::string sha256_hex(std::string_view bytes);

}  // namespace kelmora::send
