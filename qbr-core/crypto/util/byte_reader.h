// byte_reader.h - the one reader of outside bytes, and the one builder of
// measured output.
//
// ByteReader walks a span it never leaves: every read checks what remains
// first and, when it cannot be satisfied, fails without moving, so a parser
// can try an alternative or report the failure with the reader unchanged.
// Nested elements are read through sub-readers that see only their own
// octets (readSub), never the rest of the outer span.
//
// ByteBuilder serves the measure-then-write rule: a builder without a buffer
// only counts what would be written; one with a buffer writes and refuses
// (without writing) any put that would pass its capacity.  A writer runs
// its fill once to measure and once to write, and so never writes part of
// its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qbr {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const std::uint8_t *data, std::size_t length) : data_(data), length_(data != nullptr ? length : 0) {}
    ByteReader(const char *data, std::size_t length)
        : ByteReader(reinterpret_cast<const std::uint8_t *>(data), length) {}

    std::size_t remaining() const { return length_ - at_; }
    bool empty() const { return at_ == length_; }
    // Octets read so far (the offset of the next one from the start).
    std::size_t position() const { return at_; }
    // The next unread octet (only meaningful while !empty()).
    const std::uint8_t *current() const { return data_ + at_; }

    // The next octet without moving.
    bool peek(std::uint8_t &octet) const {
        if (empty())
            return false;
        octet = data_[at_];
        return true;
    }

    // The octet `offset` places ahead of the next one, without moving.
    bool peekAt(std::size_t offset, std::uint8_t &octet) const {
        if (offset >= remaining())
            return false;
        octet = data_[at_ + offset];
        return true;
    }

    bool readU8(std::uint8_t &octet) {
        if (!peek(octet))
            return false;
        ++at_;
        return true;
    }

    // A big-endian unsigned number of `count` octets (at most 8).
    bool readBigEndian(std::size_t count, std::uint64_t &value) {
        if (count > 8 || remaining() < count)
            return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < count; ++i)
            v = (v << 8) | data_[at_ + i];
        at_ += count;
        value = v;
        return true;
    }

    bool readU16(std::uint16_t &value) { return readNarrow(2, value); }
    bool readU32(std::uint32_t &value) { return readNarrow(4, value); }

    // A view of the next `count` octets; moves past them.
    bool readBytes(std::size_t count, const std::uint8_t *&view) {
        if (remaining() < count)
            return false;
        view = data_ + at_;
        at_ += count;
        return true;
    }

    // Copies the next `count` octets to `out`; moves past them.
    bool copyBytes(std::size_t count, void *out) {
        const std::uint8_t *view = nullptr;
        if (!readBytes(count, view))
            return false;
        if (count > 0)
            std::memcpy(out, view, count);
        return true;
    }

    // A reader over exactly the next `count` octets; moves past them.
    bool readSub(std::size_t count, ByteReader &sub) {
        const std::uint8_t *view = nullptr;
        if (!readBytes(count, view))
            return false;
        sub = ByteReader(view, count);
        return true;
    }

    bool skip(std::size_t count) {
        if (remaining() < count)
            return false;
        at_ += count;
        return true;
    }

    // The next octets are exactly `expected`; moves past them if so.
    bool expect(const void *expected, std::size_t count) {
        if (remaining() < count || (count > 0 && std::memcmp(data_ + at_, expected, count) != 0))
            return false;
        at_ += count;
        return true;
    }

    bool expectU8(std::uint8_t octet) { return expect(&octet, 1); }

private:
    template <typename T>
    bool readNarrow(std::size_t count, T &value) {
        std::uint64_t v = 0;
        if (!readBigEndian(count, v))
            return false;
        value = static_cast<T>(v);
        return true;
    }

    const std::uint8_t *data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t at_ = 0;
};

class ByteBuilder {
public:
    // Measures only.
    ByteBuilder() = default;
    // Writes into out[0 .. capacity).
    ByteBuilder(std::uint8_t *out, std::size_t capacity) : out_(out), capacity_(out != nullptr ? capacity : 0) {}

    bool measuring() const { return out_ == nullptr; }
    // Octets put (or counted) so far.
    std::size_t length() const { return length_; }
    // False once a put was refused; later puts are refused too.
    bool ok() const { return ok_; }

    bool putU8(std::uint8_t octet) { return putBytes(&octet, 1); }

    bool putBytes(const void *bytes, std::size_t count) {
        if (!room(count))
            return false;
        if (out_ != nullptr && count > 0)
            std::memcpy(out_ + length_, bytes, count);
        length_ += count;
        return true;
    }

    bool putFill(std::uint8_t octet, std::size_t count) {
        if (!room(count))
            return false;
        if (out_ != nullptr && count > 0)
            std::memset(out_ + length_, octet, count);
        length_ += count;
        return true;
    }

    // `count` big-endian octets of value (at most 8).
    bool putBigEndian(std::uint64_t value, std::size_t count) {
        if (count > 8 || !room(count))
            return false;
        if (out_ != nullptr)
            for (std::size_t i = 0; i < count; ++i)
                out_[length_ + i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
        length_ += count;
        return true;
    }

private:
    bool room(std::size_t count) {
        if (!ok_)
            return false;
        if (count > SIZE_MAX - length_ || (out_ != nullptr && length_ + count > capacity_)) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::uint8_t *out_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    bool ok_ = true;
};

// The output-buffer rule over a fill function `bool fill(ByteBuilder &)`
// that puts the same octets every time it runs: measures first; when `out`
// is NULL or `capacity` is below the measured length, stores the length in
// *needed and answers `tooSmall` with nothing written; otherwise writes and
// stores the written length.  A fill that fails answers `failed`.
template <typename Fill>
int writeMeasured(Fill &&fill, std::uint8_t *out, std::size_t capacity, std::size_t *needed, int tooSmall,
                  int failed) {
    ByteBuilder measure;
    if (!fill(measure) || !measure.ok())
        return failed;
    *needed = measure.length();
    if (out == nullptr || capacity < measure.length())
        return tooSmall;
    ByteBuilder write(out, measure.length());
    if (!fill(write) || !write.ok() || write.length() != measure.length())
        return failed;
    return 0;
}

} // namespace qbr
