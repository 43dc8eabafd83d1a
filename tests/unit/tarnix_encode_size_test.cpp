// The encode-size functions of the secure-file writer and mail against the
// independent model (tests/tools/tarnix_model.py encode-size) and against
// the Base64 encoder itself, on random input lengths after random amounts
// already given (the bytes h an encoder holds back, the characters g a
// decoder holds back), for every line length the encoder takes and both
// newlines, in all four modes:
//   - encode Update and Final: the function's answer is the model's and
//     the number of characters the encoder then writes;
//   - decode Update and Final: the function's answer is the model's and at
//     least the number of bytes the decoder then writes (padding makes it
//     fewer), exactly that without padding;
//   - the copy encoder answers the input length in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_tarnix.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace tarnix_encode_size_test {
namespace {

using Bytes = std::vector<unsigned char>;

struct AlgDel {
    void operator()(ZkAlgorithmObject *a) const { ZkDestroyAlgorithmObject(&a); }
};
using Alg = std::unique_ptr<ZkAlgorithmObject, AlgDel>;

// One query: what was asked and what the library answered.
struct Query {
    ZkU32 mode;
    std::uint64_t n, h, g;
    ZkU32 line, newlineLength;
    int status;
    std::uint64_t answer;
    std::string where;
};

std::vector<std::string> modelAnswers(const std::vector<Query> &queries) {
    qbr::test::TempFile script;
    std::string text;
    for (const Query &q : queries)
        text += "encode-size --coder base64 --mode " + std::to_string(q.mode) + " --n " + std::to_string(q.n) +
                " --h " + std::to_string(q.h) + " --g " + std::to_string(q.g) + " --line " + std::to_string(q.line) +
                " --newline-length " + std::to_string(q.newlineLength) + "\n";
    if (!qbr::test::writeFile(script.path(), Bytes(text.begin(), text.end())))
        return {};
    std::istringstream lines(qbr::test::runCommand(std::string("python3 -B '") + QBR_TEST_DATA_DIR +
                                                   "/../tools/tarnix_model.py' batch '" + script.path() + "'"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("end ", 0) != 0)
            out.push_back(line);
    return out;
}

Bytes randomBytes(std::mt19937 &rng, std::size_t n) {
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// Runs one encoder call (Update or Final) with a buffer of the size asked.
int encodeCall(ZkAlgorithmObject *alg, bool final, bool decode, const Bytes &input, ZkU32 *written) {
    auto call = [&](unsigned char *out, ZkU32 size) {
        if (decode)
            return final ? ZkDecodeFinal(alg, nullptr, input.data(), ZkU32(input.size()), out, size, written)
                         : ZkDecodeUpdate(alg, nullptr, input.data(), ZkU32(input.size()), out, size, written);
        return final ? ZkEncodeFinal(alg, nullptr, input.data(), ZkU32(input.size()), out, size, written)
                     : ZkEncodeUpdate(alg, nullptr, input.data(), ZkU32(input.size()), out, size, written);
    };
    Bytes buffer(input.size() * 2 + 200);
    return call(buffer.data(), ZkU32(buffer.size()));
}

TEST(TarnixEncodeSize, AgainstTheModelAndTheEncoder) {
    qbr::test::TestContext tc;
    std::mt19937 rng(20261216);
    std::vector<Query> queries;
    std::vector<ZkU32> actual; // what the encoder wrote, per query
    std::vector<bool> exact;   // whether the answer must equal it
    for (ZkU32 line = 56; line <= 76; line += 4) {
        for (ZkU32 newline : {ZkU32(10), ZkU32(0x0D0A)}) {
            const ZkU32 nl = newline == 10 ? 1 : 2;
            const std::uint64_t perLine = line / 4 * 3;
            for (int trial = 0; trial < 6; ++trial) {
                const std::string where = "line " + std::to_string(line) + " nl " + std::to_string(nl) + " trial " +
                                          std::to_string(trial);
                ZkBase64Info info{line, newline, 1};
                ZkAlgorithmObject *made = nullptr;
                ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplBase64, &info, &made), 0);
                Alg alg(made);
                // Encoding: random chunks, then a last one.
                ASSERT_EQ(ZkEncodeInit(alg.get()), 0);
                std::uint64_t fed = 0;
                Bytes whole;
                for (int chunk = 0; chunk <= 4; ++chunk) {
                    const bool final = chunk == 4;
                    const Bytes input = randomBytes(rng, rng() % (3 * perLine));
                    std::uint64_t answer = 0;
                    const ZkU32 mode = final ? ZK_ENCODE_SIZE_ENCODE_FINAL : ZK_ENCODE_SIZE_ENCODE_UPDATE;
                    const int status = CorxBase64GetEncodeDecodeSize(alg.get(), mode, input.size(), &answer);
                    ZkU32 written = 0;
                    ASSERT_EQ(encodeCall(alg.get(), final, false, input, &written), 0) << where;
                    queries.push_back({mode, input.size(), fed % perLine, 0, line, nl, status, answer, where});
                    actual.push_back(written);
                    exact.push_back(true);
                    fed += input.size();
                    whole.insert(whole.end(), input.begin(), input.end());
                }
                // Decoding the standard encoding without line breaks, in
                // random chunks (padding only at the end).
                std::string text;
                static const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                for (std::size_t i = 0; i < whole.size(); i += 3) {
                    const unsigned v = (whole[i] << 16) | (i + 1 < whole.size() ? whole[i + 1] << 8 : 0) |
                                       (i + 2 < whole.size() ? whole[i + 2] : 0);
                    text += kAlphabet[(v >> 18) & 63];
                    text += kAlphabet[(v >> 12) & 63];
                    text += i + 1 < whole.size() ? kAlphabet[(v >> 6) & 63] : '=';
                    text += i + 2 < whole.size() ? kAlphabet[v & 63] : '=';
                }
                ASSERT_EQ(ZkDecodeInit(alg.get()), 0);
                std::size_t at = 0;
                for (int chunk = 0; chunk <= 3; ++chunk) {
                    const bool final = chunk == 3;
                    const std::size_t n = final ? text.size() - at : std::min<std::size_t>(rng() % 200, text.size() - at);
                    const Bytes input(text.begin() + at, text.begin() + at + n);
                    std::uint64_t answer = 0;
                    const ZkU32 mode = final ? ZK_ENCODE_SIZE_DECODE_FINAL : ZK_ENCODE_SIZE_DECODE_UPDATE;
                    const int status = CorxBase64GetEncodeDecodeSize(alg.get(), mode, n, &answer);
                    ZkU32 written = 0;
                    ASSERT_EQ(encodeCall(alg.get(), final, true, input, &written), 0) << where;
                    queries.push_back({mode, n, 0, at % 4, line, nl, status, answer, where});
                    actual.push_back(written);
                    exact.push_back(std::find(input.begin(), input.end(), '=') == input.end());
                    at += n;
                }
                // Another mode: 10.
                std::uint64_t answer = 0;
                EXPECT_EQ(CorxBase64GetEncodeDecodeSize(alg.get(), 5, 10, &answer), ZK_ERROR_INVALID_CALL_ORDER);
                EXPECT_EQ(CorxBase64GetEncodeDecodeSize(alg.get(), 0, 10, &answer), ZK_ERROR_INVALID_CALL_ORDER);
            }
        }
    }
    const std::vector<std::string> model = modelAnswers(queries);
    ASSERT_EQ(model.size(), queries.size()) << "the model did not answer every query";
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Query &q = queries[i];
        SCOPED_TRACE(q.where + " mode " + std::to_string(q.mode) + " n " + std::to_string(q.n) + " h " +
                     std::to_string(q.h) + " g " + std::to_string(q.g));
        EXPECT_EQ(std::to_string(q.status) + " " + std::to_string(q.answer), model[i]) << "library against model";
        if (exact[i])
            EXPECT_EQ(q.answer, actual[i]) << "the answer against what the coder wrote";
        else
            EXPECT_GE(q.answer, actual[i]) << "the answer against what the coder wrote";
    }
}

TEST(TarnixEncodeSize, CopyAnswersTheInputLength) {
    // Modes outside 1 to 4 too: copying changes no length in any mode.
    for (ZkU32 mode : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu})
        for (std::uint64_t n : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(48), std::uint64_t(1) << 40}) {
            std::uint64_t answer = 7;
            EXPECT_EQ(CorxCopyGetEncodeDecodeSize(nullptr, mode, n, &answer), ZK_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(answer, n);
        }
    EXPECT_EQ(CorxCopyGetEncodeDecodeSize(nullptr, 1, 5, nullptr), ZK_ERROR_NULL_ARG);
}

} // namespace
} // namespace tarnix_encode_size_test
