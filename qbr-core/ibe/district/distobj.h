// distobj.h - the district object's life: creation, the header's clone and
// destroy functions, clearing, and the domain name from the qualified name.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_layout.h"

// The header's destroy function: everything the district holds
// (CorxClearDistrictObject with the names), the multiple-precision context,
// then CorxDestroyObject.
int CorxDestroyDistrictObject(ZkObject **object);

// The header's clone function: a new district in the source's library
// context, made by the source's implementation with its kept info (and
// holding a reference on the source's multiple-precision context when the
// implementation takes none), with copies of both names, the symmetric flag,
// the 32-bit serial, the domain-derived and e-mail-domain flags, both
// validity times, the
// extensions, the key schemas, the parameters text and the trusted
// certificates, and clones of every parameter object and named set (the
// clone's current parameter object is its first one).  What is read again on
// demand (server texts, JKW version, scheme mask, full serial) is not
// carried, nor are the DSA parameters, the URL and the authentication
// tokens.  ZK_ERROR_INVALID_DIST_OBJ for another kind; on failure nothing is
// left.
int CorxCloneDistrictObject(ZkObject *object, ZkObject **clone);

// Frees what the district holds: the names (and the e-mail-domain mark
// that goes with them) unless keepNames is 1, and in
// every case the cached server texts, the URL, the parameters text, the DSA
// parameters, every parameter object and named set, the certificates, the
// extensions and the key schemas; zeroes both validity times and the
// symmetric flag.  The values computed from what is freed go back to "not
// read yet": the JKW version and the scheme mask always (they come from the
// extensions), the serial numbers with the names.
void CorxClearDistrictObject(ZkDistrictObject *district, std::uint32_t keepNames);

// The domain name from the qualified name: nothing when the domain name is
// set; ZK_ERROR_DISTRICT_INFO_UNKNOWN without a qualified name;
// ZK_ERROR_INVALID_ASSOCIATED_INFO for a qualified name without '#';
// ZK_ERROR_MEMORY.  Recorded against the district.
int CorxUnqualFromQual(ZkDistrictObject *district);
