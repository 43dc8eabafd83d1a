// base64impl.cpp - Base64 encoding and decoding.
//
// The decoder reads text that comes from outside (files, mail, the key
// server, the application), so it walks its input with qbr::ByteReader and
// writes through qbr::ByteBuilder, which refuses to pass the capacity; the
// capacity is checked
// against the size answer before anything is consumed, and a call that fails
// midway takes back what it wrote.
#include "qbr-core/crypto/algorithms/base64/base64.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "qbr-core/crypto/util/byte_reader.h"
#include "quiblumo/zk_status.h"

namespace qbr::base64 {

namespace {

constexpr char kStandardSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kSymbolCount = 64;
constexpr std::size_t kSaturated = std::numeric_limits<std::size_t>::max();

std::size_t newlineLengthOf(std::uint32_t newline) {
    switch (newline) {
    case kNewlineLf:
        return 1;
    case kNewlineCrLf:
        return 2;
    default:
        return 0;
    }
}

// a * b + c, or SIZE_MAX when that does not fit.
std::size_t mulAdd(std::size_t a, std::size_t b, std::size_t c) {
    if (b != 0 && a > (kSaturated - c) / b)
        return kSaturated;
    return a * b + c;
}

std::size_t addSat(std::size_t a, std::size_t b) { return a > kSaturated - b ? kSaturated : a + b; }

// Four characters for each group of three bytes of in[0 .. n); a short last
// group is filled with zero bits and its missing characters written as pad.
void encodeGroups(const Alphabet &alphabet, const unsigned char *in, std::size_t n, char *out) {
    std::size_t i = 0;
    std::size_t o = 0;
    for (; n - i >= 3; i += 3, o += 4) {
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o] = static_cast<char>(alphabet.symbol(group >> 18));
        out[o + 1] = static_cast<char>(alphabet.symbol(group >> 12));
        out[o + 2] = static_cast<char>(alphabet.symbol(group >> 6));
        out[o + 3] = static_cast<char>(alphabet.symbol(group));
    }
    const std::size_t tail = n - i;
    if (tail == 0)
        return;
    std::uint32_t group = std::uint32_t(in[i]) << 16;
    if (tail == 2)
        group |= std::uint32_t(in[i + 1]) << 8;
    out[o] = static_cast<char>(alphabet.symbol(group >> 18));
    out[o + 1] = static_cast<char>(alphabet.symbol(group >> 12));
    out[o + 2] = static_cast<char>(tail == 2 ? alphabet.symbol(group >> 6) : alphabet.pad());
    out[o + 3] = static_cast<char>(alphabet.pad());
}

// Takes back everything a failed call wrote.
void takeBack(unsigned char *out, const ByteBuilder &writer) {
    if (out != nullptr && writer.length() > 0)
        OPENSSL_cleanse(out, writer.length());
}

} // namespace

// Builds alphabets; the one place that writes their fields.
struct AlphabetBuilder {
    static void build(const unsigned char *symbols, unsigned char pad, unsigned char cr, unsigned char lf,
                      Alphabet &out) {
        std::memcpy(out.symbols_, symbols, kSymbolCount);
        out.pad_ = pad;
        out.cr_ = cr;
        out.lf_ = lf;
        std::memset(out.table_, Alphabet::kInvalid, sizeof out.table_);
        out.table_[pad] = Alphabet::kPad;
        out.table_[cr] = Alphabet::kSkip;
        out.table_[lf] = Alphabet::kSkip;
        for (std::size_t value = 0; value < kSymbolCount; ++value)
            out.table_[symbols[value]] = static_cast<std::uint8_t>(value);
    }

    static void standard(Alphabet &alphabet) {
        build(reinterpret_cast<const unsigned char *>(kStandardSymbols), '=', '\r', '\n', alphabet);
        // RFC 4648 section 5: the URL-safe symbols read the same values.
        alphabet.table_[static_cast<unsigned char>('-')] = 62;
        alphabet.table_[static_cast<unsigned char>('_')] = 63;
    }
};

// ---------------------------------------------------------------------------
// One-shot encoding.

std::size_t encodedLength(std::size_t n) { return mulAdd(n / 3 + (n % 3 != 0 ? 1 : 0), 4, 0); }

void encode(const unsigned char *in, std::size_t n, char *out) {
    encodeGroups(Alphabet::standard(), in, n, out);
}

// ---------------------------------------------------------------------------
// Options and sizes.

int checkOptions(const Options &options) {
    if (options.lineLength < kMinLineLength || options.lineLength > kMaxLineLength || options.lineLength % 4 != 0)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    if (options.newline != kNewlineNone && options.newline != kNewlineLf && options.newline != kNewlineCrLf)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    if (options.strict > 1)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    return 0;
}

int outputSize(const Options &options, SizeKind kind, std::size_t n, std::size_t *size) {
    if (size == nullptr)
        return ZK_ERROR_NULL_ARG;
    *size = 0;
    if (int status = checkOptions(options); status != 0)
        return status;
    const std::size_t lineInput = options.lineLength / 4 * 3;
    const std::size_t lineOutput = options.lineLength + newlineLengthOf(options.newline);
    switch (kind) {
    case SizeKind::EncodeUpdate:
        *size = mulAdd(n / lineInput, lineOutput, 0);
        return 0;
    case SizeKind::EncodeFinal: {
        const std::size_t rest = n % lineInput;
        const std::size_t tail = rest == 0 ? 0 : newlineLengthOf(options.newline) + encodedLength(rest);
        *size = mulAdd(n / lineInput, lineOutput, tail);
        return 0;
    }
    case SizeKind::DecodeUpdate:
        *size = mulAdd(n / 4, 3, 0);
        return 0;
    case SizeKind::DecodeFinal:
        // 5 characters give at most 3 bytes; the answer 4 is kept as the
        // encoding drivers have always given it (an over-estimate is safe).
        *size = n == 5 ? 4 : mulAdd(addSat(n, 3) / 4, 3, 0);
        return 0;
    }
    return ZK_ERROR_INVALID_CALL_ORDER;
}

// ---------------------------------------------------------------------------
// Alphabets.

Alphabet::Alphabet() { AlphabetBuilder::standard(*this); }

const Alphabet &Alphabet::standard() {
    static const Alphabet alphabet;
    return alphabet;
}

int Alphabet::fromCharacters(const unsigned char *symbols, const unsigned char *marks, Alphabet &out) {
    if (symbols == nullptr || marks == nullptr)
        return ZK_ERROR_NULL_ARG;
    bool seen[256] = {};
    auto fresh = [&seen](unsigned char c) {
        if (seen[c])
            return false;
        seen[c] = true;
        return true;
    };
    for (std::size_t i = 0; i < kSymbolCount; ++i)
        if (!fresh(symbols[i]))
            return ZK_ERROR_INVALID_INPUT;
    for (std::size_t i = 0; i < 3; ++i)
        if (!fresh(marks[i]))
            return ZK_ERROR_INVALID_INPUT;
    AlphabetBuilder::build(symbols, marks[0], marks[1], marks[2], out);
    return 0;
}

// ---------------------------------------------------------------------------
// Encoder.

Encoder::~Encoder() { reset(); }

int Encoder::configure(const Options &options, const Alphabet &alphabet) {
    if (int status = checkOptions(options); status != 0)
        return status;
    options_ = options;
    newlineLength_ = newlineLengthOf(options.newline);
    lineInput_ = options.lineLength / 4 * 3;
    alphabet_ = &alphabet;
    reset();
    return 0;
}

void Encoder::reset() {
    OPENSSL_cleanse(buffer_, sizeof buffer_);
    held_ = 0;
}

std::size_t Encoder::updateSize(std::size_t n) const {
    std::size_t size = 0;
    outputSize(options_, SizeKind::EncodeUpdate, addSat(n, held_), &size);
    return size;
}

std::size_t Encoder::finalSize(std::size_t n) const {
    std::size_t size = 0;
    outputSize(options_, SizeKind::EncodeFinal, addSat(n, held_), &size);
    return size;
}

void Encoder::encodeLine(const unsigned char *in, std::size_t n, char *out) const {
    encodeGroups(*alphabet_, in, n, out);
}

std::size_t Encoder::writeNewline(char *out) const {
    if (newlineLength_ == 2)
        out[0] = static_cast<char>(alphabet_->cr());
    if (newlineLength_ > 0)
        out[newlineLength_ - 1] = static_cast<char>(alphabet_->lf());
    return newlineLength_;
}

int Encoder::update(const unsigned char *in, std::size_t n, char *out, std::size_t capacity, std::size_t *written) {
    *written = 0;
    if (capacity < updateSize(n))
        return ZK_ERROR_BUFFER_TOO_SMALL;
    std::size_t used = 0;
    std::size_t offset = 0;
    if (held_ > 0) {
        const std::size_t take = std::min(lineInput_ - held_, n);
        if (take > 0)
            std::memcpy(buffer_ + held_, in, take);
        held_ += take;
        offset = take;
        if (held_ < lineInput_)
            return 0;
        encodeLine(buffer_, lineInput_, out);
        used = options_.lineLength;
        used += writeNewline(out + used);
        reset();
    }
    for (; n - offset >= lineInput_; offset += lineInput_) {
        encodeLine(in + offset, lineInput_, out + used);
        used += options_.lineLength;
        used += writeNewline(out + used);
    }
    held_ = n - offset;
    if (held_ > 0)
        std::memcpy(buffer_, in + offset, held_);
    *written = used;
    return 0;
}

int Encoder::final(char *out, std::size_t capacity, std::size_t *written) {
    *written = 0;
    if (capacity < finalSize(0))
        return ZK_ERROR_BUFFER_TOO_SMALL;
    if (held_ == 0)
        return 0;
    encodeLine(buffer_, held_, out);
    std::size_t used = encodedLength(held_);
    used += writeNewline(out + used);
    reset();
    *written = used;
    return 0;
}

// ---------------------------------------------------------------------------
// Decoder.

namespace {

// One complete quantum to bytes: pads count as zero values and each cuts one
// byte off the end.
bool emitQuantum(const std::uint8_t (&values)[4], std::uint32_t pads, ByteBuilder &writer) {
    std::uint32_t group = 0;
    for (std::uint8_t value : values)
        group = (group << 6) | (value == Alphabet::kPad ? 0u : value);
    const std::uint32_t bytes = 3 - pads;
    return writer.putBigEndian(group >> (8 * pads), bytes);
}

// Decodes quanta of four plain symbols for as long as they come: the common
// case, at a quantum boundary.  Stops before the first group of four that
// holds anything else (a pad, a line break, junk) or is cut short by the end
// of the input; those go through the character-by-character path.
int decodePlainQuanta(const Alphabet &alphabet, ByteReader &reader, ByteBuilder &writer) {
    for (;;) {
        ByteReader probe = reader;
        const std::uint8_t *four = nullptr;
        if (!probe.readBytes(4, four))
            return 0;
        const std::uint8_t a = alphabet.lookup(four[0]), b = alphabet.lookup(four[1]), c = alphabet.lookup(four[2]),
                           d = alphabet.lookup(four[3]);
        // Symbol values have the top two bits clear; pad, skip and invalid
        // codes do not.
        if (((a | b | c | d) & 0xC0) != 0)
            return 0;
        if (!writer.putBigEndian((std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d, 3))
            return ZK_ERROR_BUFFER_TOO_SMALL;
        reader = probe;
    }
}

} // namespace

Decoder::~Decoder() { reset(); }

int Decoder::configure(const Options &options, const Alphabet &alphabet) {
    if (int status = checkOptions(options); status != 0)
        return status;
    options_ = options;
    alphabet_ = &alphabet;
    reset();
    return 0;
}

void Decoder::reset() { OPENSSL_cleanse(&quantum_, sizeof quantum_); }

std::size_t Decoder::updateSize(std::size_t n) const {
    std::size_t size = 0;
    outputSize(options_, SizeKind::DecodeUpdate, addSat(n, quantum_.count), &size);
    return size;
}

std::size_t Decoder::finalSize(std::size_t n) const {
    std::size_t size = 0;
    outputSize(options_, SizeKind::DecodeFinal, addSat(n, quantum_.count), &size);
    return size;
}

int Decoder::update(const char *in, std::size_t n, unsigned char *out, std::size_t capacity, std::size_t *written) {
    *written = 0;
    if (capacity < updateSize(n))
        return ZK_ERROR_BUFFER_TOO_SMALL;
    const bool strict = options_.strict != 0;
    const Alphabet &alphabet = *alphabet_;
    ByteReader reader(in, n);
    ByteBuilder writer(out, capacity);
    // Work on a copy: the decoder changes only when the whole call succeeds.
    Quantum q = quantum_;
    int status = 0;
    std::uint8_t character = 0;
    while (!reader.empty()) {
        if (q.count == 0) {
            status = decodePlainQuanta(alphabet, reader, writer);
            if (status != 0 || reader.empty())
                break;
        }

        reader.readU8(character);
        const std::uint8_t code = alphabet.lookup(character);
        if (code == Alphabet::kSkip)
            continue;
        if (code == Alphabet::kInvalid) {
            if (strict) {
                status = ZK_ERROR_INVALID_ENCODING;
                break;
            }
            continue;
        }
        if (code == Alphabet::kPad) {
            if (q.count < 2) {
                if (strict) {
                    status = ZK_ERROR_INVALID_ENCODING;
                    break;
                }
                continue;
            }
            ++q.pads;
        }
        q.values[q.count++] = code;
        if (q.count < 4)
            continue;

        if (q.pads == 1 && q.values[2] == Alphabet::kPad) {
            // A '=' followed by a symbol.
            if (strict) {
                status = ZK_ERROR_INVALID_ENCODING;
                break;
            }
            q.values[2] = q.values[3];
            q.values[3] = 0;
            q.count = 3;
            q.pads = 0;
            continue;
        }
        if (!emitQuantum(q.values, q.pads, writer)) {
            status = ZK_ERROR_BUFFER_TOO_SMALL;
            break;
        }
        q = Quantum{};
    }
    OPENSSL_cleanse(&character, sizeof character);
    if (status != 0) {
        takeBack(out, writer);
        OPENSSL_cleanse(&q, sizeof q);
        return status;
    }
    quantum_ = q;
    OPENSSL_cleanse(&q, sizeof q);
    *written = writer.length();
    return 0;
}

int Decoder::final(unsigned char *out, std::size_t capacity, std::size_t *written) {
    *written = 0;
    if (capacity < finalSize(0))
        return ZK_ERROR_BUFFER_TOO_SMALL;
    const std::uint32_t count = quantum_.count;
    if (count == 0)
        return 0;
    if (options_.strict != 0)
        return ZK_ERROR_INVALID_ENCODING;

    // Lenient: the missing values are zero; count - 1 bytes, but one only
    // when the third character is '='.
    const std::size_t bytes = count == 3 && quantum_.values[2] == Alphabet::kPad ? 1 : count - 1;
    std::uint32_t group = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint8_t value = i < count ? quantum_.values[i] : 0;
        group = (group << 6) | (value == Alphabet::kPad ? 0u : value);
    }
    ByteBuilder writer(out, capacity);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (!writer.putU8(static_cast<std::uint8_t>(group >> (16 - 8 * i)))) {
            takeBack(out, writer);
            OPENSSL_cleanse(&group, sizeof group);
            return ZK_ERROR_BUFFER_TOO_SMALL;
        }
    }
    OPENSSL_cleanse(&group, sizeof group);
    reset();
    *written = writer.length();
    return 0;
}

} // namespace qbr::base64
