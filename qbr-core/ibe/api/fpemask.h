// fpemask.h - the mask formats of decrypted values.  Above fpe_object.h.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/api/fpe_object.h"

// Masks a decrypted, reformatted text into output (length bytes) by the
// object's mask format.  ZK_ERROR_NULL_ARG for NULL arguments;
// ZK_ERROR_UNSUPPORTED_MASK_SETTING for the policy kind without a policy
// mask format; Distill's and Reformat's statuses.
int CorxApplyMaskFormat(ZkLibCtx *ctx, ZkFPEObject *object, const unsigned char *text, std::uint32_t length,
                        unsigned char *output);

// Frees a held mask record with its position list; NULL is fine.
void CorxFreeMaskFormat(ZkLibCtx *ctx, ZkFPEMaskFormat *mask);
