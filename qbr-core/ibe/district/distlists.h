// distlists.h - the owned lists of a district: byte strings, identifier
// lists, extensions, certificates, parameter objects and named parameter
// sets, with their copies for the clone.
//
// Every size is computed in 64 bits and refused (ZK_ERROR_MEMORY, as the
// memory table would answer) when it does not fit the table's 32-bit sizes,
// so no count or length can wrap an allocation.  A failed copy or append
// leaves its target as it was.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_layout.h"
#include "quiblumo/zk_memory.h"

namespace qbr::district {

// count blocks of size bytes each, zeroed; NULL when the product does not
// fit 32 bits or the table has no block.
void *allocArray(ZkMemoryCtx *memory, std::uint64_t count, std::uint64_t size, const char *function,
                 std::uint32_t line);

// An owned copy of length bytes into out (which is overwritten, not freed),
// followed by a NUL when terminate is set (not counted in out.len).  An
// empty copy without terminator is {NULL, 0}.  0 or ZK_ERROR_MEMORY.
int copyBytes(ZkMemoryCtx *memory, const void *bytes, std::uint32_t length, bool terminate, ZkItem &out);

// An owned NUL-terminated copy of the first length bytes of text.
int copyText(ZkMemoryCtx *memory, const char *text, std::uint32_t length, char **out);

// Frees and empties.
void freeItem(ZkMemoryCtx *memory, ZkItem &item);
void freeText(ZkMemoryCtx *memory, char *&text);
void freeOidList(ZkMemoryCtx *memory, ZkDistrictOidList &list);
void freeExtensionList(ZkMemoryCtx *memory, ZkDistrictExtensionList &list);
void freeCertList(ZkMemoryCtx *memory, ZkDistrictCertList &list);

// Appends copies to a list.  0 or ZK_ERROR_MEMORY.
int appendExtension(ZkMemoryCtx *memory, ZkDistrictExtensionList &list, const unsigned char *oid,
                    std::uint32_t oidLength, std::uint32_t critical, const unsigned char *value,
                    std::uint32_t valueLength);
int appendCert(ZkMemoryCtx *memory, ZkDistrictCertList &list, const unsigned char *der, std::uint32_t length);

// Appends a parameter object, taking over the reference *object holds (and
// clearing *object); the first object of the list also becomes the current
// one.  0 or ZK_ERROR_MEMORY (then *object is untouched).
int adoptParamObject(ZkDistrictObject *district, ZkParameterObject **object);
// Appends a named set with a copy of the identifier, taking over *object
// likewise.
int adoptNamedSet(ZkDistrictObject *district, const unsigned char *identifier, std::uint32_t identifierLength,
                  ZkParameterObject **object);

// Releases every parameter object (and the current one) / every named set.
void releaseParamObjects(ZkDistrictObject *district);
void releaseNamedSets(ZkDistrictObject *district);

// The first extension whose identifier is these octets, or NULL.
const ZkDistrictExtension *findExtension(const ZkDistrictObject *district, const unsigned char *oid,
                                         std::uint32_t oidLength);

} // namespace qbr::district

// Deep copies into an empty target (the target is overwritten).  0 or
// ZK_ERROR_MEMORY, recorded in ctx; after a failure the target is empty.
int CorxCopyOidListAlloc(ZkLibCtx *ctx, const ZkDistrictOidList *source, ZkDistrictOidList *target);
int CorxCopyExtensionListAlloc(ZkLibCtx *ctx, const ZkDistrictExtensionList *source,
                               ZkDistrictExtensionList *target);
int CorxCopyCertListAlloc(ZkLibCtx *ctx, const ZkDistrictCertList *source, ZkDistrictCertList *target);
