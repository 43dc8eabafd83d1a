// Replays the operation sequences of an independent model of the memory
// stream (tests/tools/memstream_model.py, tests/data/streams/
// memstream_sequences.txt) through the public stream calls: every status,
// count, position, size and byte agrees with the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quiblumo/quiblumo.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

// "-" or "<length>.<seed>" as the model writes it.
std::vector<unsigned char> patternOf(const std::string &field) {
    std::vector<unsigned char> out;
    if (field == "-")
        return out;
    const std::size_t dot = field.find('.');
    const std::uint64_t length = std::stoull(field.substr(0, dot));
    const std::uint64_t seed = std::stoull(field.substr(dot + 1));
    out.resize(length);
    for (std::uint64_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>((seed * 131 + i * 7 + (i >> 8) * 3) & 0xFF);
    return out;
}

std::string fnvOf(const void *bytes, std::uint64_t length) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (std::uint64_t i = 0; i < length; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string numberOrDash(int status, std::uint64_t value) { return status == 0 ? std::to_string(value) : "-"; }

struct Slot {
    ZkStreamObject *stream = nullptr;
    std::vector<unsigned char> callerData; // a buffer the stream does not own
};

class Replay {
public:
    explicit Replay(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Replay() { reset(); }

    void reset() {
        for (Slot &s : slots_) {
            ZkDestroyStreamObject(&s.stream);
            s.callerData.clear();
        }
    }

    // One line; false when it names a stream that does not exist.
    void run(const std::vector<std::string> &f, const std::string &where) {
        const std::string &op = f[0];
        if (op == "create") {
            Slot &s = slot(f[1]);
            ZkDestroyStreamObject(&s.stream);
            s.callerData.clear();
            int status = 0;
            if (f[2] == "null") {
                status = ZkCreateStreamObject(ctx_, ZkStreamImplMemory, nullptr, &s.stream);
                EXPECT_EQ(std::to_string(status), f[3]) << where;
            } else {
                const std::vector<unsigned char> data = patternOf(f[2]);
                const ZkU32 mode = static_cast<ZkU32>(std::stoul(f[3]));
                const ZkU32 flags = static_cast<ZkU32>(std::stoul(f[4]));
                ZkMemoryStreamInfo info{nullptr, data.size(), mode, flags};
                void *owned = nullptr;
                if (!data.empty() && (flags & ZK_MEMORY_STREAM_OWNS_BUFFER) != 0) {
                    ASSERT_EQ(ZkMalloc(ctx_, static_cast<ZkU32>(data.size()), 0, &owned), 0) << where;
                    std::memcpy(owned, data.data(), data.size());
                    info.buffer = owned;
                } else if (!data.empty()) {
                    s.callerData = data;
                    info.buffer = s.callerData.data();
                }
                status = ZkCreateStreamObject(ctx_, ZkStreamImplMemory, &info, &s.stream);
                EXPECT_EQ(std::to_string(status), f[5]) << where;
                if (status != 0)
                    ZkFree(ctx_, &owned); // the model never hands a refused stream a buffer to own
            }
            EXPECT_EQ(s.stream != nullptr, status == 0) << where;
            return;
        }
        if (op == "copy" || op == "section") {
            const bool section = op == "section";
            ZkStreamObject *src = slot(f[1]).stream;
            ZkStreamObject *dst = slot(section ? f[4] : f[2]).stream;
            ASSERT_TRUE(src != nullptr && dst != nullptr) << where;
            std::uint64_t copied = 12345;
            const int status = section ? ZkStreamCopySection(src, std::stoull(f[2]), std::stoull(f[3]), dst, &copied)
                                       : ZkStreamCopy(src, dst, &copied);
            EXPECT_EQ(std::to_string(status), f[section ? 5 : 3]) << where;
            EXPECT_EQ(std::to_string(copied), f[section ? 6 : 4]) << where;
            return;
        }
        ZkStreamObject *s = slot(f[1]).stream;
        ASSERT_NE(s, nullptr) << where;
        if (op == "open") {
            EXPECT_EQ(std::to_string(ZkStreamOpen(s, static_cast<ZkU32>(std::stoul(f[2])))), f[3]) << where;
        } else if (op == "close") {
            EXPECT_EQ(std::to_string(ZkStreamClose(s)), f[2]) << where;
        } else if (op == "isopen") {
            int open = -1;
            EXPECT_EQ(std::to_string(ZkStreamIsOpen(s, &open)), f[2]) << where;
            EXPECT_EQ(std::to_string(open), f[3]) << where;
        } else if (op == "read") {
            const std::uint64_t length = std::stoull(f[2]);
            std::vector<unsigned char> buffer(length + 1);
            std::uint64_t got = 12345;
            EXPECT_EQ(std::to_string(ZkStreamRead(s, buffer.data(), length, &got)), f[3]) << where;
            EXPECT_EQ(std::to_string(got), f[4]) << where;
            if (got <= length) {
                EXPECT_EQ(fnvOf(buffer.data(), got), f[5]) << where;
            }
        } else if (op == "write") {
            const std::vector<unsigned char> data = patternOf(f[2]);
            EXPECT_EQ(std::to_string(ZkStreamWrite(s, data.empty() ? nullptr : data.data(), data.size())), f[3])
                << where;
        } else if (op == "seek") {
            const std::int64_t offset = std::stoll(f[2]);
            EXPECT_EQ(std::to_string(ZkStreamSetPosition(s, offset, static_cast<ZkU32>(std::stoul(f[3])))), f[4])
                << where;
        } else if (op == "pos" || op == "size") {
            std::uint64_t value = 0;
            const int status = op == "pos" ? ZkStreamGetPosition(s, &value) : ZkStreamGetSize(s, &value);
            EXPECT_EQ(std::to_string(status), f[2]) << where;
            EXPECT_EQ(numberOrDash(status, value), f[3]) << where;
        } else if (op == "buffer") {
            void *bytes = nullptr;
            std::uint64_t size = 0;
            const int status = ZkStreamGetBuffer(s, &bytes, &size);
            EXPECT_EQ(std::to_string(status), f[2]) << where;
            EXPECT_EQ(numberOrDash(status, size), f[3]) << where;
            if (status == 0) {
                EXPECT_TRUE(size == 0 || bytes != nullptr) << where;
                EXPECT_EQ(fnvOf(bytes, size), f[4]) << where;
            }
        } else {
            ADD_FAILURE() << where << ": unknown line";
        }
    }

private:
    Slot &slot(const std::string &field) { return slots_[field == "1" ? 1 : 0]; }

    ZkLibCtx *ctx_;
    Slot slots_[2];
};

TEST(MemoryStreamModel, SequencesAgree) {
    qbr::test::TestContext context;
    const auto lines = qbr::test::readDataFile("streams/memstream_sequences.txt");
    ASSERT_FALSE(lines.empty());
    Replay replay(context.ctx());
    std::string label;
    int sequences = 0, operations = 0;
    for (const auto &line : lines) {
        const auto &f = line.fields;
        if (f[0] == "seq") {
            label = f[1];
            replay.reset();
            ++sequences;
            continue;
        }
        if (f[0] == "end") {
            replay.reset();
            continue;
        }
        replay.run(f, label + " line " + std::to_string(line.lineNumber));
        ++operations;
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_GT(sequences, 300);
    EXPECT_GT(operations, 8000);
}

} // namespace
