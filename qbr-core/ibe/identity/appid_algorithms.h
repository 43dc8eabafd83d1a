// appid_algorithms.h - the algorithms an identity can name: id, name in the
// app-id text, object identifier in the identity's DER, key sizes.
//
// One constexpr table serves every direction.  A row is one object
// identifier; AES-CBC has a row per key size (NIST 2.16.840.1.101.3.4.1.2,
// .22, .42), every other id one row.  The identifiers themselves come from
// the library's one OID table (providers/der/oids.h).
//
// The size word.  Looking an algorithm up yields a "size word": a key size in
// bits, with bit 31 (kSizeWordMark) set as a mark.  By id, the mark is set
// for BB-IBE, BBX-IBE, AES-CBC, triple-DES-CBC and BRCW; by object
// identifier, the word is the row's own (bit 31 for AES-CBC, triple-DES-CBC
// and BRCW only; the IBE rows give their default size unmarked).  Consumers
// strip the mark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_types.h"

namespace qbr::identity {

inline constexpr std::uint32_t kSizeWordMark = 0x80000000u;

// Key sizes of a row, default first.
struct KeySizes {
    std::array<std::uint32_t, 4> bits{};
    std::uint32_t count = 0; // 0: the algorithm takes no key size (only 0 is accepted)

    constexpr bool accepts(std::uint32_t size) const {
        for (std::uint32_t i = 0; i < count; ++i)
            if (bits[i] == size)
                return true;
        return false;
    }
    constexpr std::uint32_t defaultSize() const { return count == 0 ? 0 : bits[0]; }
};

struct AppIdAlgorithm {
    std::uint32_t id;            // ZK_ID_ALG_...
    std::string_view name;       // in the app-id text
    const std::uint8_t *oid;     // DER content octets
    std::uint32_t oidLength;
    KeySizes sizes;              // the sizes the id accepts (the same on each row of an id)
    std::uint32_t oidKeySize;    // the one key size this identifier names; 0: every size of the id
    std::uint32_t oidSizeWord;   // the size word of a lookup by this identifier
    bool markById;               // a lookup by id sets kSizeWordMark
};

namespace detail {
template <std::size_t N>
constexpr AppIdAlgorithm row(std::uint32_t id, std::string_view name, const std::array<oid::Octet, N> &octets,
                             KeySizes sizes, std::uint32_t oidKeySize, std::uint32_t oidSizeWord, bool markById) {
    return {id, name, octets.data(), static_cast<std::uint32_t>(N), sizes, oidKeySize, oidSizeWord, markById};
}
inline constexpr KeySizes kNoSize{{}, 0};
inline constexpr KeySizes kAesSizes{{128, 192, 256}, 3};
} // namespace detail

inline constexpr std::array<AppIdAlgorithm, 15> kAppIdAlgorithms = {{
    detail::row(ZK_ID_ALG_BF_IBE, "BF-IBE", oid::kIbeBf, detail::kNoSize, 0, 0, false),
    detail::row(ZK_ID_ALG_BB_IBE, "BB-IBE", oid::kIbeBb, {{1024, 2048, 3072}, 3}, 0, 1024, true),
    detail::row(ZK_ID_ALG_BBX_IBE, "BBX-IBE", oid::kIbeBbx, {{2048, 3072, 7680, 15360}, 4}, 0, 2048, true),
    detail::row(ZK_ID_ALG_AES_CBC, "AES-CBC", oid::kAes128Cbc, detail::kAesSizes, 128, kSizeWordMark | 128, true),
    detail::row(ZK_ID_ALG_AES_CBC, "AES-CBC", oid::kAes192Cbc, detail::kAesSizes, 192, kSizeWordMark | 192, true),
    detail::row(ZK_ID_ALG_AES_CBC, "AES-CBC", oid::kAes256Cbc, detail::kAesSizes, 256, kSizeWordMark | 256, true),
    detail::row(ZK_ID_ALG_TDES_CBC, "TDES-CBC", oid::kDesEde3Cbc, {{192}, 1}, 0, kSizeWordMark | 192, true),
    detail::row(ZK_ID_ALG_LRFC, "LRFC", oid::kFpeLrfc, detail::kAesSizes, 0, 128, false),
    detail::row(ZK_ID_ALG_AES_EMES, "AES-EMES", oid::kFpeLong, detail::kAesSizes, 0, 128, false),
    detail::row(ZK_ID_ALG_BRCW, "BRCW", oid::kFpeBrcw, {{192}, 1}, 0, kSizeWordMark | 192, true),
    detail::row(ZK_ID_ALG_PREFIX, "PREFIX", oid::kFpePrefix, detail::kAesSizes, 0, 128, false),
    detail::row(ZK_ID_ALG_FFX, "FFX", oid::kFpeFfx, detail::kAesSizes, 0, 128, false),
    detail::row(ZK_ID_ALG_FPE, "FPE", oid::kFpeChoose, detail::kAesSizes, 0, 128, false),
    detail::row(ZK_ID_ALG_RUX_KDF, "RUX-KDF", oid::kRuxKdfKey, {{256}, 1}, 0, 256, false),
    detail::row(ZK_ID_ALG_DUKPT_BDK, "DUKPT-BDK", oid::kDukptBdk, {{128}, 1}, 0, 128, false),
}};

// The first row of an id; NULL for an id without one.
const AppIdAlgorithm *algorithmById(std::uint32_t id);

// The row of a text-form name, compared without regard to letter case and
// by exact length; NULL for an unknown name.
const AppIdAlgorithm *algorithmByName(std::string_view name);

// The first row whose identifier has exactly these content octets; NULL
// for an unknown identifier.
const AppIdAlgorithm *algorithmByOid(const std::uint8_t *octets, std::size_t length);

// An id and key size checked against the table.
struct ResolvedAlgorithm {
    const AppIdAlgorithm *row = nullptr; // the row of the identifier for this size
    std::uint32_t keySize = 0;           // the size, the default when 0 was asked
    std::uint32_t sizeWord = 0;          // keySize, with kSizeWordMark when the row says so
};

// 0, or ZK_ERROR_INVALID_ASSOCIATED_INFO for an unknown id or a size the id
// does not accept (0 selects the default; an algorithm without key sizes
// accepts only 0).  Nothing is recorded: the caller knows its context.
int resolveAlgorithm(std::uint32_t id, std::uint32_t keySize, ResolvedAlgorithm &resolved);

} // namespace qbr::identity

// Both directions of the table for the identity coders.
//
// *algorithm == 0: looks *oid / *oidLength up (first row whose length and
// octets match) and sets *algorithm and *sizeWord from that row; *oid is not
// touched.  An unknown identifier is ZK_ERROR_INVALID_ASSOCIATED_INFO.
//
// *algorithm != 0: checks keySize against the id (0 selects the default;
// ZK_ERROR_INVALID_ASSOCIATED_INFO for an unknown id or a size it does not
// accept), sets *oid to a copy of the identifier allocated from ctx's memory
// table (the caller frees it there; ZK_ERROR_MEMORY when none is had),
// *oidLength to its length and *sizeWord to the size word.
//
// ZK_ERROR_NULL_ARG for a NULL pointer (a NULL *oid with *algorithm == 0
// included); the context must be a library context.  On failure nothing is
// written.  Failures are recorded in ctx.
int CorxGetAlgOIDAlloc(ZkLibCtx *ctx, ZkU32 *algorithm, ZkU32 keySize, unsigned char **oid, ZkU32 *oidLength,
                       ZkU32 *sizeWord);
