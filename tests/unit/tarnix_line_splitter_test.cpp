// Tests of the line splitter of the secure-file and secure-mail readers:
// the cases of tests/data/tarnix/line_splitter.txt one call each, and a
// text of mixed terminators split at every point and fed in pieces, whose
// lines must equal those of a plain reference split done here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/common/line_splitter.h"
#include "quiblumo/zk_status.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace tarnix_line_splitter_test {
namespace {

std::string unescape(const std::string &field) {
    if (field == "-")
        return {};
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        switch (field[++i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        case '0': out += '\0'; break;
        default: out += field[i]; break;
        }
    }
    return out;
}

class Block {
public:
    explicit Block(ZkMemoryCtx *memory) : memory_(memory) {}
    ~Block() { CorxJQBlockFree(memory_, &block_); }
    CorxJQBlock *get() { return &block_; }
    std::string text() const { return std::string(reinterpret_cast<const char *>(block_.data), block_.length); }

private:
    ZkMemoryCtx *memory_;
    CorxJQBlock block_{};
};

class LineSplitterTest : public ::testing::Test {
protected:
    ZkMemoryCtx *memory() const { return tc.ctx()->memory; }
    qbr::test::TestContext tc;
};

TEST_F(LineSplitterTest, CasesOfTheTable) {
    const auto lines = qbr::test::readDataFile("tarnix/line_splitter.txt");
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 9u);
        const ZkU32 flags = static_cast<ZkU32>(std::stoul(line.fields[0]));
        const ZkU32 max = static_cast<ZkU32>(std::stoul(line.fields[1]));
        Block block(memory());
        const std::string before = unescape(line.fields[2]);
        ASSERT_EQ(CorxJQBlockAppend(memory(), block.get(), reinterpret_cast<const std::uint8_t *>(before.data()),
                                    static_cast<ZkU32>(before.size())),
                  0);
        const std::string input = unescape(line.fields[3]);
        ZkU32 consumed = 99, complete = 99, terminator = 99;
        const int status = CorxJQGetNextBlock(memory(), block.get(),
                                              reinterpret_cast<const std::uint8_t *>(input.data()),
                                              static_cast<ZkU32>(input.size()), flags, max, &consumed, &complete,
                                              &terminator);
        EXPECT_EQ(status, std::stoi(line.fields[4]));
        EXPECT_EQ(consumed, std::stoul(line.fields[5]));
        EXPECT_EQ(complete, std::stoul(line.fields[6]));
        EXPECT_EQ(terminator, std::stoul(line.fields[7]));
        EXPECT_EQ(block.text(), unescape(line.fields[8]));
    }
}

// The lines of text by the plain rule: up to and including LF, CR LF, or a
// CR not followed by LF; a last line without terminator stays incomplete.
std::vector<std::string> referenceLines(const std::string &text, std::string &rest) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        current += text[i];
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n')) {
            out.push_back(current);
            current.clear();
        }
    }
    rest = current;
    return out;
}

// Feeds text in the given pieces, collecting complete lines the reader's
// way (a call per line until a piece is used up).
std::vector<std::string> splitInPieces(ZkMemoryCtx *memory, const std::string &text,
                                       const std::vector<std::size_t> &cuts, std::string &rest) {
    std::vector<std::string> out;
    Block block(memory);
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (std::size_t end : ends) {
        const auto *piece = reinterpret_cast<const std::uint8_t *>(text.data()) + from;
        ZkU32 left = static_cast<ZkU32>(end - from);
        do {
            ZkU32 consumed = 0, complete = 0, terminator = 0;
            EXPECT_EQ(CorxJQGetNextBlock(memory, block.get(), piece, left, kJQKeepTerminator, 0, &consumed, &complete,
                                         &terminator),
                      0);
            EXPECT_LE(consumed, left);
            piece += consumed;
            left -= consumed;
            if (complete) {
                const std::string line = block.text();
                EXPECT_EQ(terminator, line.size() >= 2 && line.substr(line.size() - 2) == "\r\n" ? 2u : 1u);
                out.push_back(line);
                CorxJQBlockDrop(block.get(), block.get()->length);
            } else if (left != 0) {
                ADD_FAILURE() << "an incomplete line left input behind";
                break;
            }
        } while (left != 0);
        from = end;
    }
    // A CR at the very end stays pending: the reference counts it in the rest.
    rest = block.text();
    return out;
}

TEST_F(LineSplitterTest, EveryTwoWaySplitGivesTheSameLines) {
    const std::string text = "version: 1\r\n\r\nfirst\nsecond\rthird\r\n\n\r\rlast";
    std::string wantRest;
    const auto want = referenceLines(text, wantRest);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string rest;
        EXPECT_EQ(splitInPieces(memory(), text, {cut}, rest), want);
        EXPECT_EQ(rest, wantRest);
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i)
        everyByte.push_back(i);
    std::string rest;
    EXPECT_EQ(splitInPieces(memory(), text, everyByte, rest), want);
    EXPECT_EQ(rest, wantRest);
}

// A line that ends in CR at the end of the text is complete only with the
// flag that lets a CR at the end of the input end it.
TEST_F(LineSplitterTest, TrailingCarriageReturn) {
    const std::string text = "END\r";
    for (ZkU32 flags : {kJQKeepTerminator, kJQKeepTerminator | kJQCrEndsAtInputEnd}) {
        Block block(memory());
        ZkU32 consumed = 0, complete = 0, terminator = 0;
        ASSERT_EQ(CorxJQGetNextBlock(memory(), block.get(), reinterpret_cast<const std::uint8_t *>(text.data()), 4,
                                     flags, 0, &consumed, &complete, &terminator),
                  0);
        EXPECT_EQ(consumed, 4u);
        EXPECT_EQ(complete, (flags & kJQCrEndsAtInputEnd) != 0 ? 1u : 0u);
    }
}

TEST_F(LineSplitterTest, NullArguments) {
    Block block(memory());
    ZkU32 a = 0, b = 0, c = 0;
    const std::uint8_t byte = 'x';
    EXPECT_EQ(CorxJQGetNextBlock(nullptr, block.get(), &byte, 1, 0, 0, &a, &b, &c), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJQGetNextBlock(memory(), nullptr, &byte, 1, 0, 0, &a, &b, &c), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJQGetNextBlock(memory(), block.get(), &byte, 1, 0, 0, nullptr, &b, &c), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxJQGetNextBlock(memory(), block.get(), nullptr, 5, 0, 0, &a, &b, &c), 0);
    EXPECT_EQ(a, 0u);
}

} // namespace
} // namespace tarnix_line_splitter_test
