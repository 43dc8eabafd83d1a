// fpe_object_fuzz.cpp - the FPE object on outside text under outside
// format settings.
//
// Input: control octets (the format, the cipher, the tweak), the format's
// settings (bounds of the numbers formats, alphabets in range notation,
// mode and lengths), then the clear text.  Each setting is a length octet
// and that many octets.
//
// For a format the object accepts, under each cipher the format accepts:
//  - ZkFPEncrypt follows the output-buffer rule and answers a known status;
//  - a protected text keeps the format, as judged by the independent
//    checker of tests/support/fpe_format_checker.h (written from the
//    formats' descriptions, not from the library's code);
//  - protecting again gives the same text, and ZkFPDecrypt on a second
//    object gives back the clear text (the numbers formats give back its
//    value, written in its style).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_fpe.h"
#include "support/fpe_format_checker.h"

namespace fpe_object_fuzz {

namespace {

using namespace qbr::fuzz;
using qbr::test::checkFpeFormat;
using qbr::test::FpeFormatDesc;
using qbr::test::FpeFormatKind;
using Bytes = std::vector<std::uint8_t>;

// The objects of one format and cipher.
struct Objects {
    ZkFPEObject *enc = nullptr;
    ZkFPEObject *dec = nullptr;
    ~Objects() {
        ZkDestroyFPEObject(&enc);
        ZkDestroyFPEObject(&dec);
    }
};

struct Keys {
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *aes = nullptr;
    ZkKeyObject *tripleDes = nullptr;
};

ZkKeyObject *makeKey(ZkLibCtx *ctx, ZkKeyParam param, std::uint32_t length) {
    Bytes bytes(length);
    for (std::uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x2B + 0x3D * i);
    ZkKeyObject *key = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) == 0);
    ZkItem item{bytes.data(), length};
    FUZZ_CHECK(ZkSetKeyParam(key, param, &item) == 0);
    return key;
}

const Keys &keys() {
    static const Keys made = [] {
        Keys k;
        ZkLibCtx *ctx = context();
        FUZZ_CHECK(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &k.mp) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, k.mp) == 0);
        k.aes = makeKey(ctx, ZkKeyParamAES, 16);
        k.tripleDes = makeKey(ctx, ZkKeyParamTripleDES, 24);
        return k;
    }();
    return made;
}

const ZkU32 kAlgorithms[] = {ZK_FPE_ALG_FFX,  ZK_FPE_ALG_FFX_NUMBERS, ZK_FPE_ALG_LRFC,      ZK_FPE_ALG_BRCW,
                             ZK_FPE_ALG_PREFIX, ZK_FPE_ALG_FPE_LONG,  ZK_FPE_ALG_FPE_CHOOSE, ZK_FPE_ALG_FFX};

std::string setting(Input &input, std::size_t most) {
    const std::size_t length = input.byte() % (most + 1);
    std::string s;
    for (std::size_t i = 0; i < length; ++i)
        s.push_back(static_cast<char>(input.byte()));
    return s;
}

// A setting the library reads as a C string: up to its first NUL.
std::string text(Input &input, std::size_t most) {
    std::string s = setting(input, most);
    return s.substr(0, s.find('\0'));
}

// The format an input describes, and the object made of it (NULL when the
// object refuses the settings).
int create(ZkLibCtx *ctx, const FpeFormatDesc &format, ZkFPEObject **object) {
    const Keys &k = keys();
    switch (format.kind) {
    case FpeFormatKind::LettersNumbers:
        return ZkCreateFPEObject(ctx, ZkFPEImplLettersNumbers, nullptr, object);
    case FpeFormatKind::Numbers:
    case FpeFormatKind::SimpleNumbers: {
        ZkFPENumbersInfo info{format.minimum.c_str(), format.maximum.c_str(), k.mp};
        return ZkCreateFPEObject(ctx,
                                 format.kind == FpeFormatKind::Numbers ? ZkFPEImplNumbers : ZkFPEImplSimpleNumbers,
                                 &info, object);
    }
    case FpeFormatKind::SpecifiedCharacters: {
        ZkFPESpecifiedCharactersInfo info{format.alphabet.c_str(), nullptr,       format.mode,
                                          format.minLength,        format.maxLength, k.mp};
        return ZkCreateFPEObject(ctx, ZkFPEImplSpecifiedCharacters, &info, object);
    }
    case FpeFormatKind::SpecifiedInputOutput: {
        ZkFPESpecifiedInputOutputInfo info{format.alphabet.c_str(), nullptr, format.outputAlphabet.c_str(),
                                           format.mode,             0,       0,
                                           k.mp};
        return ZkCreateFPEObject(ctx, ZkFPEImplSpecifiedInputOutput, &info, object);
    }
    }
    return ZK_ERROR_GENERAL;
}

FpeFormatDesc describe(Input &input, std::uint8_t kind) {
    switch (kind % 6) {
    case 0:
        return FpeFormatDesc::lettersNumbers();
    case 1: {
        std::string low = text(input, 16);
        return FpeFormatDesc::numbers(low, text(input, 16));
    }
    case 2: {
        std::string low = text(input, 16);
        return FpeFormatDesc::simpleNumbers(low, text(input, 16));
    }
    case 3:
        return FpeFormatDesc::specifiedCharacters(text(input, 48), 1);
    case 4: {
        std::string alphabet = text(input, 48);
        const std::uint32_t low = input.byte() % 40;
        const std::uint32_t high = low + input.byte() % 40;
        return FpeFormatDesc::specifiedCharacters(alphabet, 2, low, low == 0 ? 0 : high);
    }
    default: {
        std::string in = text(input, 48);
        return FpeFormatDesc::specifiedInputOutput(in, text(input, 64), 1 + (kind >> 7));
    }
    }
}

// An encrypting and a decrypting object of a format under one cipher, made
// once and kept for later inputs of the same settings: building a cipher
// costs far more than one value, and an object must stay ready for the
// next value whatever the last one did.  Refused settings answer their
// status (checked) and keep nothing.
int prepare(ZkLibCtx *ctx, const FpeFormatDesc &format, ZkU32 algorithm, Objects **out) {
    static std::map<std::string, std::unique_ptr<Objects>> cache;
    const std::string key = std::to_string(static_cast<int>(format.kind)) + '\0' + format.minimum + '\0' +
                            format.maximum + '\0' + format.alphabet + '\0' + format.outputAlphabet + '\0' +
                            std::to_string(format.mode) + '/' + std::to_string(format.minLength) + '/' +
                            std::to_string(format.maxLength) + '/' + std::to_string(algorithm);
    if (auto found = cache.find(key); found != cache.end()) {
        *out = found->second.get();
        return 0;
    }
    auto made = std::make_unique<Objects>();
    const int created = create(ctx, format, &made->enc);
    if (created != 0) {
        FUZZ_CHECK(made->enc == nullptr);
        FUZZ_CHECK_STATUS(created, {ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT,
                                    ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_UNIMPLEMENTED});
        return created;
    }
    FUZZ_CHECK(create(ctx, format, &made->dec) == 0);
    const Keys &k = keys();
    ZkKeyObject *cipherKey = algorithm == ZK_FPE_ALG_BRCW ? k.tripleDes : k.aes;
    const int initialised = ZkFPEncryptInitKey(made->enc, algorithm, cipherKey, 0, nullptr, nullptr, nullptr, 0);
    if (initialised != 0) {
        FUZZ_CHECK_STATUS(initialised, {ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_ALGORITHM,
                                        ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ASSOCIATED_INFO});
        return initialised;
    }
    FUZZ_CHECK(ZkFPDecryptInitKey(made->dec, algorithm, cipherKey, 0, nullptr, nullptr, nullptr, 0) == 0);
    if (cache.size() >= 64)
        cache.clear();
    *out = made.get();
    cache.emplace(key, std::move(made));
    return 0;
}

using Process = int (*)(ZkFPEObject *, ZkRandomObject *, const unsigned char *, ZkU32, const unsigned char *, ZkU32,
                        unsigned char *, ZkU32, ZkU32 *);

// One call under the output-buffer rule; the numbers formats announce the
// width of their widest text.
int process(Process call, ZkFPEObject *object, const std::string &tweak, const std::string &text, std::string *out) {
    const Exact in(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    const auto *t = reinterpret_cast<const unsigned char *>(tweak.data());
    Bytes written;
    const int status = writeByRule(
        [&](std::uint8_t *output, ZkU32 size, ZkU32 *length) {
            return call(object, nullptr, tweak.empty() ? nullptr : t, static_cast<ZkU32>(tweak.size()), in.data(),
                        in.size(), output, size, length);
        },
        &written, Bound::Most);
    out->assign(written.begin(), written.end());
    return status;
}

// The value a numbers text stands for, as the checker reads clear text.
std::string valueOf(const FpeFormatDesc &format, const std::string &text) {
    namespace d = qbr::test::fpe_format_detail;
    d::Bound low, high;
    std::string why;
    const bool simple = format.kind == FpeFormatKind::SimpleNumbers;
    if (!d::parseBound(format.minimum, !simple, &low, &why) || !d::parseBound(format.maximum, !simple, &high, &why))
        return "bad bounds: " + why;
    d::NumberStyle style;
    if (!d::readClearNumber(text, low.fraction, std::max(low.length, high.length), &style, &why))
        return "not a number: " + why;
    return d::showDecimal(style.value, low.fraction);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 1024)
        return 0;
    ZkLibCtx *ctx = context();
    Input input(data, size);
    const std::uint8_t kind = input.byte();
    const ZkU32 algorithm = kAlgorithms[input.byte() & 7];
    const std::string tweak = setting(input, 15);
    const FpeFormatDesc format = describe(input, kind);
    const std::string clear(reinterpret_cast<const char *>(input.rest()), input.restSize());

    Objects *objects = nullptr;
    if (int status = prepare(ctx, format, algorithm, &objects); status != 0)
        return 0;
    Objects &o = *objects;

    std::string protectedText;
    const int status = process(ZkFPEncrypt, o.enc, tweak, clear, &protectedText);
    // The format's statuses, and the cipher's for a value outside its
    // domain: nothing to protect, too few characters, too many (the prefix
    // cipher takes short values only).
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH,
                               ZK_ERROR_FPE_INPUT_LENGTH_ZERO, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT,
                               ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG});
    if (status != 0)
        return 0;
    const std::string verdict = checkFpeFormat(format, clear, protectedText);
    if (!verdict.empty()) {
        std::fprintf(stderr, "format checker: %s\n", verdict.c_str());
        FUZZ_CHECK(verdict.empty());
    }

    std::string again;
    FUZZ_CHECK(process(ZkFPEncrypt, o.enc, tweak, clear, &again) == 0);
    FUZZ_CHECK(again == protectedText);

    std::string back;
    FUZZ_CHECK(process(ZkFPDecrypt, o.dec, tweak, protectedText, &back) == 0);
    if (format.kind == FpeFormatKind::Numbers || format.kind == FpeFormatKind::SimpleNumbers)
        FUZZ_CHECK(valueOf(format, back) == valueOf(format, clear));
    else
        FUZZ_CHECK(back == clear);
    return 0;
}

} // namespace fpe_object_fuzz
