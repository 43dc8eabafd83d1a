// base64.h - Base64 encoding and decoding (RFC 4648 section 4, with the line
// breaking of RFC 2045 section 6.8).
//
// Two layers:
//  - encodedLength() and encode(): one-shot encoding of a byte string with
//    the standard alphabet, '=' padding and no line breaks, for the toolkit's
//    own short texts (authentication tokens, tags).
//  - Encoder and Decoder: the streaming cores behind the Base64 algorithm
//    object.  They take input in chunks of any size, write lines of a chosen
//    length with a chosen newline, decode the standard and the URL-safe
//    alphabet (RFC 4648 section 5) alike, skip CR and LF, and refuse
//    (strict) or skip (lenient) everything else.  Concatenated encodings
//    decode one after the other.
//
// Nothing here allocates, locks or records errors; a status comes back and
// the caller records it.  Encoder and Decoder hold bits of the caller's
// data between calls and wipe them (OPENSSL_cleanse) on reset and
// destruction.  One object serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbr::base64 {

// ---------------------------------------------------------------------------
// One-shot encoding.

// The length of the encoding of n bytes: 4 characters per started group of
// 3.  Saturates at SIZE_MAX when the length cannot be represented.
std::size_t encodedLength(std::size_t n);

// Writes the encoding of in[0 .. n) to out: encodedLength(n) characters,
// standard alphabet, '=' padded, no line breaks, no terminating NUL.  out
// must not overlap in.
void encode(const unsigned char *in, std::size_t n, char *out);

// ---------------------------------------------------------------------------
// Options of the streaming coders.

inline constexpr std::uint32_t kNewlineNone = 0;
inline constexpr std::uint32_t kNewlineLf = 10;
inline constexpr std::uint32_t kNewlineCrLf = 0x0D0A;

inline constexpr std::uint32_t kMinLineLength = 56;
inline constexpr std::uint32_t kMaxLineLength = 76;

struct Options {
    std::uint32_t lineLength = 64;       // characters per line: 56 to 76, a multiple of 4
    std::uint32_t newline = kNewlineLf;  // kNewlineNone, kNewlineLf or kNewlineCrLf
    std::uint32_t strict = 1;            // 1 refuse, 0 skip what is not Base64
};

// 0 for usable options; ZK_ERROR_INVALID_ASSOCIATED_INFO for a line length
// outside 56 to 76 or not a multiple of 4, another newline value, or a
// strict flag above 1 (checked in that order).
int checkOptions(const Options &options);

// The kinds of output-size question (the numbering of the encode drivers).
enum class SizeKind : std::uint32_t {
    EncodeUpdate = 1,
    EncodeFinal = 2,
    DecodeUpdate = 3,
    DecodeFinal = 4,
};

// The largest output of the next step given n, the new input length plus
// what the coder holds (buffered bytes when encoding, quantum characters when
// decoding).  With L the line length, B = 3L/4 input bytes per line and nl
// the newline length (0, 1 or 2):
//   EncodeUpdate  (n / B) * (L + nl)
//   EncodeFinal   the same, plus nl + 4 * ceil(r / 3) when r = n mod B > 0
//   DecodeUpdate  (n / 4) * 3
//   DecodeFinal   4 when n is 5, else ((n + 3) / 4) * 3
// Returns ZK_ERROR_INVALID_CALL_ORDER for any other kind (and sets *size to
// 0), ZK_ERROR_INVALID_ASSOCIATED_INFO for options checkOptions refuses,
// ZK_ERROR_NULL_ARG for a NULL size.  Answers saturate at SIZE_MAX.
int outputSize(const Options &options, SizeKind kind, std::size_t n, std::size_t *size);

// ---------------------------------------------------------------------------
// Alphabets.

// The characters the coders write and read: 64 symbols, the pad, CR and LF,
// and the decoding table (a symbol's value 0 to 63, kPad, kSkip or
// kInvalid per byte).
class Alphabet {
public:
    static constexpr std::uint8_t kPad = 0x7F;
    static constexpr std::uint8_t kSkip = 0x80;
    static constexpr std::uint8_t kInvalid = 0xFF;

    // A copy of the built-in alphabet.
    Alphabet();

    // The built-in alphabet: "A-Za-z0-9+/", '=', CR, LF; its table also
    // reads '-' as 62 and '_' as 63 (RFC 4648 section 5).
    static const Alphabet &standard();

    // The same alphabet as written in another single-byte character set:
    // symbols holds the 64 symbols in order, marks the pad, CR and LF.
    // The table maps exactly these (no '-' / '_' aliases).  Returns
    // ZK_ERROR_INVALID_INPUT, leaving out untouched, when a byte appears
    // twice among the 67: such a table could not be decoded unambiguously.
    static int fromCharacters(const unsigned char *symbols, const unsigned char *marks, Alphabet &out);

    unsigned char symbol(unsigned value) const { return symbols_[value & 0x3F]; }
    unsigned char pad() const { return pad_; }
    unsigned char cr() const { return cr_; }
    unsigned char lf() const { return lf_; }
    std::uint8_t lookup(unsigned char c) const { return table_[c]; }

private:
    friend struct AlphabetBuilder;

    unsigned char symbols_[64]{};
    unsigned char pad_ = 0;
    unsigned char cr_ = 0;
    unsigned char lf_ = 0;
    std::uint8_t table_[256]{};
};

// ---------------------------------------------------------------------------
// Streaming encoder.

class Encoder {
public:
    // Default options (64-character lines, LF), standard alphabet.
    Encoder() = default;
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Takes new options and an alphabet (which must outlive the encoder) and
    // resets.  ZK_ERROR_INVALID_ASSOCIATED_INFO for options checkOptions
    // refuses, leaving the encoder as it was.
    int configure(const Options &options, const Alphabet &alphabet = Alphabet::standard());

    // Starts a new encoding: held bytes are wiped and dropped.
    void reset();

    // Input bytes per line (3L/4) and output characters per full line (L
    // plus the newline).
    std::size_t lineInput() const { return lineInput_; }
    std::size_t lineOutput() const { return options_.lineLength + newlineLength_; }
    // Bytes held back from earlier updates (always below lineInput()).
    std::size_t held() const { return held_; }

    // outputSize(EncodeUpdate / EncodeFinal) for n new bytes plus held().
    std::size_t updateSize(std::size_t n) const;
    std::size_t finalSize(std::size_t n) const;

    // Encodes every complete line of held bytes followed by in[0 .. n) and
    // keeps the rest (fewer than lineInput() bytes).  Each line is L
    // characters and the newline.  capacity below updateSize(n) answers
    // ZK_ERROR_BUFFER_TOO_SMALL with *written = 0 and nothing consumed.
    int update(const unsigned char *in, std::size_t n, char *out, std::size_t capacity, std::size_t *written);

    // Encodes the held bytes: 4 characters per started group of 3, the last
    // one or two '=' when the group is short, then the newline (also after
    // this last line).  Nothing for no held bytes.  Afterwards the encoder
    // is reset.  capacity below finalSize(0) answers ZK_ERROR_BUFFER_TOO_SMALL
    // with *written = 0 and the bytes still held.
    int final(char *out, std::size_t capacity, std::size_t *written);

private:
    void encodeLine(const unsigned char *in, std::size_t n, char *out) const;
    std::size_t writeNewline(char *out) const;

    static constexpr std::size_t kMaxLineInput = kMaxLineLength / 4 * 3;

    Options options_{};
    std::size_t newlineLength_ = 1;
    std::size_t lineInput_ = 48;
    const Alphabet *alphabet_ = &Alphabet::standard();
    unsigned char buffer_[kMaxLineInput]{};
    std::size_t held_ = 0;
};

// ---------------------------------------------------------------------------
// Streaming decoder.

class Decoder {
public:
    // Strict, standard alphabet.
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // As Encoder::configure; only the strict flag matters to decoding.
    int configure(const Options &options, const Alphabet &alphabet = Alphabet::standard());

    // Starts a new decoding: the quantum is wiped and emptied.
    void reset();

    // Characters held in the current quantum (0 to 3).
    std::size_t held() const { return quantum_.count; }

    // outputSize(DecodeUpdate / DecodeFinal) for n new characters plus held().
    std::size_t updateSize(std::size_t n) const;
    std::size_t finalSize(std::size_t n) const;

    // Decodes in[0 .. n) into out, 3 bytes per complete quantum of 4 (2 or 1
    // when it ends in one or two '='), and keeps an incomplete quantum for
    // the next call.  CR and LF are skipped.  Strict decoding answers
    // ZK_ERROR_INVALID_ENCODING for a byte outside the alphabet, a '=' as
    // the first or second character of a quantum, or a '=' followed by a
    // symbol in one quantum; lenient decoding skips the first two and drops
    // the '=' of the third.  A quantum after a padded one starts afresh, so
    // concatenated encodings decode one after the other.
    // capacity below updateSize(n) answers ZK_ERROR_BUFFER_TOO_SMALL.
    // On any failure *written is 0, the bytes this call wrote are wiped and
    // the decoder is as it was before the call: nothing is consumed.
    int update(const char *in, std::size_t n, unsigned char *out, std::size_t capacity, std::size_t *written);

    // Ends the decoding.  An incomplete quantum is refused when strict
    // (ZK_ERROR_INVALID_ENCODING, decoder unchanged); lenient decoding fills
    // it with zero values and writes one byte less than the characters held,
    // but one byte only when its third character is '='.  Afterwards the
    // decoder is reset.  capacity below finalSize(0) answers
    // ZK_ERROR_BUFFER_TOO_SMALL.
    int final(unsigned char *out, std::size_t capacity, std::size_t *written);

private:
    struct Quantum {
        std::uint8_t values[4];  // 6-bit values; Alphabet::kPad for a '='
        std::uint32_t count;     // 0 to 3 between calls
        std::uint32_t pads;      // '=' among them
    };

    Options options_{};
    const Alphabet *alphabet_ = &Alphabet::standard();
    Quantum quantum_{};
};

// The line geometry of a Base64 algorithm object (base64type.cpp): line
// characters, newline bytes, input bytes the encode driver holds and
// characters the decoder holds.  ZK_ERROR_INVALID_ALG_OBJ for an object
// that is not a set-up Base64 algorithm object.
struct Geometry {
    std::uint32_t lineChars;
    std::uint32_t newlineBytes;
    std::uint32_t heldBytes;
    std::uint32_t heldChars;
};
int geometryOf(const void *algorithmObject, Geometry *geometry);

} // namespace qbr::base64
