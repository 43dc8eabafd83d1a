// pkcs7_generic_fuzz.cpp - the generic reader (content type from the header, inner reader from the default coder list), over a message from outside.
//
// Input: two octets that choose where the message is split, then the
// message.  The message is read whole (one ReadFinal) and in two pieces
// (ReadUpdate, ReadFinal), every call first without output; both reads
// answer the same status, and when they succeed the same content and
// digests.  Statuses stay in the readers' set.
#include <cstddef>
#include <cstdint>

#include "fuzz/pkcs7_fuzz.h"

namespace pkcs7_generic_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qbr::fuzz::wholeAgainstSplit(ZkPkcs7ImplRead, data, size);
    return 0;
}

} // namespace pkcs7_generic_fuzz
