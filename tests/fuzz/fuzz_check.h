// fuzz_check.h - what the fuzz targets share: a check that names the broken
// invariant before it aborts (libFuzzer and the replay both stop on the
// abort and keep the input), a reader of the control octets that lead each
// input, and one library context per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "quiblumo/zk_status.h"
#include "quiblumo/zk_types.h"

#define FUZZ_CHECK(condition)                                                                                  \
    do {                                                                                                       \
        if (!(condition))                                                                                      \
            ::qbr::fuzz::fail(__FILE__, __LINE__, #condition);                                                 \
    } while (0)

// A status that must be one of a list: FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_...}).
#define FUZZ_CHECK_STATUS(status, ...)                                                                         \
    do {                                                                                                       \
        const int fuzzStatus_ = (status);                                                                      \
        if (!::qbr::fuzz::oneOf(fuzzStatus_, __VA_ARGS__))                                                     \
            ::qbr::fuzz::failStatus(__FILE__, __LINE__, #status, fuzzStatus_);                                 \
    } while (0)

namespace qbr::fuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s\n", file, line, what);
    std::abort();
}

[[noreturn]] inline void failStatus(const char *file, int line, const char *what, int status) {
    std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s answered %d (%s), not one of the expected statuses\n",
                 file, line, what, status, ZkGetErrorAsString(nullptr, static_cast<ZkU32>(status)));
    std::abort();
}

inline bool oneOf(int status, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (status == a)
            return true;
    return false;
}

// Takes control octets off the front of an input; past its end every take
// answers 0, so short inputs still run.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | byte();
        return w;
    }
    const std::uint8_t *rest() const { return data_ + (at_ < size_ ? at_ : size_); }
    std::size_t restSize() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The output-buffer rule of a writing call write(out, size, &length): with
// no buffer, and with one octet too few, it answers ZK_ERROR_BUFFER_TOO_SMALL
// with the needed length and writes nothing; with exactly that many it
// writes them and nothing past them.  A call whose needed length is a bound
// (Bound::Most: a numbers format announces its widest text) may write fewer.
// Returns the status of the last call
// (any other status of the measuring call is returned as it is, with
// nothing in *out) and the written octets in *out.
enum class Bound { Exact, Most };

template <typename Write>
int writeByRule(Write &&write, std::vector<std::uint8_t> *out, Bound bound = Bound::Exact) {
    out->clear();
    ZkU32 needed = 0xFFFFFFFFu;
    int status = write(nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    FUZZ_CHECK(needed != 0xFFFFFFFFu && needed > 0 && needed < (1u << 24));
    constexpr std::size_t kGuard = 8;
    std::vector<std::uint8_t> buffer(needed + kGuard, 0xA5);
    ZkU32 length = 0;
    status = write(buffer.data(), needed - 1, &length);
    FUZZ_CHECK(status == ZK_ERROR_BUFFER_TOO_SMALL);
    FUZZ_CHECK(length == needed);
    for (std::uint8_t b : buffer)
        FUZZ_CHECK(b == 0xA5);
    length = 0;
    status = write(buffer.data(), needed, &length);
    if (status != 0)
        return status;
    FUZZ_CHECK(bound == Bound::Exact ? length == needed : length <= needed);
    for (std::size_t i = needed; i < buffer.size(); ++i)
        FUZZ_CHECK(buffer[i] == 0xA5);
    out->assign(buffer.begin(), buffer.begin() + length);
    return 0;
}

// An exactly sized heap copy of some octets, so that the address sanitizer
// sees a read past the end.
class Exact {
public:
    Exact(const std::uint8_t *data, std::size_t size) : bytes_(new std::uint8_t[size > 0 ? size : 1]), size_(size) {
        if (size > 0)
            std::memcpy(bytes_, data, size);
    }
    explicit Exact(const std::vector<std::uint8_t> &v) : Exact(v.data(), v.size()) {}
    ~Exact() { delete[] bytes_; }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    const std::uint8_t *data() const { return bytes_; }
    ZkU32 size() const { return static_cast<ZkU32>(size_); }

private:
    std::uint8_t *bytes_;
    std::size_t size_;
};

// One library context for the process, over the default providers with an
// error context (failures are recorded, so the recording paths run too).
ZkLibCtx *context();

} // namespace qbr::fuzz
