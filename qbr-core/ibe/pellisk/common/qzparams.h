// qzparams.h - what the secure-file parameters share: the selector rules,
// the hand-over to the child of a generic reader, the descriptor-line list
// of a reader and the checks of a descriptor text a writer is given.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"

namespace qbr::tarnix {

inline constexpr const char kParamSource[] = "qbr-core/ibe/pellisk/common/qzparams";

enum class Direction { SetOnly, GetOnly, Both };

inline bool isSet(ZkU32 selector) { return selector == ZK_SEL_TARNIX_PARAM_SET; }

// A selector other than 439 or 440: ZK_ERROR_INVALID_TYPE; a set of a
// get-only parameter ZK_ERROR_INVALID_SET, a get of a set-only one
// ZK_ERROR_INVALID_GET; else 0.
int checkSelector(ZkU32 selector, Direction direction);

// The entry of a parameter function: a NULL object ZK_ERROR_NULL_ARG,
// another kind ZK_ERROR_INVALID_TARNIX_OBJ; failures are recorded under the
// parameter's name.
template <typename Body>
int runParam(const char *name, ZkTarnixObject *object, Body &&body) {
    return qbr::Entry(kParamSource, name)
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run(body);
}

// The entry of the parameter function `self` called with info and
// selector: as above, and on a PDF writer or reader (kind 7) the call goes
// unchanged to the same parameter of its inner object before any rule of
// the parameter's own.
template <typename Body>
int runParam(const char *name, ZkTarnixParam self, ZkTarnixObject *object, void *info, ZkU32 selector,
             Body &&body) {
    return runParam(name, object, [&](qbr::ErrorSite &err) {
        if (ZkTarnixObject *inner = pdfInner(object); inner != nullptr)
            return err.pass(self(inner, info, selector), __LINE__);
        return body(err);
    });
}

// A generic reader hands the parameter to its one child left: a get through
// ZkGetTarnixParam, a set through ZkSetTarnixParam.
int askChild(ZkTarnixObject *object, ZkTarnixParam param, void *info, ZkU32 selector);

// The writer context of a version-1 file or a mail writer, or NULL for any
// other object.
CorxWritePelliskCtx *writerCtx(ZkTarnixObject *object);
// The reader context of a version-1 file or a mail reader, or NULL.
CorxReadPelliskCtx *readerCtx(ZkTarnixObject *object);

// The descriptor lines of a reader whose descriptor block is complete, the
// pointer array rebuilt when lines were added since the last call.
// ZK_ERROR_GET_INFO_UNAVAILABLE while the block is incomplete;
// ZK_ERROR_MEMORY.
int descriptorList(ZkTarnixObject *object, CorxReadPelliskCtx *ctx, ZkTarnixContentDescriptorList **list);

// The value after key in the first descriptor line that holds it, up to
// the next ';' or the end of the line, copied NUL-terminated into *copy
// (grown as needed).  ZK_ERROR_GET_INFO_UNAVAILABLE when no line holds it
// or the block is incomplete; ZK_ERROR_MEMORY.
int descriptorValue(ZkTarnixObject *object, CorxReadPelliskCtx *ctx, const char *key, char **copy,
                    ZkU32 *copyLength);

// The descriptor of a version-1 file is one line
//   "content-type: " type "; file-name=" name ";" NL
// that a reader takes only up to kMaxDescriptorLine bytes.  True when a
// type and name of these lengths fit with the longer newline (CR LF).
bool descriptorLineFits(std::uint64_t typeLength, std::uint64_t nameLength);

// True when text holds neither CR nor LF (either would add descriptor lines
// or end the block).  *length receives its length.
bool isSingleLine(const char *text, std::uint64_t *length);

// The content type a version-1 writer writes when none was set.
inline constexpr const char kDefaultContentType[] = "application/octet-stream";

} // namespace qbr::tarnix

// The identity of the last signer added to a SignedData writer, with a new
// reference the caller releases; ZK_ERROR_GET_INFO_UNAVAILABLE when the
// writer has no signer or its last signer was given without an identity;
// ZK_ERROR_INVALID_P7_OBJ for an object that is not a SignedData writer.
int CorxGetSignerIdObjRef(ZkPkcs7Object *signedWriter, ZkIdentityObject **identity);
