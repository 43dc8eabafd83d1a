// fpekeynum.h - key numbers of protected values and random data in an FPE
// object's format.  Above fpe_init.h and fpe_process.h.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/api/fpe_object.h"
#include "qbr-core/ibe/api/fpe_saveinfo.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_random.h"

// The key number embedded by the outermost cipher (the body of
// ZkFPDetermineKeyNum).
int CorxFPRetrieveKeyNum(ZkFPEObject *object, std::uint32_t algorithmId, ZkDerCoder *coders, std::uint32_t coderCount,
                         const unsigned char *input, std::uint32_t inputLength, std::uint32_t *keyNumber);

// Random text in the object's format, without character-set conversion.
int CorxFPGenerateRandomData(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *input,
                             std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                             std::uint32_t *outputLength);
