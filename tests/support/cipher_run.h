// cipher_run.h - a whole message through the generic cipher drivers.
#pragma once

#include <cstddef>
#include <vector>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"

namespace qbr::test {

// Init with key, Updates of chunk bytes each (none for an empty input), an
// empty Final.  output is sized input.size() + room for the drivers, then
// trimmed to what they reported.  Returns the status of the first failing
// call (output then holds whatever was written).
int runCipherChunked(ZkAlgorithmObject *object, ZkKeyObject *key, bool encrypting,
                     const std::vector<unsigned char> &input, std::size_t chunk, std::size_t room,
                     std::vector<unsigned char> &output);

} // namespace qbr::test
