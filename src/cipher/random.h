// Random bytes from OpenSSL's generator.
#pragma once

#include "common/error.h"

#include <cstddef>

namespace vexan {

// random_bytes fills the |n| bytes at |out|: kCipherFailed when the
// generator cannot (not seeded), its error queue cleared.
Error random_bytes(unsigned char *out, size_t n);

}  // namespace vexan
