// fpe_charset_packers_test.cpp - the specified-range, character-set and
// card-track packers: specifications and tables, installs, known answers,
// round trips against a model of the alphabets, the grow-the-buffer
// protocol, error paths and memory.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_cases.h"
#include "support/test_context.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace fpe_charset_packers_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::decimal;
using qbr::test::directionOf;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::textOf;
using qbr::toy::AlgorithmPtr;
using qbr::toy::MpPtr;
using Bytes = std::vector<unsigned char>;

// BN_clear_free wipes the number's memory before releasing it. The unique_ptr skips the deleter
// for a null pointer, so an empty Bn is fine to destroy.
struct BnFree {
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// An overload beside the decimal brought in from qbr::test, which takes a byte buffer and a
// length. The digits come from OpenSSL's allocator, so they are copied into the string first and
// then released with OPENSSL_free, not free or delete.
std::string decimal(const BIGNUM *n) {
    char *text = BN_bn2dec(n);
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

// ---------------------------------------------------------------------------
// Packers by name (charset_packers.txt).

struct PackerDef {
    std::string name;
    // Selects the install parameters and the expected functions: installDef and the tests branch
    // on this text, and whatever is neither "ranges" nor "sets" is treated as "track".
    std::string kind; // ranges, sets, track
    std::string clearChars;
    std::string protectedChars;
    // 0 means no fixed width: the packed length then follows the text. A non-zero width pads
    // shorter text on the left with the clear zero digit, as the round-trip test models it.
    std::uint32_t width = 0;
    std::uint32_t track = 0;
    // The position in the string is the digit's value, so the first character is the zero digit.
    // For "sets" the tests add one to each position and one to the radix, to account for the 0x01
    // that is left out here.
    std::string clearAlphabet;     // digit order, without the character-set packer's 0x01
    std::string protectedAlphabet;
};

// Builds the table on the first call and keeps it for the life of the process. Initialisation of a
// function-local static is thread-safe, so the parallel test can call this from several threads;
// afterwards the map is only read. If two lines carry the same name, the later one replaces the
// earlier.
const std::map<std::string, PackerDef> &packers() {
    static const std::map<std::string, PackerDef> table = [] {
        std::map<std::string, PackerDef> made;
        for (const auto &line : readDataFile("fpe/charset_packers.txt")) {
            const auto &f = line.fields;
            PackerDef d;
            d.name = f[0];
            d.kind = f[1];
            // The kind and the field count must both match. A "sets" line has six fields because
            // it has no width. A "track" line has no clear specification, as the track number
            // stands in for it, so clearChars stays empty there.
            if (d.kind == "ranges" && f.size() == 7) {
                d.clearChars = textOf(f[2]);
                d.protectedChars = textOf(f[3]);
                d.width = static_cast<std::uint32_t>(std::stoul(f[4]));
                d.clearAlphabet = textOf(f[5]);
                d.protectedAlphabet = textOf(f[6]);
            } else if (d.kind == "sets" && f.size() == 6) {
                d.clearChars = textOf(f[2]);
                d.protectedChars = textOf(f[3]);
                d.clearAlphabet = textOf(f[4]);
                d.protectedAlphabet = textOf(f[5]);
            } else if (d.kind == "track" && f.size() == 7) {
                d.track = static_cast<std::uint32_t>(std::stoul(f[2]));
                d.protectedChars = textOf(f[3]);
                d.width = static_cast<std::uint32_t>(std::stoul(f[4]));
                d.clearAlphabet = textOf(f[5]);
                d.protectedAlphabet = textOf(f[6]);
            } else {
                // ADD_FAILURE is used because a fatal assertion needs a function returning void
                // and this lambda returns the map. The bad line is skipped and the remaining lines
                // still load.
                ADD_FAILURE() << "charset_packers.txt line " << line.lineNumber << " malformed";
                continue;
            }
            made[d.name] = d;
        }
        return made;
    }();
    return table;
}

// Returns a reference that stays valid after the call, either into the static table or to a static
// empty definition. An unknown name is recorded as a non-fatal failure, so the caller goes on with
// an empty kind and empty alphabets.
const PackerDef &packerNamed(const std::string &name) {
    static const PackerDef none;
    auto found = packers().find(name);
    EXPECT_NE(found, packers().end()) << name;
    return found != packers().end() ? found->second : none;
}

// Installs through the packing-scheme parameter and the public functions.
int installDef(ZkAlgorithmObject *object, ZkMpIntCtx *mp, const PackerDef &d, std::uint32_t pad = 0) {
    // All three parameter records are filled, but the scheme points at just one of them. The
    // records live on this stack frame and their character pointers borrow from d, so they are
    // valid only until this function returns.
    ZkFPESpecRangesPackingInfo ranges{mp, d.clearChars.c_str(), d.protectedChars.c_str(), pad, d.width};
    ZkFPECharSetsPackingInfo sets{mp, d.clearChars.c_str(), d.protectedChars.c_str()};
    ZkFPECCTrackPackingInfo track{mp, d.track, d.protectedChars.c_str()};
    ZkFPEPackingSchemeInfo scheme{};
    if (d.kind == "ranges")
        scheme = {ZkFPEPackingSpecRanges, &ranges};
    else if (d.kind == "sets")
        scheme = {ZkFPEPackingCharSets, &sets};
    else
        scheme = {ZkFPEPackingCCTrack, &track};
    return ZkSetAlgorithmParam(object, ZkAlgorithmParamFPEPackingScheme, &scheme);
}

// A toy FPE cipher (packer installed afterwards) in a library context.
class Rig {
public:
    // Builds the library context, then the multiple-precision context, then the cipher, since each
    // needs the one before. By default no packer is given to the cipher at creation, so packerCtx
    // starts empty; the tests that need an earlier packer to replace pass ZkFPEPackingASCII.
    explicit Rig(ZkMemoryImpl memory = ZkMemoryImplDefault, ZkFPEPacking first = nullptr,
                 std::uint32_t firstBufferSize = 1)
        : tc(memory == ZkMemoryImplDefault, memory) {
        ZkMpIntCtx *made = nullptr;
        EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
        mp.reset(made);
        qbr::toy::ToyFPECipherInfo info;
        info.packing = first;
        info.packingInfo = mp.get();
        info.firstBufferSize = firstBufferSize;
        ZkAlgorithmObject *object = nullptr;
        // The result is stored instead of asserted, because a constructor cannot use a fatal
        // assertion. Tests check status before they touch fpe.
        status = ZkCreateAlgorithmObject(tc.ctx(), qbr::toy::toyFPECipherImpl, &info, &object);
        toy.reset(object);
        // A borrowed pointer into the cipher object, null when creation failed. It is valid as
        // long as toy is.
        fpe = object != nullptr ? qbr::fpeCtxOf(object) : nullptr;
    }

    int install(const PackerDef &d, std::uint32_t pad = 0) { return installDef(toy.get(), mp.get(), d, pad); }

    // Members are destroyed in reverse order, so the cipher goes first, then the
    // multiple-precision context, and the library context last. Reordering these declarations
    // would release a context while an object made from it still exists.
    TestContext tc;
    MpPtr mp;
    AlgorithmPtr toy;
    CorxFPECtx *fpe = nullptr;
    int status = 0;
};

// ---------------------------------------------------------------------------
// A cipher that honours the packer's output symbol count: PackData (first
// with a one-byte buffer, then as large as asked), the value moved by
// +/- shift modulo the domain size, UnpackData into a buffer of exactly the
// symbols announced followed by guard bytes.

struct RunResult {
    // The status of the last packer call made: PackData's if that failed, otherwise UnpackData's.
    int status = 0;
    std::string text;
    // 0 means that PackData announced no count of its own; modelRun then uses the input length.
    std::uint32_t outputSymbols = 0;
    std::string value;  // decimal, of PackData
    std::string domain; // decimal
    std::uint32_t bits = 0;
    // How often PackData answered that the buffer was too small. One is the normal maximum, since
    // the second attempt uses the size asked for.
    int tooSmall = 0;
};

// Fills output buffers before a call, so that a byte written outside the permitted range shows up
// as a changed value.
constexpr unsigned char kGuard = 0xEE;

// Encrypting and then decrypting with the same shift gives the original value back, and shift 0
// leaves the value alone, so the result is then a plain change of alphabet. Failures of the packer
// come back in status, while broken protocol rules are reported here as test failures.
RunResult modelRun(ZkLibCtx *ctx, CorxFPECtx *fpe, bool encrypt, const std::string &in, std::uint32_t shift) {
    RunResult r;
    const std::uint32_t direction = encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt;
    // One byte each, filled with a pattern, so that a call that refuses for lack of room can be
    // shown to have written nothing.
    Bytes value(1, 0xA5), domain(1, 0xA5);
    std::uint32_t valueLength = 0, domainLength = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // PackData receives a single capacity, that of the value buffer, and no separate one for
        // the domain. Both buffers must therefore be kept at the same size.
        r.status = fpe->PackData(ctx, fpe, direction, kFPETextAsIs, &r.outputSymbols, bytesOf(in),
                                 static_cast<std::uint32_t>(in.size()), value.data(),
                                 static_cast<std::uint32_t>(value.size()), &valueLength, domain.data(),
                                 &domainLength, &r.bits);
        if (r.status != ZK_ERROR_BUFFER_TOO_SMALL)
            break;
        ++r.tooSmall;
        EXPECT_EQ(attempt, 0) << "22 after enlarging";
        EXPECT_EQ(valueLength, domainLength) << "both lengths name the need";
        EXPECT_GT(valueLength, value.size());
        EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](unsigned char b) { return b == 0xA5; }) &&
                    std::all_of(domain.begin(), domain.end(), [](unsigned char b) { return b == 0xA5; }))
            << "22 wrote into the buffers";
        // Gives up with the too-small status if the second attempt is refused as well, or if the
        // length asked for is no larger than the buffer already offered. Otherwise the code below
        // would work on buffers that were never filled.
        if (attempt == 1 || valueLength <= value.size())
            return r;
        value.assign(valueLength, 0);
        domain.assign(domainLength, 0);
    }
    if (r.status != 0)
        return r;
    r.value = decimal(value.data(), valueLength);
    r.domain = decimal(domain.data(), domainLength);
    // Both numbers must be in shortest big-endian form. Zero is the exception, as it still takes
    // one byte.
    EXPECT_TRUE(valueLength == 1 || value[0] != 0) << "leading zero byte in the value";
    EXPECT_TRUE(domainLength == 1 || domain[0] != 0) << "leading zero byte in the domain";

    Bn x(BN_bin2bn(value.data(), static_cast<int>(valueLength), nullptr));
    Bn size(BN_bin2bn(domain.data(), static_cast<int>(domainLength), nullptr));
    Bn by(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new(), BN_CTX_free);
    // The domain is the largest value, not the number of values, so the modulus is one more. With
    // domain 99, value 95 and shift 7, encryption gives (95 + 7) mod 100 = 2, and decryption gives
    // (2 - 7) mod 100 = 95.
    EXPECT_EQ(BN_add_word(size.get(), 1), 1);
    EXPECT_EQ(BN_set_word(by.get(), shift), 1);
    EXPECT_EQ(encrypt ? BN_mod_add(x.get(), x.get(), by.get(), size.get(), bnCtx.get())
                      : BN_mod_sub(x.get(), x.get(), by.get(), size.get(), bnCtx.get()),
              1);
    // BN_num_bytes returns 0 for the number zero, so at least one byte is kept and a zero value is
    // passed on as a single 0x00.
    Bytes y(std::max(1, BN_num_bytes(x.get())));
    BN_bn2binpad(x.get(), y.data(), static_cast<int>(y.size()));

    // When PackData announced no count, the output is as long as the input.
    const std::uint32_t symbols = r.outputSymbols != 0 ? r.outputSymbols : static_cast<std::uint32_t>(in.size());
    // Eight guard bytes follow the permitted symbols. They are checked whatever status UnpackData
    // returns, so an overrun on an error path is caught too.
    Bytes out(symbols + 8, kGuard);
    std::uint32_t written = 0;
    r.status = fpe->UnpackData(ctx, fpe, direction, kFPETextAsIs, y.data(), static_cast<std::uint32_t>(y.size()),
                               symbols, out.data(), &written);
    EXPECT_TRUE(std::all_of(out.begin() + symbols, out.end(), [](unsigned char b) { return b == kGuard; }))
        << "UnpackData wrote past the symbols announced";
    if (r.status == 0) {
        EXPECT_LE(written, symbols);
        // The minimum keeps guard bytes out of the text if the reported length is too large; the
        // check above has already recorded that failure.
        r.text.assign(out.begin(), out.begin() + std::min(written, symbols));
    }
    return r;
}

// ---------------------------------------------------------------------------
// The model: digits of the alphabets as the data file lists them.

// sum of digit(c) * radix^(position from the right); digit = index + bias.
Bn modelValue(const std::string &text, const std::string &alphabet, std::uint32_t bias) {
    // Works from left to right: multiply by the radix, then add the next digit. For "ab" over the
    // 26 lower-case letters, bias 0 gives 0 * 26 + 1 = 1. Bias 1 makes the radix 27 and the digits
    // 1 and 2, so the value is 1 * 27 + 2 = 29. The bias makes leading first letters count, so
    // texts of different length keep different values.
    Bn v(BN_new());
    BN_zero(v.get());
    const auto radix = static_cast<BN_ULONG>(alphabet.size() + bias);
    for (char c : text) {
        const auto at = alphabet.find(c);
        EXPECT_NE(at, std::string::npos);
        BN_mul_word(v.get(), radix);
        BN_add_word(v.get(), static_cast<BN_ULONG>(at + bias));
    }
    return v;
}

// radix^n - 1
Bn modelDomain(std::uint32_t radix, std::uint32_t n) {
    // The result is the largest value that n digits can hold, for example 27^2 - 1 = 728 for radix
    // 27 and two digits. For n = 0 it is 0.
    Bn d(BN_new());
    BN_one(d.get());
    for (std::uint32_t i = 0; i < n; ++i)
        BN_mul_word(d.get(), radix);
    BN_sub_word(d.get(), 1);
    return d;
}

// The number of base-radix digits of d (1 for 0).
std::uint32_t modelDigits(const BIGNUM *d, std::uint32_t radix) {
    // BN_div_word divides in place, so a copy is used and d stays unchanged. Since the loop body
    // runs before the test, zero counts as one digit. For 728 in radix 10 the quotients are 72, 7
    // and 0, which makes three digits.
    Bn x(BN_dup(d));
    std::uint32_t m = 0;
    do {
        BN_div_word(x.get(), radix);
        ++m;
    } while (!BN_is_zero(x.get()));
    return m;
}

// Models what a fixed-width packer returns, where leading zero digits cannot be told from padding.
// With zero '0', "0042" becomes "42" and "000" becomes an empty string.
std::string stripLeading(const std::string &text, char zero) {
    const auto at = text.find_first_not_of(zero);
    return at == std::string::npos ? std::string() : text.substr(at);
}

// ---------------------------------------------------------------------------
// Specifications and tables.

TEST(FpeCharsetAlphabets, ExpansionKnownAnswers) {
    // Each row gives a lead character code, a pattern, the expected status and, for a success, the
    // expanded characters.
    TestContext tc;
    for (const auto &line : casesOf("fpe/charset_alphabets.txt", "expand")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/charset_alphabets.txt", line));
        const auto lead = static_cast<std::uint8_t>(std::stoul(f[1]));
        const std::string pattern = textOf(f[2]);
        const int expected = std::stoi(f[3]);
        // Starts as a non-null dummy, so that finding null after a failure proves the function
        // cleared it. It is never dereferenced on that path.
        char *out = reinterpret_cast<char *>(0x1);
        const int status = CorxAdjustRangeAlloc(tc.ctx(), pattern.c_str(), lead, &out);
        ASSERT_EQ(status, expected);
        if (expected != 0) {
            EXPECT_EQ(out, nullptr);
            // The code a function returns must also be the front entry of the statuses recorded in
            // the library context. The error tests further down check the same pairing.
            EXPECT_EQ(tc.lastStatuses().front(), static_cast<ZkU32>(expected));
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), textOf(f[4]));
        // ZkFree takes the address of a void pointer, so the typed pointer goes into a void *
        // variable first.
        void *block = out;
        ZkFree(tc.ctx(), &block);
    }
}

TEST(FpeCharsetAlphabets, TableKnownAnswers) {
    TestContext tc;
    for (const auto &line : casesOf("fpe/charset_alphabets.txt", "table")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/charset_alphabets.txt", line));
        const std::string characters = textOf(f[1]);
        const int expected = std::stoi(f[2]);
        // Checks how a character list is cut into runs, each with its characters, indexes, offset,
        // zero character and radix.
        ZkFPERange *table = nullptr;
        // A value other than the expected counts, so that a call that forgets to set it is
        // noticed.
        ZkU32 count = 99;
        ASSERT_EQ(CorxBuildTablesFromRangeAlloc(tc.ctx(), characters.c_str(), &table, &count), expected);
        if (expected != 0) {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(tc.lastStatuses().front(), static_cast<ZkU32>(expected));
            continue;
        }
        // The expected runs are written in the text form that the toy's range-list parser reads.
        // Only the ranges of the parsed result are used here.
        const qbr::toy::OwnedRangeList want = qbr::toy::parseRangeList({"1", "0", f[3], "-", "-"}, 0);
        // Fatal on purpose: the loop below indexes both tables with the same counter.
        ASSERT_EQ(count, want.ranges.size());
        for (ZkU32 i = 0; i < count; ++i) {
            SCOPED_TRACE("range " + std::to_string(i));
            const ZkFPERange &got = table[i];
            const ZkFPERange &exp = want.ranges[i];
            EXPECT_EQ(got.firstChar, exp.firstChar);
            EXPECT_EQ(got.lastChar, exp.lastChar);
            EXPECT_EQ(got.firstIndex, exp.firstIndex);
            EXPECT_EQ(got.lastIndex, exp.lastIndex);
            EXPECT_EQ(got.offset, exp.offset);
            EXPECT_EQ(got.zeroChar, exp.zeroChar);
            EXPECT_EQ(got.radix, exp.radix);
        }
        void *block = table;
        ZkFree(tc.ctx(), &block);
    }
}

TEST(FpeCharsetAlphabets, NullArguments) {
    TestContext tc;
    char *out = nullptr;
    // Each call leaves out one argument and keeps the others usable, so a missing check for that
    // one argument shows up by itself.
    EXPECT_EQ(CorxAdjustRangeAlloc(tc.ctx(), nullptr, 0, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxAdjustRangeAlloc(tc.ctx(), "a-z", 0, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxAdjustRangeAlloc(nullptr, "a-z", 0, &out), ZK_ERROR_NULL_ARG);
    ZkFPERange *table = nullptr;
    ZkU32 count = 0;
    EXPECT_EQ(CorxBuildTablesFromRangeAlloc(tc.ctx(), nullptr, &table, &count), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxBuildTablesFromRangeAlloc(tc.ctx(), "ab", nullptr, &count), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxBuildTablesFromRangeAlloc(tc.ctx(), "ab", &table, nullptr), ZK_ERROR_NULL_ARG);
    // Destroying a packer context that does not exist counts as success.
    EXPECT_EQ(CorxPackSpecRangesCtxDestroy(nullptr, nullptr), 0);
    EXPECT_EQ(CorxPackCharSetsCtxDestroy(nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Installs.

TEST(FpeCharsetInstall, InstallKnownAnswers) {
    for (const auto &line : casesOf("fpe/charset_installs.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/charset_installs.txt", line));
        PackerDef d;
        d.kind = f[1];
        std::uint32_t pad = 0;
        int expected = 0;
        // Index of the optional column after the expected status, which holds the width the packer
        // should have chosen. It differs by kind, because "ranges" has two more parameters than
        // the other two.
        std::size_t next = 0;
        if (d.kind == "ranges") {
            d.clearChars = textOf(f[2]);
            d.protectedChars = textOf(f[3]);
            pad = static_cast<std::uint32_t>(std::stoul(f[4]));
            d.width = static_cast<std::uint32_t>(std::stoul(f[5]));
            expected = std::stoi(f[6]);
            next = 7;
        } else if (d.kind == "sets") {
            d.clearChars = textOf(f[2]);
            d.protectedChars = textOf(f[3]);
            expected = std::stoi(f[4]);
            next = 5;
        } else {
            d.track = static_cast<std::uint32_t>(std::stoul(f[2]));
            d.protectedChars = textOf(f[3]);
            expected = std::stoi(f[4]);
            next = 5;
        }
        Rig rig;
        ASSERT_EQ(rig.status, 0);
        ASSERT_EQ(rig.install(d, pad), expected);
        // This rig was created without a packer, so a refused install must leave both pointers
        // null and not a half-filled packer.
        if (expected != 0) {
            EXPECT_EQ(rig.tc.lastStatuses().front(), static_cast<ZkU32>(expected));
            EXPECT_EQ(rig.fpe->packerCtx, nullptr);
            EXPECT_EQ(rig.fpe->mpCtx, nullptr);
            continue;
        }
        // The three kinds are read through the same record type; the "sets" kind differs in its
        // functions, its 0x01 digit and a width of 0.
        auto *packer = static_cast<CorxSpecRangesPackerCtx *>(rig.fpe->packerCtx);
        ASSERT_NE(packer, nullptr);
        EXPECT_EQ(rig.fpe->mpCtx, rig.mp.get());
        EXPECT_EQ(rig.fpe->packedUnit, 1u);
        EXPECT_EQ(rig.fpe->rangeList.rangeKind, static_cast<ZkU32>(ZK_FPE_RANGE_KIND_ALPHABET));
        if (d.kind == "sets") {
            EXPECT_EQ(rig.fpe->PackData, CorxCharSetsPackData);
            EXPECT_EQ(rig.fpe->packerCtxDestroy, CorxPackCharSetsCtxDestroy);
            EXPECT_EQ(packer->clearTable[0].firstChar, 1u) << "the clear alphabet begins with 0x01";
            EXPECT_EQ(packer->width, 0u);
        } else {
            // The "track" kind shares its pack and destroy functions with "ranges". The two differ
            // in where the clear alphabet comes from.
            EXPECT_EQ(rig.fpe->PackData, CorxSpecRangesPackData);
            EXPECT_EQ(rig.fpe->packerCtxDestroy, CorxPackSpecRangesCtxDestroy);
        }
        // Rows without the extra column do not state a width, so nothing is compared for them.
        if (next < f.size()) {
            EXPECT_EQ(packer->width, std::stoul(f[next]));
        }
        if (d.kind == "track") {
            // A track's clear alphabet is one unbroken run, of 64 characters for track 1 and of 16
            // for the other tracks.
            EXPECT_EQ(packer->clearCount, 1u);
            EXPECT_EQ(packer->clearTable[0].radix, d.track == 1 ? 64u : 16u);
        }
    }
}

using PackingFunction = int (*)(ZkAlgorithmObject *, ZkFPEPackingInfo *, ZkU32);

TEST(FpeCharsetInstall, ArgumentChecks) {
    // The public functions come first and their internal counterparts follow in the same order.
    // The specification at the same index in nullPatterns must suit the function, which is why
    // that list repeats itself after three entries.
    const PackingFunction functions[] = {ZkFPEPackingSpecRanges, ZkFPEPackingCharSets, ZkFPEPackingCCTrack,
                                         CorxFPEPackingSpecRanges, CorxFPEPackingCharSets, CorxFPEPackingCCTrack};
    Rig rig;
    // One required specification is null in each record: the clear one for the ranges, the
    // protected one for the sets and the track. Everything else is filled in, so the missing
    // pattern is what gets refused.
    ZkFPESpecRangesPackingInfo ranges{rig.mp.get(), nullptr, "0-9", 0, 0};
    ZkFPECharSetsPackingInfo sets{rig.mp.get(), "0-9", nullptr};
    ZkFPECCTrackPackingInfo track{rig.mp.get(), 2, nullptr};
    void *nullPatterns[] = {&ranges, &sets, &track, &ranges, &sets, &track};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("function " + std::to_string(i));
        ZkFPEPackingInfo info{nullPatterns[i], rig.fpe};
        // Uses any selector other than the packing-scheme one; the function must refuse it even
        // though the other arguments are present.
        EXPECT_EQ(functions[i](rig.toy.get(), &info, ZK_SEL_PACKING_SCHEME + 1), ZK_ERROR_INVALID_TYPE);
        EXPECT_EQ(functions[i](rig.toy.get(), nullptr, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(functions[i](nullptr, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
        // The pointer to the cipher's FPE context is missing, which counts as a null argument. A
        // missing specification record, tested next, counts as invalid associated info instead.
        ZkFPEPackingInfo noCtx{nullPatterns[i], nullptr};
        EXPECT_EQ(functions[i](rig.toy.get(), &noCtx, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
        ZkFPEPackingInfo noInfo{nullptr, rig.fpe};
        EXPECT_EQ(functions[i](rig.toy.get(), &noInfo, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        // a NULL specification
        EXPECT_EQ(functions[i](rig.toy.get(), &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(rig.tc.lastStatuses().front(), static_cast<ZkU32>(ZK_ERROR_INVALID_ASSOCIATED_INFO));
        // None of the six refused calls may have attached a packer, or the next function in the
        // loop would start from a different state.
        EXPECT_EQ(rig.fpe->packerCtx, nullptr);
    }
    // The multiple-precision context must be one.
    ZkFPECharSetsPackingInfo wrongMp{reinterpret_cast<ZkMpIntCtx *>(rig.toy.get()), "a-z", "0-9"};
    // The pointer leads to a real object of the wrong kind, a cipher, so the refusal must come
    // from checking what the object is and not from a null test.
    ZkFPEPackingInfo info{&wrongMp, rig.fpe};
    EXPECT_EQ(ZkFPEPackingCharSets(rig.toy.get(), &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // NULL: the library context's default, which the test context has not.
    ZkFPECharSetsPackingInfo noMp{nullptr, "a-z", "0-9"};
    ZkFPEPackingInfo defaultInfo{&noMp, rig.fpe};
    EXPECT_EQ(ZkFPEPackingCharSets(rig.toy.get(), &defaultInfo, ZK_SEL_PACKING_SCHEME),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// A later install releases the earlier packer's reference and context; a
// failed install leaves the packer that was there.
TEST(FpeCharsetInstall, ReinstallsReleaseAndFailuresKeep) {
    auto &memory = qbr::test::countingMemory();
    // The counter is shared between tests, so it is cleared before the rig makes its first
    // allocation.
    memory.reset();
    {
        // The rig lives in an inner block so that it is fully destroyed before the final count of
        // live blocks is read.
        Rig rig(qbr::test::countingMemoryImpl, ZkFPEPackingASCII);
        ASSERT_EQ(rig.status, 0);
        // Moves between the kinds in several directions and returns to packers used before, so
        // that each install has an earlier packer of a known kind to release.
        const char *order[] = {"lower_digits", "dec_hex", "track2_36", "lower_digits", "hex_dec_w6", "dec_hex"};
        for (const char *name : order) {
            SCOPED_TRACE(name);
            ASSERT_EQ(rig.install(packerNamed(name)), 0);
        }
        const long liveBefore = memory.live;
        // A copy, because packerNamed returns a reference into the shared table. The descending
        // range "9-0" is what makes the install fail.
        PackerDef bad = packerNamed("lower_digits");
        bad.protectedChars = "9-0";
        EXPECT_EQ(rig.install(bad), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(memory.live, liveBefore) << "a failed install leaves nothing behind";
        EXPECT_EQ(rig.fpe->PackData, CorxSpecRangesPackData) << "and keeps the packer it had";
        // Proves that the kept packer still works, not just that its pointer is unchanged. The
        // last successful install was dec_hex and the shift is 0, so decimal 99 = 6 * 16 + 3 is
        // written as "63".
        const RunResult r = modelRun(rig.tc.ctx(), rig.fpe, true, "99", 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "63");
        // back to a packer that releases everything
        ZkFPEPackingSchemeInfo ascii{ZkFPEPackingASCII, rig.mp.get()};
        ASSERT_EQ(ZkSetAlgorithmParam(rig.toy.get(), ZkAlgorithmParamFPEPackingScheme, &ascii), 0);
        EXPECT_EQ(rig.fpe->packerCtx, nullptr);
        // Installs once more where no packer record is present, and leaves it in place so that
        // destroying the rig has something to release.
        ASSERT_EQ(rig.install(packerNamed("track1_94")), 0);
    }
    EXPECT_EQ(memory.live, 0) << "a reference or table of some install leaked";
}

// ---------------------------------------------------------------------------
// Known answers.

TEST(FpeCharsetPackers, PackKnownAnswersAndTheBufferProtocol) {
    for (const auto &line : casesOf("fpe/charset_cases.txt", "pack")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/charset_cases.txt", line));
        Rig rig;
        ASSERT_EQ(rig.install(packerNamed(f[1])), 0);
        const std::uint32_t direction = directionOf(f[2]);
        const std::string text = textOf(f[3]);
        const int expected = std::stoi(f[4]);
        // First with a buffer of one byte.
        unsigned char value[256], domain[256];
        std::fill(std::begin(value), std::end(value), 0xA5);
        std::fill(std::begin(domain), std::end(domain), 0xA5);
        // 77 is a dummy that shows whether PackData really sets the symbol count.
        ZkU32 outSymbols = 77, valueLength = 0, domainLength = 0, bits = 0;
        // The arrays hold 256 bytes but a capacity of 1 is declared. A packer that ignores the
        // declared size therefore changes the 0xA5 pattern and does not overrun the stack.
        int status = rig.fpe->PackData(rig.tc.ctx(), rig.fpe, direction, kFPETextAsIs, &outSymbols, bytesOf(text),
                                       static_cast<ZkU32>(text.size()), value, 1, &valueLength, domain,
                                       &domainLength, &bits);
        // Wrong input must already be reported on this one-byte call, so a caller never enlarges
        // its buffer for text that cannot be packed.
        if (expected != 0) {
            EXPECT_EQ(status, expected);
            EXPECT_EQ(rig.tc.lastStatuses().front(), static_cast<ZkU32>(expected));
            continue;
        }
        const std::string wantDomain = f[6];
        // BN_dec2bn allocates the number itself when it is given a null pointer, and returns 0 on
        // failure. Ownership passes to wantD right after the check.
        BIGNUM *parsed = nullptr;
        ASSERT_GT(BN_dec2bn(&parsed, wantDomain.c_str()), 0);
        const Bn wantD(parsed);
        // The domain is the largest value, so its length is enough for any value. A domain of 99
        // needs one byte and the first call succeeds; 9999 needs two and the first call must be
        // refused.
        const auto needed = static_cast<std::uint32_t>(std::max(1, BN_num_bytes(wantD.get())));
        if (needed > 1) {
            ASSERT_EQ(status, ZK_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(valueLength, needed);
            EXPECT_EQ(domainLength, needed);
            EXPECT_EQ(value[0], 0xA5);
            EXPECT_EQ(domain[0], 0xA5);
            // The second call offers exactly the size asked for, so a packer that wants more than
            // it announced fails here.
            status = rig.fpe->PackData(rig.tc.ctx(), rig.fpe, direction, kFPETextAsIs, &outSymbols, bytesOf(text),
                                       static_cast<ZkU32>(text.size()), value, needed, &valueLength, domain,
                                       &domainLength, &bits);
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(decimal(value, valueLength), f[5]);
        EXPECT_EQ(decimal(domain, domainLength), wantDomain);
        EXPECT_EQ(bits, std::stoul(f[7]));
        EXPECT_EQ(outSymbols, std::stoul(f[8]));
        EXPECT_EQ(rig.fpe->rangeList.ranges, nullptr) << "the context's own list is restored";
    }
}

TEST(FpeCharsetPackers, RunKnownAnswers) {
    for (const auto &line : casesOf("fpe/charset_cases.txt", "run")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/charset_cases.txt", line));
        Rig rig;
        ASSERT_EQ(rig.install(packerNamed(f[1])), 0);
        // With shift 0 the value passes through unchanged, so the expected text is the input
        // written in the other alphabet.
        const RunResult r = modelRun(rig.tc.ctx(), rig.fpe, f[2] == "enc", textOf(f[3]), 0);
        const int expected = std::stoi(f[4]);
        ASSERT_EQ(r.status, expected);
        if (expected != 0) {
            EXPECT_EQ(rig.tc.lastStatuses().front(), static_cast<ZkU32>(expected));
            continue;
        }
        EXPECT_EQ(r.text, textOf(f[5]));
    }
}

// ---------------------------------------------------------------------------
// Round trips against the model.

TEST(FpeCharsetPackers, RandomRoundTripsMatchTheModel) {
    // A fixed seed, and plain remainders in place of the library's distributions, give the same
    // texts on every platform, because the standard fixes the output of mt19937 but not that of
    // the distributions.
    std::mt19937 random(20261214);
    for (const auto &[name, d] : packers()) {
        SCOPED_TRACE(name);
        Rig rig;
        ASSERT_EQ(rig.install(d), 0);
        const bool sets = d.kind == "sets";
        // The character-set packer has one more digit, 0x01, which the alphabet in the data file
        // leaves out.
        const auto clearRadix = static_cast<std::uint32_t>(d.clearAlphabet.size() + (sets ? 1 : 0));
        const auto protectedRadix = static_cast<std::uint32_t>(d.protectedAlphabet.size());
        // A text longer than the fixed width would not fit. Without a width, 30 is long enough for
        // values of many bytes.
        const std::uint32_t maxLength = d.width != 0 ? d.width : 30;
        for (int round = 0; round < 60; ++round) {
            const std::uint32_t n = 1 + random() % maxLength;
            std::string text;
            for (std::uint32_t i = 0; i < n; ++i)
                text += d.clearAlphabet[random() % d.clearAlphabet.size()];
            const std::uint32_t shift = random();
            SCOPED_TRACE("text " + text + " shift " + std::to_string(shift));

            const std::uint32_t packedLength = d.width != 0 ? d.width : n;
            // The padding uses the zero digit, so it leaves the value unchanged, but the domain
            // depends on the full packed length. The character sets have no width and get no
            // padding.
            const std::string padded = std::string(packedLength - n, d.clearAlphabet[0]) + text;
            const Bn want = modelValue(padded, d.clearAlphabet, sets ? 1 : 0);
            const Bn clearDomain = modelDomain(clearRadix, packedLength);
            // The character sets need enough protected digits for the largest clear value. With
            // clear radix 27, two characters reach 728, which takes three decimal digits. The
            // other packers keep the packed length.
            const std::uint32_t m = sets ? modelDigits(clearDomain.get(), protectedRadix) : packedLength;

            const RunResult enc = modelRun(rig.tc.ctx(), rig.fpe, true, text, shift);
            // Holds for a fixed width, where both sides have the same number of digits. Six
            // hexadecimal digits reach 16777215, but six decimal digits stop at 999999. Whether a
            // text hits this depends on the shift, so the round is skipped once the packed value
            // has been checked.
            if (enc.status == ZK_ERROR_INVALID_INPUT_LENGTH && protectedRadix < clearRadix) {
                // A protected alphabet smaller than the clear one cannot
                // write every value: the cipher's result did not fit.
                EXPECT_EQ(enc.value, decimal(want.get()));
                continue;
            }
            ASSERT_EQ(enc.status, 0);
            EXPECT_EQ(enc.value, decimal(want.get()));
            // The ranges and track packers report their width, which is 0 when there is none.
            EXPECT_EQ(enc.outputSymbols, sets ? m : d.width);
            // The character-set packer takes its domain from the protected side, so that a shifted
            // value can be any protected text of m digits. Continuing the example, this is 999 and
            // not 728.
            const std::string wantDomain =
                sets ? decimal(modelDomain(protectedRadix, m).get()) : decimal(clearDomain.get());
            EXPECT_EQ(enc.domain, wantDomain);
            for (char c : enc.text)
                EXPECT_NE(d.protectedAlphabet.find(c), std::string::npos) << "protected character " << int(c);
            if (d.width == 0) {
                EXPECT_EQ(enc.text.size(), m);
            } else {
                EXPECT_LE(enc.text.size(), d.width);
                // A fixed width drops leading zero digits on output, so the value zero comes out
                // as an empty text.
                EXPECT_TRUE(enc.text.empty() || enc.text[0] != d.protectedAlphabet[0]);
            }

            // Decryption starts from the text as written, without the dropped zeros, so the packer
            // itself must restore them from its width.
            const RunResult dec = modelRun(rig.tc.ctx(), rig.fpe, false, enc.text, shift);
            ASSERT_EQ(dec.status, 0);
            EXPECT_EQ(dec.domain, sets ? wantDomain : decimal(clearDomain.get()))
                << "decryption works in the domain encryption used";
            // Without a width the text returns in full, leading zero digits included. With one,
            // those digits are lost like padding.
            EXPECT_EQ(dec.text, d.width != 0 ? stripLeading(text, d.clearAlphabet[0]) : text);
        }
        EXPECT_EQ(rig.fpe->rangeList.ranges, nullptr);
        EXPECT_EQ(rig.fpe->rangeList.inputRangeCount, 0u);
    }
}

// Through the real drivers (ZkEncryptFinal / ZkDecryptFinal) of the toy
// cipher, which hands UnpackData the input's length: the packers whose
// protected text is as long as the clear text.
TEST(FpeCharsetPackers, RoundTripsThroughTheCipherDrivers) {
    std::mt19937 random(7811);
    const char *names[] = {"dec_hex", "lower_upper_ranges", "hyphen_ranges", "lower_upper", "track1_64", "track2_hex",
                           "track3_lower"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const PackerDef &d = packerNamed(name);
        // A first buffer of one byte makes the cipher run into the too-small answer whenever the
        // domain needs more than one byte. The count of such answers is checked below.
        Rig rig(ZkMemoryImplDefault, ZkFPEPackingASCII, 1);
        ASSERT_EQ(rig.install(d), 0);
        ZkKeyObject *made = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(rig.tc.ctx(), ZkKeyImplDefault, nullptr, &made), 0);
        // Declared after the rig, so the key is released before the library context it was made
        // in.
        qbr::toy::KeyPtr key(made);
        for (int round = 0; round < 40; ++round) {
            const std::uint32_t n = 1 + random() % 24;
            std::string text;
            for (std::uint32_t i = 0; i < n; ++i)
                text += d.clearAlphabet[random() % d.clearAlphabet.size()];
            const std::uint32_t shift = random();
            SCOPED_TRACE("text " + text);
            qbr::toy::toyFPESetShift(rig.toy.get(), shift);
            // Both buffers are exactly as long as the text, which works because these packers do
            // not change the length.
            Bytes out(n), back(n);
            ZkU32 length = 0;
            // The cipher is initialised again in each round, once the new shift is set, and again
            // before decrypting.
            ASSERT_EQ(ZkEncryptInit(rig.toy.get(), key.get()), 0);
            ASSERT_EQ(ZkEncryptFinal(rig.toy.get(), nullptr, bytesOf(text), n, out.data(), n, &length), 0);
            ASSERT_EQ(length, n);
            const qbr::toy::ToyFPEStats *stats = qbr::toy::toyFPEStats(rig.toy.get());
            EXPECT_EQ(stats->tooSmall, stats->domainLength > 1 ? 1 : 0) << "the 22-then-larger protocol";
            for (unsigned char c : out)
                EXPECT_NE(d.protectedAlphabet.find(static_cast<char>(c)), std::string::npos);
            ASSERT_EQ(ZkDecryptInit(rig.toy.get(), key.get()), 0);
            ASSERT_EQ(ZkDecryptFinal(rig.toy.get(), nullptr, out.data(), n, back.data(), n, &length), 0);
            EXPECT_EQ(std::string(back.begin(), back.begin() + length), text);
        }
    }
}

// ---------------------------------------------------------------------------
// Error paths.

TEST(FpeCharsetPackers, KeyNumberModeMeetsTheGroupCheck) {
    for (const char *name : {"dec_hex", "lower_digits", "track2_hex"}) {
        SCOPED_TRACE(name);
        Rig rig;
        ASSERT_EQ(rig.install(packerNamed(name)), 0);
        // A non-zero key number alone must be enough to make packing fail, without a flag in the
        // range list.
        rig.fpe->keyNumber = 5;
        RunResult r = modelRun(rig.tc.ctx(), rig.fpe, true, "11", 0);
        EXPECT_EQ(r.status, ZK_ERROR_GENERAL);
        // Reset so that the second attempt fails because of the list's flag and not because of the
        // key number left over.
        rig.fpe->keyNumber = 0;
        // flag 0x100 on the context's own list embeds key number 0
        ZkFPERange digits[] = {{48, 57, 0, 9, 48, 48, 10}};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, ZK_FPE_RANGE_FLAG_EMBED_KEYNUM, digits};
        ASSERT_EQ(ZkSetAlgorithmParam(rig.toy.get(), ZkAlgorithmParamFPERangeList, &list), 0);
        r = modelRun(rig.tc.ctx(), rig.fpe, true, "11", 0);
        EXPECT_EQ(r.status, ZK_ERROR_GENERAL);
    }
}

// The context's own range list (with groups B and C) is neither read
// through our tables nor lost: every call restores it.
TEST(FpeCharsetPackers, TheContextsOwnRangeListIsRestored) {
    Rig rig(ZkMemoryImplDefault, ZkFPEPackingASCII);
    ZkFPERange runs[] = {{48, 57, 0, 9, 48, 48, 10}, {65, 90, 0, 25, 65, 65, 26}, {97, 122, 0, 25, 97, 97, 26}};
    // One run in each of the three groups, so the list needs all three entries of runs: digits,
    // capitals and small letters.
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 1, 1, 0x11, runs};
    ASSERT_EQ(ZkSetAlgorithmParam(rig.toy.get(), ZkAlgorithmParamFPERangeList, &list), 0);
    ASSERT_EQ(rig.install(packerNamed("lower_digits")), 0);
    // A copy of the structure, taken after the install, because the packer puts its own tables in
    // this place during a call.
    const ZkFPERangeList before = rig.fpe->rangeList;
    ASSERT_NE(before.ranges, nullptr);
    RunResult r = modelRun(rig.tc.ctx(), rig.fpe, true, "abc", 3);
    EXPECT_EQ(r.status, 0);
    r = modelRun(rig.tc.ctx(), rig.fpe, false, r.text, 3);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "abc");
    // The restore must also happen when the call leaves early. The capital B is outside the clear
    // alphabet, so packing stops at the second character.
    r = modelRun(rig.tc.ctx(), rig.fpe, true, "aB", 0); // fails inside the ranges packer
    EXPECT_EQ(r.status, ZK_ERROR_INVALID_INPUT);
    const ZkFPERangeList after = rig.fpe->rangeList;
    EXPECT_EQ(after.ranges, before.ranges);
    EXPECT_EQ(after.inputRangeCount, before.inputRangeCount);
    EXPECT_EQ(after.finalRangeCount, before.finalRangeCount);
    EXPECT_EQ(after.otherRangeCount, before.otherRangeCount);
    EXPECT_EQ(after.rangeFlags, before.rangeFlags);
    EXPECT_EQ(after.rangeKind, static_cast<ZkU32>(ZK_FPE_RANGE_KIND_ALPHABET));
    // Looks at the third run itself: the pointer could be unchanged while the entries behind it
    // had been overwritten.
    EXPECT_EQ(after.ranges[2].firstChar, 97u);
}

TEST(FpeCharsetPackers, UnpackDataNeverWritesPastTheCallersSymbols) {
    {
        Rig rig;
        ASSERT_EQ(rig.install(packerNamed("lower_digits")), 0);
        // The first byte is a small value and the rest are zero. The call must be refused because
        // of the order of calls, not because the value is unusable.
        unsigned char value[8] = {29}, out[8];
        std::fill(std::begin(out), std::end(out), kGuard);
        ZkU32 length = 0;
        // No PackData has chosen the protected length yet.
        EXPECT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, value, 1, 3, out,
                                      &length),
                  ZK_ERROR_INVALID_CALL_ORDER);
        ZkU32 outSymbols = 0, valueLength = 0, domainLength = 0, bits = 0;
        unsigned char domain[8];
        ASSERT_EQ(rig.fpe->PackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols,
                                    bytesOf("ab"), 2, value, sizeof value, &valueLength, domain, &domainLength,
                                    &bits),
                  0);
        // Two characters become three symbols here, so a caller that sizes its output from the
        // input would offer too little room. The next call does just that with 2 symbols.
        ASSERT_EQ(outSymbols, 3u);
        EXPECT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, value, valueLength,
                                      2, out, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        // On refusal the length reports the room needed, so the caller can try again, and the
        // guard bytes show that nothing was written first.
        EXPECT_EQ(length, 3u);
        EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](unsigned char b) { return b == kGuard; }));
    }
    {
        Rig rig;
        ASSERT_EQ(rig.install(packerNamed("dec_dec_w5")), 0);
        unsigned char value[8], domain[8], out[8];
        std::fill(std::begin(out), std::end(out), kGuard);
        ZkU32 outSymbols = 0, valueLength = 0, domainLength = 0, bits = 0, length = 0;
        ASSERT_EQ(rig.fpe->PackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols,
                                    bytesOf("42"), 2, value, sizeof value, &valueLength, domain, &domainLength,
                                    &bits),
                  0);
        ASSERT_EQ(outSymbols, 5u);
        EXPECT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, value, valueLength,
                                      2, out, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        // The need is reported as the full width, although the value 42 has just two significant
        // digits.
        EXPECT_EQ(length, 5u);
        EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](unsigned char b) { return b == kGuard; }));
    }
}

TEST(FpeCharsetPackers, CallsWithoutThePackerOrArguments) {
    Rig rig;
    ASSERT_EQ(rig.install(packerNamed("dec_hex")), 0);
    unsigned char value[8], domain[8], out[8];
    ZkU32 outSymbols = 0, valueLength = 0, domainLength = 0, bits = 0, length = 0;
    // The functions are called directly and not through the pointers in the context, which makes
    // it possible to pair them with a context whose installed packer is a different one.
    const CorxFPEPackData packs[] = {CorxSpecRangesPackData, CorxCharSetsPackData};
    const CorxFPEUnpackData unpacks[] = {CorxSpecRangesUnpackData, CorxCharSetsUnpackData};
    for (auto pack : packs) {
        EXPECT_EQ(pack(nullptr, rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols, bytesOf("1"), 1, value, 8,
                       &valueLength, domain, &domainLength, &bits),
                  ZK_ERROR_NULL_ARG);
        EXPECT_EQ(pack(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, nullptr, bytesOf("1"), 1, value, 8,
                       &valueLength, domain, &domainLength, &bits),
                  ZK_ERROR_NULL_ARG);
    }
    for (auto unpack : unpacks)
        EXPECT_EQ(unpack(rig.tc.ctx(), nullptr, kFPEDirectionEncrypt, kFPETextAsIs, value, 1, 1, out, &length),
                  ZK_ERROR_NULL_ARG);
    // A context without these packers' record.
    Rig bare(ZkMemoryImplDefault, ZkFPEPackingASCII);
    EXPECT_EQ(CorxCharSetsPackData(bare.tc.ctx(), bare.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols,
                                   bytesOf("1"), 1, value, 8, &valueLength, domain, &domainLength, &bits),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(CorxSpecRangesUnpackData(bare.tc.ctx(), bare.fpe, kFPEDirectionEncrypt, kFPETextAsIs, value, 1, 1,
                                       out, &length),
              ZK_ERROR_INVALID_CALL_ORDER);
}

// ---------------------------------------------------------------------------
// Memory: every block comes back, also when an allocation fails.

TEST(FpeCharsetMemory, AllocationFailuresLeaveNothingBehind) {
    auto &memory = qbr::test::countingMemory();
    for (const char *name : {"lower_digits", "track2_36", "hex_dec_w6"}) {
        SCOPED_TRACE(name);
        bool completed = false;
        // Fails the first allocation, then the second, and so on, until a run gets through
        // untouched. In this way each allocation of the install, the packing and the unpacking
        // fails once.
        for (int n = 1; n < 400 && !completed; ++n) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            memory.reset();
            int status = 0;
            {
                Rig rig(qbr::test::countingMemoryImpl, ZkFPEPackingASCII);
                // Counted from after the rig is built, so creating the contexts and the cipher
                // succeeds, and n = 1 is the first allocation of the install.
                memory.failAt = memory.mallocCalls + n;
                status = rig.status;
                if (status == 0)
                    status = rig.install(packerNamed(name));
                // Each text must consist of characters from the packer's clear alphabet, or the
                // run would end with an input error and never complete.
                const std::string text = std::string(name) == "lower_digits" ? "secret" : "123";
                RunResult enc, dec;
                if (status == 0) {
                    enc = modelRun(rig.tc.ctx(), rig.fpe, true, text, 12345);
                    status = enc.status;
                }
                if (status == 0) {
                    dec = modelRun(rig.tc.ctx(), rig.fpe, false, enc.text, 12345);
                    status = dec.status;
                }
                // Turns the failures off before the rig is torn down.
                memory.failAt = -1;
                if (status == 0) {
                    completed = true;
                    EXPECT_EQ(dec.text, text);
                } else {
                    // A failed allocation must be passed on as a memory error and not be turned
                    // into another status on its way up.
                    EXPECT_EQ(status, ZK_ERROR_MEMORY);
                }
            }
            // Checked outside the block, after the rig is gone, so it covers both the clean-up on
            // the error path and the destructor.
            EXPECT_EQ(memory.live, 0);
        }
        // Fails if 399 attempts were not enough, since otherwise the loop could end without one
        // complete run.
        EXPECT_TRUE(completed);
    }
}

// ---------------------------------------------------------------------------
// Threads: separate cipher objects in parallel, sharing the library context
// and one multiple-precision context.

TEST(FpeCharsetThreads, SeparateObjectsInParallel) {
    TestContext tc;
    ZkMpIntCtx *made = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
    MpPtr mp(made);
    const char *names[] = {"lower_digits", "track2_36", "hex_dec_w6", "track1_94"};
    // One slot for each thread, and the vector never changes size, so no lock is needed. The main
    // thread reads the slots after joining.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The loop variable t is captured by value, because it changes while the threads
            // start. The other captures are references to objects that outlive the threads, as
            // these are joined below.
            const PackerDef &d = packers().at(names[t]);
            std::mt19937 random(static_cast<unsigned>(t + 1));
            for (int round = 0; round < 10; ++round) {
                // A new cipher is created and released in each round, so that creation, install
                // and release also overlap between threads.
                qbr::toy::ToyFPECipherInfo info;
                info.packing = ZkFPEPackingASCII;
                info.packingInfo = mp.get();
                ZkAlgorithmObject *object = nullptr;
                if (ZkCreateAlgorithmObject(tc.ctx(), qbr::toy::toyFPECipherImpl, &info, &object) != 0) {
                    ++failures[t];
                    continue;
                }
                AlgorithmPtr toy(object);
                if (installDef(toy.get(), mp.get(), d) != 0) {
                    ++failures[t];
                    continue;
                }
                CorxFPECtx *fpe = qbr::fpeCtxOf(toy.get());
                for (int value = 0; value < 10; ++value) {
                    // The first character is taken from index 1 upwards. A leading zero digit
                    // would be dropped by a fixed-width packer, and the text would not come back
                    // equal.
                    std::string text(1, d.clearAlphabet[1 + random() % (d.clearAlphabet.size() - 1)]);
                    // Together with the first character the length is at most the width: for width
                    // 6, extra is 0 to 5 and the text has 1 to 6 characters.
                    const std::uint32_t extra = random() % (d.width != 0 ? d.width : 12);
                    for (std::uint32_t i = 0; i < extra; ++i)
                        text += d.clearAlphabet[random() % d.clearAlphabet.size()];
                    const RunResult enc = modelRun(tc.ctx(), fpe, true, text, 99);
                    // As in the round-trip test, a smaller protected alphabet cannot write every
                    // shifted value, so this result is not counted as a failure.
                    if (enc.status == ZK_ERROR_INVALID_INPUT_LENGTH && d.protectedAlphabet.size() < d.clearAlphabet.size())
                        continue;
                    const RunResult dec = modelRun(tc.ctx(), fpe, false, enc.text, 99);
                    if (enc.status != 0 || dec.status != 0 || dec.text != text)
                        ++failures[t];
                }
            }
        });
    // All threads must end before mp and tc go out of scope, and destroying a thread that was not
    // joined would terminate the program.
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << names[t];
}

} // namespace
} // namespace fpe_charset_packers_test
