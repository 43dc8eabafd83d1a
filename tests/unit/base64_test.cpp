// Tests of the Base64 encoder and decoder.
//
// Known answers (RFC 4648 section 10, line breaking, the decoding rules,
// options and output sizes) live in tests/data/base64_*.txt.  Beyond them:
// every way of splitting an input over updates gives the same result, the
// size answers bound what is written, lenient decoding of text with junk
// inserted matches the clean text, and the encodings match the openssl
// command line (`openssl base64` with 64-character lines, `-A` without).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::base64::Alphabet;
using qbr::base64::Decoder;
using qbr::base64::Encoder;
using qbr::base64::Options;
using qbr::base64::SizeKind;
using qbr::test::fromHex;
using qbr::test::opensslFilter;
using qbr::test::randomBytes;
using qbr::test::readDataFile;

// ---------------------------------------------------------------------------
// Field notation of the data files: "~" is empty; %XX stands for a byte.

std::string unescape(const std::string &field) {
    if (field == "~")
        return {};
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            text += static_cast<char>(std::stoul(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += field[i];
        }
    }
    return text;
}

Bytes hexField(const std::string &field) { return field == "~" ? Bytes() : fromHex(field); }

std::uint32_t newlineField(const std::string &name) {
    if (name == "none")
        return qbr::base64::kNewlineNone;
    if (name == "lf")
        return qbr::base64::kNewlineLf;
    if (name == "crlf")
        return qbr::base64::kNewlineCrLf;
    throw std::runtime_error("unknown newline " + name);
}

std::string printable(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c < 32 || c > 126)
            shown += "\\x" + std::to_string(c);
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

Options options(std::uint32_t lineLength, std::uint32_t newline, std::uint32_t strict = 1) {
    Options o;
    o.lineLength = lineLength;
    o.newline = newline;
    o.strict = strict;
    return o;
}

// ---------------------------------------------------------------------------
// Drivers: feed the coders in the given chunks (cut points into the input),
// sizing each output buffer by the coder's own size answer.

struct Result {
    int status = 0;
    std::string text;  // encoder output
    Bytes bytes;       // decoder output
};

Result encodeInChunks(const Options &o, const Bytes &in, const std::vector<std::size_t> &cuts,
                      const Alphabet &alphabet = Alphabet::standard()) {
    Encoder encoder;
    Result result;
    result.status = encoder.configure(o, alphabet);
    if (result.status != 0)
        return result;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(in.size());
    for (std::size_t end : ends) {
        const std::size_t n = end - from;
        std::string out(encoder.updateSize(n), '\0');
        std::size_t written = 0;
        result.status = encoder.update(in.data() + from, n, out.data(), out.size(), &written);
        if (result.status != 0)
            return result;
        EXPECT_EQ(written, out.size()) << "an encoder update writes exactly its size answer";
        result.text += out.substr(0, written);
        from = end;
    }
    std::string out(encoder.finalSize(0), '\0');
    std::size_t written = 0;
    result.status = encoder.final(out.data(), out.size(), &written);
    EXPECT_EQ(written, out.size()) << "an encoder final writes exactly its size answer";
    result.text += out.substr(0, written);
    EXPECT_EQ(encoder.held(), 0u);
    return result;
}

Result decodeInChunks(const Options &o, const std::string &in, const std::vector<std::size_t> &cuts,
                      const Alphabet &alphabet = Alphabet::standard()) {
    Decoder decoder;
    Result result;
    result.status = decoder.configure(o, alphabet);
    if (result.status != 0)
        return result;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(in.size());
    for (std::size_t end : ends) {
        const std::size_t n = end - from;
        Bytes out(decoder.updateSize(n));
        std::size_t written = 0;
        result.status = decoder.update(in.data() + from, n, out.data(), out.size(), &written);
        if (result.status != 0)
            return result;
        EXPECT_LE(written, out.size());
        result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + static_cast<long>(written));
        from = end;
    }
    Bytes out(decoder.finalSize(0));
    std::size_t written = 0;
    result.status = decoder.final(out.data(), out.size(), &written);
    if (result.status != 0)
        return result;
    EXPECT_LE(written, out.size());
    result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + static_cast<long>(written));
    EXPECT_EQ(decoder.held(), 0u);
    return result;
}

Result encodeWhole(const Options &o, const Bytes &in) { return encodeInChunks(o, in, {}); }
Result decodeWhole(const Options &o, const std::string &in) { return decodeInChunks(o, in, {}); }

std::string oneShot(const Bytes &in) {
    std::string text(qbr::base64::encodedLength(in.size()), '\0');
    qbr::base64::encode(in.data(), in.size(), text.data());
    return text;
}

const Options kStrict = options(64, qbr::base64::kNewlineNone, 1);
const Options kLenient = options(64, qbr::base64::kNewlineNone, 0);

// ---------------------------------------------------------------------------
// Known answers.

TEST(Base64Test, Rfc4648Vectors) {
    for (const auto &line : readDataFile("base64_rfc4648.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 2u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Bytes bytes = hexField(f[0]);
        const std::string text = unescape(f[1]);
        EXPECT_EQ(qbr::base64::encodedLength(bytes.size()), text.size());
        EXPECT_EQ(oneShot(bytes), text);
        EXPECT_EQ(encodeWhole(kStrict, bytes).text, text);
        for (const Options &o : {kStrict, kLenient}) {
            const Result decoded = decodeWhole(o, text);
            EXPECT_EQ(decoded.status, 0);
            EXPECT_EQ(decoded.bytes, bytes);
        }
    }
}

TEST(Base64Test, EncodingTable) {
    for (const auto &line : readDataFile("base64_encode.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Options o = options(std::stoul(f[0]), newlineField(f[1]));
        const Bytes bytes = hexField(f[2]);
        const std::string expected = unescape(f[3]);
        const Result encoded = encodeWhole(o, bytes);
        ASSERT_EQ(encoded.status, 0);
        EXPECT_EQ(printable(encoded.text), printable(expected));
        // And back, in both modes.
        for (std::uint32_t strict : {0u, 1u}) {
            const Result decoded = decodeWhole(options(64, 0, strict), expected);
            EXPECT_EQ(decoded.status, 0);
            EXPECT_EQ(decoded.bytes, bytes);
        }
    }
}

TEST(Base64Test, DecodingTable) {
    for (const auto &line : readDataFile("base64_decode.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << "line " << line.lineNumber;
        ASSERT_TRUE(f[0] == "strict" || f[0] == "lenient");
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Options o = f[0] == "strict" ? kStrict : kLenient;
        const std::string text = unescape(f[1]);
        const int status = std::stoi(f[2]);
        const Result decoded = decodeWhole(o, text);
        EXPECT_EQ(decoded.status, status);
        if (status == 0) {
            EXPECT_EQ(decoded.bytes, hexField(f[3]));
        }
        // One character per update gives the same answer.
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < text.size(); ++i)
            everyByte.push_back(i);
        const Result oneByOne = decodeInChunks(o, text, everyByte);
        EXPECT_EQ(oneByOne.status, status);
        if (status == 0) {
            EXPECT_EQ(oneByOne.bytes, hexField(f[3]));
        }
    }
}

TEST(Base64Test, OptionsTable) {
    for (const auto &line : readDataFile("base64_options.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Options o = options(std::stoul(f[0], nullptr, 0), std::stoul(f[1], nullptr, 0),
                                  std::stoul(f[2], nullptr, 0));
        const int status = std::stoi(f[3]);
        EXPECT_EQ(qbr::base64::checkOptions(o), status);
        std::size_t size = 0;
        EXPECT_EQ(qbr::base64::outputSize(o, SizeKind::EncodeUpdate, 100, &size), status);
        // A refused configuration leaves the coder as it was.
        Encoder encoder;
        Decoder decoder;
        EXPECT_EQ(encoder.configure(o), status);
        EXPECT_EQ(decoder.configure(o), status);
        if (status != 0) {
            EXPECT_EQ(encoder.lineInput(), 48u);
            EXPECT_EQ(encoder.lineOutput(), 65u);
        } else {
            EXPECT_EQ(encoder.lineInput(), o.lineLength / 4 * 3);
        }
    }
}

TEST(Base64Test, OutputSizeTable) {
    for (const auto &line : readDataFile("base64_sizes.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 6u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Options o = options(std::stoul(f[0], nullptr, 0), std::stoul(f[1], nullptr, 0));
        const auto kind = static_cast<SizeKind>(std::stoul(f[2]));
        std::size_t size = 99;
        EXPECT_EQ(qbr::base64::outputSize(o, kind, std::stoul(f[3]), &size), std::stoi(f[4]));
        EXPECT_EQ(size, std::stoul(f[5]));
    }
}

// The coders' own answers count what they hold.
TEST(Base64Test, SizeAnswersCountWhatIsHeld) {
    Encoder encoder;
    ASSERT_EQ(encoder.configure(options(64, qbr::base64::kNewlineLf)), 0);
    const Bytes input(47, 0x11);
    char out[200];
    std::size_t written = 0;
    ASSERT_EQ(encoder.update(input.data(), input.size(), out, sizeof out, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(encoder.held(), 47u);
    EXPECT_EQ(encoder.updateSize(0), 0u);
    EXPECT_EQ(encoder.updateSize(1), 65u);
    EXPECT_EQ(encoder.finalSize(0), 65u);
    EXPECT_EQ(encoder.finalSize(2), 70u);

    Decoder decoder;
    unsigned char bytes[16];
    ASSERT_EQ(decoder.update("Zm9", 3, bytes, sizeof bytes, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(decoder.held(), 3u);
    EXPECT_EQ(decoder.updateSize(0), 0u);
    EXPECT_EQ(decoder.updateSize(1), 3u);
    EXPECT_EQ(decoder.finalSize(0), 3u);
    EXPECT_EQ(decoder.finalSize(2), 4u);
}

// ---------------------------------------------------------------------------
// Streaming.

// Every pair of cut points gives the one-chunk encoding.
TEST(Base64Test, EveryEncodingSplitGivesTheSameText) {
    std::mt19937 rng(2045);
    const Bytes input = randomBytes(rng, 130);
    for (const Options &o : {options(64, qbr::base64::kNewlineLf), options(56, qbr::base64::kNewlineCrLf),
                             options(76, qbr::base64::kNewlineNone)}) {
        const std::string whole = encodeWhole(o, input).text;
        for (std::size_t i = 0; i <= input.size(); ++i) {
            for (std::size_t j = i; j <= input.size(); ++j) {
                const Result chunks = encodeInChunks(o, input, {i, j});
                ASSERT_EQ(chunks.status, 0);
                ASSERT_EQ(chunks.text, whole) << "cuts " << i << ", " << j << ", line length " << o.lineLength;
            }
        }
    }
}

// Every pair of cut points of a text with line breaks, pads in the middle
// (concatenation), a pad split from its quantum and, for lenient decoding,
// junk, gives the one-chunk decoding.
TEST(Base64Test, EveryDecodingSplitGivesTheSameBytes) {
    const std::string texts[] = {
        "Zm9vYmFy\r\nZg=\r\n=Zm8=\nAAECAwQF\r\n",
        "Zm9v YmFy!Zg==*Z=m8=ab=cd\nAAE",
        "Zm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFy-_-_",
    };
    for (const std::string &text : texts) {
        for (const Options &o : {kStrict, kLenient}) {
            const Result whole = decodeWhole(o, text);
            for (std::size_t i = 0; i <= text.size(); ++i) {
                for (std::size_t j = i; j <= text.size(); ++j) {
                    const Result chunks = decodeInChunks(o, text, {i, j});
                    ASSERT_EQ(chunks.status, whole.status) << printable(text) << " cuts " << i << ", " << j;
                    if (whole.status == 0) {
                        ASSERT_EQ(chunks.bytes, whole.bytes) << printable(text) << " cuts " << i << ", " << j;
                    }
                }
            }
        }
    }
}

// Random data under random options, in random chunks, comes back intact and
// each update writes no more than its size answer (checked in the drivers).
TEST(Base64Test, RandomRoundTrips) {
    std::mt19937 rng(4648);
    const std::uint32_t newlines[] = {qbr::base64::kNewlineNone, qbr::base64::kNewlineLf,
                                      qbr::base64::kNewlineCrLf};
    for (int trial = 0; trial < 300; ++trial) {
        const Options o = options(56 + 4 * (rng() % 6), newlines[rng() % 3], rng() % 2);
        const Bytes input = randomBytes(rng, rng() % 400);
        std::vector<std::size_t> cuts;
        for (std::size_t k = rng() % 6; k > 0; --k)
            cuts.push_back(input.empty() ? 0 : rng() % input.size());
        std::sort(cuts.begin(), cuts.end());
        const Result encoded = encodeInChunks(o, input, cuts);
        ASSERT_EQ(encoded.status, 0);

        std::vector<std::size_t> textCuts;
        for (std::size_t k = rng() % 6; k > 0; --k)
            textCuts.push_back(encoded.text.empty() ? 0 : rng() % encoded.text.size());
        std::sort(textCuts.begin(), textCuts.end());
        const Result decoded = decodeInChunks(o, encoded.text, textCuts);
        ASSERT_EQ(decoded.status, 0) << printable(encoded.text);
        ASSERT_EQ(decoded.bytes, input);

        // Line structure: full lines of L characters, the last one shorter.
        if (o.newline != qbr::base64::kNewlineNone && !input.empty()) {
            const std::string newline = o.newline == qbr::base64::kNewlineLf ? "\n" : "\r\n";
            std::size_t start = 0, lines = 0;
            while (start < encoded.text.size()) {
                const std::size_t end = encoded.text.find(newline, start);
                ASSERT_NE(end, std::string::npos) << "every line ends with the newline";
                const std::size_t length = end - start;
                ++lines;
                if (end + newline.size() < encoded.text.size()) {
                    EXPECT_EQ(length, o.lineLength);
                }
                else
                    EXPECT_TRUE(length > 0 && length <= o.lineLength && length % 4 == 0);
                start = end + newline.size();
            }
            EXPECT_EQ(lines, (input.size() + o.lineLength / 4 * 3 - 1) / (o.lineLength / 4 * 3));
        }
    }
}

// Lenient decoding skips what strict decoding refuses: junk bytes (never
// a symbol, '=', CR or LF) anywhere in a valid encoding change nothing.
TEST(Base64Test, LenientSkipsInsertedJunk) {
    std::mt19937 rng(2);
    std::string junk;
    for (int c = 0; c < 256; ++c)
        if (Alphabet::standard().lookup(static_cast<unsigned char>(c)) == Alphabet::kInvalid)
            junk += static_cast<char>(c);
    ASSERT_EQ(junk.size(), 256u - 64 - 2 - 3);
    for (int trial = 0; trial < 200; ++trial) {
        const Bytes input = randomBytes(rng, rng() % 100);
        std::string text = oneShot(input);
        for (std::size_t k = 1 + rng() % 5; k > 0; --k)
            text.insert(text.begin() + static_cast<long>(rng() % (text.size() + 1)), junk[rng() % junk.size()]);
        EXPECT_EQ(decodeWhole(kStrict, text).status, ZK_ERROR_INVALID_ENCODING) << printable(text);
        const Result lenient = decodeWhole(kLenient, text);
        EXPECT_EQ(lenient.status, 0);
        EXPECT_EQ(lenient.bytes, input) << printable(text);
    }
}

// The URL-safe symbols decode like the standard ones.
TEST(Base64Test, UrlSafeSymbolsDecodeAlike) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 100; ++trial) {
        const Bytes input = randomBytes(rng, rng() % 90);
        std::string text = oneShot(input);
        std::replace(text.begin(), text.end(), '+', '-');
        std::replace(text.begin(), text.end(), '/', '_');
        const Result decoded = decodeWhole(kStrict, text);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.bytes, input);
    }
}

// Coders share nothing but the built-in alphabet, made on first use: threads
// that start at once, each with its own coders, get what one thread gets.
TEST(Base64Test, ParallelCodersAgree) {
    std::mt19937 rng(8);
    const Bytes input = randomBytes(rng, 1000);
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            const Result encoded = encodeInChunks(Options(), input, {t * 100});
            results[t] = decodeInChunks(Options(), encoded.text, {t * 7});
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (const Result &result : results) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.bytes, input);
    }
}

// ---------------------------------------------------------------------------
// Failures take nothing.

TEST(Base64Test, SmallBufferConsumesNothing) {
    Encoder encoder;
    const Bytes input(100, 0x42);
    std::string out(200, '\0');
    std::size_t written = 7;
    ASSERT_EQ(encoder.update(input.data(), 10, out.data(), out.size(), &written), 0);
    EXPECT_EQ(encoder.update(input.data() + 10, 90, out.data(), encoder.updateSize(90) - 1, &written),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(encoder.held(), 10u);
    std::string text;
    ASSERT_EQ(encoder.update(input.data() + 10, 90, out.data(), out.size(), &written), 0);
    text += out.substr(0, written);
    EXPECT_EQ(encoder.final(out.data(), encoder.finalSize(0) - 1, &written), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(encoder.held(), 4u);
    ASSERT_EQ(encoder.final(out.data(), out.size(), &written), 0);
    text += out.substr(0, written);
    EXPECT_EQ(text, encodeWhole(Options(), input).text);

    Decoder decoder;
    Bytes bytes(16, 0);
    ASSERT_EQ(decoder.update("Zm", 2, bytes.data(), bytes.size(), &written), 0);
    EXPECT_EQ(decoder.update("9vYmFyZg", 8, bytes.data(), 5, &written), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(decoder.held(), 2u);
    ASSERT_EQ(decoder.update("9vYmFyZg", 8, bytes.data(), 6, &written), 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(written)), fromHex("666f6f626172"));
    EXPECT_EQ(decoder.held(), 2u);
    ASSERT_EQ(decoder.update("=", 1, bytes.data(), bytes.size(), &written), 0);
    EXPECT_EQ(decoder.final(bytes.data(), 2, &written), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(decoder.held(), 3u);
    EXPECT_EQ(decoder.update("=", 1, bytes.data(), 0, &written), ZK_ERROR_BUFFER_TOO_SMALL);
    ASSERT_EQ(decoder.update("=", 1, bytes.data(), 3, &written), 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(written)), fromHex("66"));
}

// A strict refusal returns nothing, takes back what the call wrote and
// leaves the decoder where it was, so the same stream can go on.
TEST(Base64Test, StrictRefusalReturnsNothing) {
    Decoder decoder;
    Bytes out(32, 0xEE);
    std::size_t written = 0;
    ASSERT_EQ(decoder.update("Zm", 2, out.data(), out.size(), &written), 0);
    written = 99;
    EXPECT_EQ(decoder.update("9vYmFyZm9v!", 11, out.data(), out.size(), &written), ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(decoder.held(), 2u);
    // The six bytes decoded before the '!' are not left in the buffer.
    const Bytes decoded = fromHex("666f6f626172");
    EXPECT_EQ(std::search(out.begin(), out.end(), decoded.begin(), decoded.end()), out.end());
    EXPECT_EQ(std::search(out.begin(), out.end(), decoded.begin(), decoded.begin() + 3), out.end());

    ASSERT_EQ(decoder.update("9vYmFy", 6, out.data(), out.size(), &written), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(written)), fromHex("666f6f626172"));

    // An incomplete final quantum: refused, still held, completed later.
    ASSERT_EQ(decoder.update("Zm8", 3, out.data(), out.size(), &written), 0);
    EXPECT_EQ(decoder.final(out.data(), out.size(), &written), ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(decoder.held(), 3u);
    ASSERT_EQ(decoder.update("=", 1, out.data(), out.size(), &written), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(written)), fromHex("666f"));
    ASSERT_EQ(decoder.final(out.data(), out.size(), &written), 0);
    EXPECT_EQ(written, 0u);
}

TEST(Base64Test, ResetStartsAfresh) {
    Encoder encoder;
    std::string out(100, '\0');
    std::size_t written = 0;
    const Bytes input = fromHex("666f6f626172");
    ASSERT_EQ(encoder.update(input.data(), 4, out.data(), out.size(), &written), 0);
    encoder.reset();
    EXPECT_EQ(encoder.held(), 0u);
    ASSERT_EQ(encoder.final(out.data(), out.size(), &written), 0);
    EXPECT_EQ(written, 0u);

    Decoder decoder;
    Bytes bytes(8);
    ASSERT_EQ(decoder.update("Zg=", 3, bytes.data(), bytes.size(), &written), 0);
    decoder.reset();
    ASSERT_EQ(decoder.update("Zm9v", 4, bytes.data(), bytes.size(), &written), 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), fromHex("666f6f"));
}

// ---------------------------------------------------------------------------
// Alphabets in another character set.

// The standard alphabet as written in a made-up single-byte character set:
// each character c becomes 255 - c.
Alphabet mirroredAlphabet() {
    const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char converted[64];
    for (std::size_t i = 0; i < 64; ++i)
        converted[i] = static_cast<unsigned char>(255 - static_cast<unsigned char>(symbols[i]));
    const unsigned char marks[3] = {255 - '=', 255 - '\r', 255 - '\n'};
    Alphabet alphabet;
    EXPECT_EQ(Alphabet::fromCharacters(converted, marks, alphabet), 0);
    return alphabet;
}

std::string mirrored(const std::string &text) {
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(255 - c);
    return out;
}

TEST(Base64Test, ConvertedAlphabet) {
    const Alphabet alphabet = mirroredAlphabet();
    std::mt19937 rng(1128);
    for (int trial = 0; trial < 50; ++trial) {
        const Bytes input = randomBytes(rng, rng() % 120);
        const Options o = options(64, trial % 2 ? qbr::base64::kNewlineCrLf : qbr::base64::kNewlineLf);
        const std::string standard = encodeWhole(o, input).text;
        const Result converted = encodeInChunks(o, input, {}, alphabet);
        EXPECT_EQ(converted.text, mirrored(standard));
        const Result decoded = decodeInChunks(kStrict, converted.text, {}, alphabet);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.bytes, input);
    }
    // Its table has no URL-safe aliases and does not know the ASCII symbols.
    EXPECT_EQ(decodeInChunks(kStrict, mirrored("Zm9v") + mirrored("-"), {}, alphabet).status,
              ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(decodeInChunks(kStrict, "Zm9v", {}, alphabet).status, ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(alphabet.lookup(255 - '-'), Alphabet::kInvalid);
    EXPECT_EQ(alphabet.lookup(255 - '='), Alphabet::kPad);
}

TEST(Base64Test, ConvertedAlphabetMustBeUnambiguous) {
    unsigned char symbols[64];
    for (int i = 0; i < 64; ++i)
        symbols[i] = static_cast<unsigned char>(0x80 + i);
    const unsigned char marks[3] = {'=', '\r', '\n'};
    Alphabet alphabet;  // starts as the built-in one
    EXPECT_EQ(alphabet.lookup('/'), 63);
    EXPECT_EQ(alphabet.lookup('_'), 63);
    ASSERT_EQ(Alphabet::fromCharacters(symbols, marks, alphabet), 0);
    EXPECT_EQ(alphabet.symbol(5), 0x85);
    EXPECT_EQ(alphabet.lookup('/'), Alphabet::kInvalid);

    Alphabet untouched = Alphabet::standard();
    symbols[10] = symbols[20];
    EXPECT_EQ(Alphabet::fromCharacters(symbols, marks, untouched), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(untouched.symbol(0), 'A');
    symbols[10] = 0x8A;
    const unsigned char clash[3] = {'=', 0x81, '\n'};
    EXPECT_EQ(Alphabet::fromCharacters(symbols, clash, untouched), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(Alphabet::fromCharacters(nullptr, marks, untouched), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// The openssl command line.

// `openssl base64 <arguments>` over in; nullopt when the command fails.
std::optional<std::string> openSslBase64(const std::string &arguments, const std::string &in) {
    const auto out = opensslFilter("base64 " + arguments, Bytes(in.begin(), in.end()));
    if (!out.has_value())
        return std::nullopt;
    return std::string(out->begin(), out->end());
}

std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// `openssl base64` writes 64-character lines, each ending in LF: the
// default options.
TEST(Base64Test, LinesMatchOpenSslCommandLine) {
    std::mt19937 rng(64);
    for (int trial = 0; trial < 25; ++trial) {
        const Bytes input = randomBytes(rng, trial == 0 ? 0 : rng() % 700);
        const std::string ours = encodeWhole(Options(), input).text;
        const auto theirs = openSslBase64("", asText(input));
        ASSERT_TRUE(theirs.has_value()) << "openssl base64 failed";
        EXPECT_EQ(ours, *theirs) << "length " << input.size();
        const Result decoded = decodeWhole(Options(), *theirs);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.bytes, input);
        const auto back = openSslBase64("-d", ours);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, asText(input));
    }
}

// `openssl base64 -A` writes one unbroken line: the one-shot encoding and
// newline none.
TEST(Base64Test, UnbrokenMatchesOpenSslCommandLine) {
    std::mt19937 rng(65);
    for (int trial = 0; trial < 25; ++trial) {
        const Bytes input = randomBytes(rng, 1 + rng() % 700);
        const auto theirs = openSslBase64("-A", asText(input));
        ASSERT_TRUE(theirs.has_value()) << "openssl base64 -A failed";
        EXPECT_EQ(oneShot(input), *theirs) << "length " << input.size();
        EXPECT_EQ(encodeWhole(kStrict, input).text, *theirs);
        const Result decoded = decodeWhole(kStrict, *theirs);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.bytes, input);
        const auto back = openSslBase64("-d -A", oneShot(input));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, asText(input));
    }
}

} // namespace
