// qzpdfread.h - the PDF reader's slots and context destroy function
// (qzpdfread.cpp) for its implementation (qzpdfreadtype.cpp).
#pragma once

#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"

int CorxTarnixPDFReadInit(ZkTarnixObject *object);
int CorxTarnixPDFReadUpdate(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                            std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnixPDFReadFinal(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                           std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
// ZkTarnixVerify on the inner reader.
int CorxTarnixPDFVerify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                        ZkTransportCtx *transport, ZkCertVerifyCtx *certVerify, void *options,
                        ZkVerifyFailureList *failures, ZkU32 *result);
// Destroys the inner reader and the digest object, frees the buffers and
// the context; NULL arguments: nothing.
void CorxReadTarnixPDFCtxDestroy(ZkTarnixObject *object, void *context);
