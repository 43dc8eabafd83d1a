// pkcs7_data_fuzz.cpp - the Data reader, over a message from outside.
//
// Input: two octets that choose where the message is split, then the
// message.  The message is read whole (one ReadFinal) and in two pieces
// (ReadUpdate, ReadFinal), every call first without output; both reads
// answer the same status, and when they succeed the same content and
// digests.  Statuses stay in the readers' set.
#include <cstddef>
#include <cstdint>

#include "fuzz/pkcs7_fuzz.h"

namespace pkcs7_data_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qbr::fuzz::wholeAgainstSplit(ZkPkcs7ImplReadData, data, size);
    return 0;
}

} // namespace pkcs7_data_fuzz
