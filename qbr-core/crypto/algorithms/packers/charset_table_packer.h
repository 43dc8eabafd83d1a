// charset_table_packer.h - the machinery shared by the packers whose alphabets are
// character specifications (the specified-range, character-set and
// card-track packers of cctrackpack.h): the expansion of a specification,
// the install of a packer context with its two alphabet tables, and the runs
// of the ranges packer over one of those tables.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/direction.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_fpe_packing.h"

namespace qbr::packers {

// Alphabet characters are single bytes below 0x80; a byte from 0x80 up is
// inside a multi-byte UTF-8 sequence and never taken apart.
constexpr unsigned kHighByte = 0x80;
constexpr unsigned kControlLimit = 0x20; // codes below are control characters
constexpr unsigned kLastPrintable = 0x7E;
constexpr std::uint8_t kHyphen = '-';
// The clear alphabet of the character-set packer begins with this code
// (digit 0): it pads clear values on the left and never stands for a
// character of the caller's text.
constexpr std::uint8_t kCharSetLead = 0x01;

// A reader over a NUL-terminated text (without its NUL; empty for NULL).
ByteReader textReader(const char *text);

// Expands a specification (CorxAdjustRangeAlloc) into out, NUL-terminated.
int expandSpecification(const ErrorSite &err, const char *specification, std::uint8_t lead, SecureBuffer &out);

// A NUL-terminated copy of a specification in the working character set;
// out stays empty for a NULL pattern (the install refuses it).
int convertSpecification(const ErrorSite &err, ZkLibCtx *ctx, const char *pattern, SecureBuffer &out);

// Points the FPE context's range list at a table for one call and restores
// the context's own list on every path.  Groups B and C stay off: the
// context's own counts would index past our table.  Key-number embedding
// (ZK_FPE_RANGE_FLAG_EMBED_KEYNUM or a key number) therefore meets the
// ranges packer's group check, as these packers have no protected groups to
// embed into.
class TableSwap {
public:
    explicit TableSwap(CorxFPECtx *fpe) : fpe_(fpe), saved_(fpe->rangeList) {}
    TableSwap(const TableSwap &) = delete;
    TableSwap &operator=(const TableSwap &) = delete;
    ~TableSwap() { fpe_->rangeList = saved_; }

    void use(ZkFPERange *table, std::uint32_t count) {
        fpe_->rangeList = ZkFPERangeList{count, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0,
                                         saved_.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM, table};
    }

private:
    CorxFPECtx *fpe_;
    ZkFPERangeList saved_;
};

// Value and domain of one ranges-packer run, in buffers large enough for
// any text of its length.
struct Packed {
    explicit Packed(ZkMemoryCtx *memory) : value(memory), domain(memory) {}
    SecureBuffer value;
    SecureBuffer domain;
    std::uint32_t size = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
};

// Runs the ranges packer over the table in use (TableSwap) on text.
int packOver(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction, ByteReader text,
             Packed *packed);

// Writes a value over the table in use as count symbols into output.
int unpackOver(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction, const UnpackTarget &target);

// Octets of a value or a domain.
struct Octets {
    const unsigned char *data;
    std::uint32_t length;
};

// The last step of PackData: value and domain into the caller's buffers
// (the bit length is the caller's), or ZK_ERROR_BUFFER_TOO_SMALL with both
// lengths at the domain's byte length.
int deliver(const ErrorSite &err, ZkMemoryCtx *memory, Octets value, Octets domain, const PackBuffers &out);

// Converts the text UnpackData wrote in place back as the text kind says;
// never writes more than room bytes.
int convertBack(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t textKind,
                unsigned char *output, std::uint32_t length, std::uint32_t room, std::uint32_t *outputLength);

// The packer context with both tables, or NULL.
CorxSpecRangesPackerCtx *packerOf(CorxFPECtx *fpe);

// The argument checks of every PackData / UnpackData of these packers.
int checkSpecCall(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe);

struct SpecInstallRequest {
    ZkMpIntCtx *mpCtx;
    const char *input;
    const char *output;
    std::uint32_t first;
    std::uint32_t width;
    std::uint8_t inputLead;
    CorxFPEPackData pack;
    CorxFPEUnpackData unpack;
    CorxFPEPackerCtxDestroy destroy;
};

// Builds everything first; only when all of it succeeded does it release
// what an earlier packer installed in the fields it takes over (its mp-int
// reference and its packer context) and install the new packer.  A failed
// install leaves the cipher with the packer it had.
int installSpec(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe, const SpecInstallRequest &request);

// The destroy function of both packer contexts.
int destroySpecPackerCtx(ZkAlgorithmObject *object, void *packerCtx);

// The inner installs, on checked arguments (specifications in the working
// character set).
int installSpecRanges(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                      const ZkFPESpecRangesPackingInfo &ranges);
int installCharSets(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                    const ZkFPECharSetsPackingInfo &sets);

template <typename Info>
using SpecInstall = int (*)(const ErrorSite &, ZkAlgorithmObject *, CorxFPECtx *, const Info &);

// The specifications of a copy of an info (Info: ZkFPESpecRangesPackingInfo
// or ZkFPECharSetsPackingInfo) converted into the working character set;
// the copy points at the converted texts in input and output.
template <typename Info>
int convertSpecifications(const ErrorSite &err, ZkLibCtx *ctx, Info &info, SecureBuffer &input,
                          SecureBuffer &output) {
    if (int status = convertSpecification(err, ctx, info.inputChars, input); status != 0)
        return status;
    if (int status = convertSpecification(err, ctx, info.outputChars, output); status != 0)
        return status;
    info.inputChars = input.chars();
    info.outputChars = output.chars();
    return 0;
}

// The card-track info names only its protected characters.
inline int convertSpecifications(const ErrorSite &err, ZkLibCtx *ctx, ZkFPECCTrackPackingInfo &info,
                                 SecureBuffer & /*input*/, SecureBuffer &output) {
    if (int status = convertSpecification(err, ctx, info.outputChars, output); status != 0)
        return status;
    info.outputChars = output.chars();
    return 0;
}

// Where the specifications of an info are: already in the working character
// set (the inner packing functions), or in the caller's (the public ones).
enum class SpecText { Working, Caller };

// A packing-scheme function of these packers: the scheme checks, then the
// info's presence (ZK_ERROR_INVALID_ASSOCIATED_INFO), then install on a copy
// of the info, its specifications converted when they are the caller's.
template <typename Info>
int specScheme(const char *source, const char *function, ZkAlgorithmObject *object, ZkFPEPackingInfo *info,
               ZkU32 selector, SpecText text, SpecInstall<Info> install) {
    return schemeEntry(source, function, object, info, selector)
        .rule([&] { return info->packingInfo != nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(object)->libCtx;
            Info copy = *static_cast<const Info *>(info->packingInfo);
            SecureBuffer input(ctx->memory), output(ctx->memory);
            if (text == SpecText::Caller)
                if (int status = convertSpecifications(err, ctx, copy, input, output); status != 0)
                    return status;
            return err.pass(install(err, object, info->fpeCtx, copy), __LINE__);
        });
}

} // namespace qbr::packers
