// district_test_support.h - what the district tests share: parameter objects
// of a chosen kind and size with a tag to tell them apart, DER made by the
// openssl command line, and the district fixture's helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "quiblumo/quiblumo.h"
#include "support/openssl_cli.h"

namespace qbr::test::district {

using Bytes = std::vector<unsigned char>;

// A parameter object's clone callback for the tests: the kind travels in
// the flags word, which the generic clone leaves to the scheme.
inline int cloneKindOnly(ZkParameterObject *source, ZkParameterObject *clone) {
    clone->flags = source->flags;
    clone->cloneData = source->cloneData;
    return 0;
}

// A parameter object of kind and size bits whose second item holds tag.
inline ZkParameterObject *makeParams(ZkLibCtx *ctx, std::uint32_t kind, std::uint32_t bits, const std::string &tag) {
    ZkParameterObject *params = nullptr;
    if (ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, nullptr, &params) != 0)
        return nullptr;
    params->flags = ZK_PARAMETER_HELD_IN_OBJECT | kind;
    params->cloneWord = bits;
    params->cloneData = cloneKindOnly;
    ZkItem source{reinterpret_cast<unsigned char *>(const_cast<char *>(tag.data())),
                  static_cast<ZkU32>(tag.size())};
    if (CorxCopyItemDataAlloc(ctx, ZK_MEM_FLAG_OWNED_COPY, 0, &source, &params->second) != 0) {
        ZkDestroyParameterObject(&params);
        return nullptr;
    }
    return params;
}

inline std::string tagOf(const ZkParameterObject *params) {
    if (params == nullptr)
        return "(none)";
    return std::string(reinterpret_cast<const char *>(params->second.data), params->second.len);
}

// Hands a new parameter object to the district.
inline int addParams(ZkDistrictObject *district, std::uint32_t kind, std::uint32_t bits, const std::string &tag) {
    ZkParameterObject *params = makeParams(district->header.libCtx, kind, bits, tag);
    if (params == nullptr)
        return ZK_ERROR_MEMORY;
    const int status = CorxDistrictAdoptParamObject(district, &params);
    ZkDestroyParameterObject(&params);
    return status;
}

// The DER that `openssl asn1parse -genstr` makes of a generator string built
// by the test; nullopt when openssl fails.
inline std::optional<Bytes> opensslGenstr(const std::string &generator) {
    TempFile out;
    int status = 0;
    runCommand("openssl asn1parse -genstr '" + generator + "' -noout -out " + out.path() + " 2>/dev/null", status);
    if (status != 0)
        return std::nullopt;
    return readFile(out.path());
}

// The DER of a SEQUENCE OF OBJECT IDENTIFIER (dotted texts) from
// `openssl asn1parse -genconf`.
inline std::optional<Bytes> opensslOidSequence(const std::vector<std::string> &oids) {
    TempFile config;
    TempFile out;
    std::string text = "asn1=SEQUENCE:list\n[list]\n";
    for (std::size_t i = 0; i < oids.size(); ++i)
        text += "o" + std::to_string(i) + "=OID:" + oids[i] + "\n";
    if (!writeFile(config.path(), Bytes(text.begin(), text.end())))
        return std::nullopt;
    int status = 0;
    runCommand("openssl asn1parse -genconf " + config.path() + " -noout -out " + out.path() + " 2>/dev/null",
               status);
    if (status != 0)
        return std::nullopt;
    return readFile(out.path());
}

// The organisation's arc in dotted form, and its content octets.
inline const std::string kArcText = "1.3.6.1.4.1.3131";
inline const Bytes kArcOctets = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B};

// The content octets of {arc}.a.b.c.d.
inline Bytes arcOid(unsigned a, unsigned b, unsigned c, unsigned d) {
    Bytes oid = kArcOctets;
    for (unsigned v : {a, b, c, d})
        oid.push_back(static_cast<unsigned char>(v));
    return oid;
}

inline int addExtension(ZkDistrictObject *district, const Bytes &oid, const Bytes &value,
                        std::uint32_t critical = 0) {
    return CorxDistrictAddExtension(district, oid.data(), static_cast<std::uint32_t>(oid.size()), critical,
                                    value.empty() ? nullptr : value.data(), static_cast<std::uint32_t>(value.size()));
}

inline std::string textOut(void *out) { return out != nullptr ? std::string(static_cast<const char *>(out)) : ""; }

} // namespace qbr::test::district
