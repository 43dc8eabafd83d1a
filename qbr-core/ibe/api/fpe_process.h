// fpe_process.h - one value through the FPE object.  Above fpe_object.h and
// fpemask.h.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/direction.h"
#include "qbr-core/ibe/api/fpe_object.h"

// The functions below trust their arguments: the exported calls check them
// once, at their entry (checkProcessArguments for the text calls).

// One value through the pipeline, without character-set conversion: the
// body shared by the processing calls.  object is an FPE object, input holds
// inputLength > 0 bytes, outputLength is not NULL.
int CorxFPProcess(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                  std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                  unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength,
                  qbr::Direction direction);

// CorxFPProcess between two character-set conversions;
// ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT for an input of zero bytes.  The body
// of ZkFPEncrypt and of ZkFPDecrypt's last step.
int CorxFPEncryptDecrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                         std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                         unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength,
                         qbr::Direction direction);

// ZkEncryptFinal / ZkDecryptFinal after marking the cipher (and an FPE
// choose cipher's members) as handed text already in the working set.
int CorxFPEncryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength);
int CorxFPDecryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength);

namespace qbr::fpe {

// The last argument checks of the exported text calls (ZkFPEncrypt,
// ZkFPDecrypt), after their object and pointer checks: a date object
// (ZK_ERROR_INVALID_FPE_OBJ: it takes date records through the date calls
// only) and an input longer than INT_MAX (ZK_ERROR_INVALID_INPUT_LENGTH: the
// conversion takes an int length, where -1 would mean "measure the string").
Entry &checkTextCall(Entry &entry, const ZkFPEObject *object, ZkU32 inputLength);

}  // namespace qbr::fpe
