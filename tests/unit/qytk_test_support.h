// qytk_test_support.h - a BF context for the Tate-pairing tests, converters
// between the vector files' tokens and qxm_z / fp2 / pt1 values, owners of
// curves, and a random object that hands out queued bytes.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_ec1.h"
#include "qbr-core/crypto/qytk/xpi/xpi_context.h"
#include "quiblumo/quiblumo.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace qyt {

// A library context, a multiple-precision context and a bare BF context.
class Bf {
public:
    // The library context in tc_ is already built when this body runs; the multiple-precision
    // context is made from it, and the BF context from both, so the order is fixed.
    explicit Bf(bool withErrors = true, ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(withErrors, memory) {
        if (ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_) != 0)
            throw std::runtime_error("ZkCreateMpIntCtx");
        if (bfContextNewBare(tc_.ctx(), mp_, &bf_) != 0)
            throw std::runtime_error("bfContextNewBare");
    }
    // Teardown runs in reverse: the BF context was made from mp_, so it goes first. tc_ is
    // destroyed after this body, so the library context outlives both.
    ~Bf() {
        bfContextDelBare(bf_);
        ZkDestroyMpIntCtx(&mp_);
    }
    Bf(const Bf &) = delete;
    Bf &operator=(const Bf &) = delete;
    // The accessors lend their handles; the Bf keeps ownership, so it must outlive every value,
    // point and curve made from it.
    bfContext bf() const { return bf_; }
    ZkMpIntCtx *mp() const { return mp_; }
    ZkLibCtx *lib() const { return tc_.ctx(); }
    const qbr::test::TestContext &tc() const { return tc_; }

private:
    qbr::test::TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    bfContext bf_ = nullptr;
};

// Owners.
struct ZDel {
    void operator()(qxm_zRec *z) const { qxm_zDel(z); }
};
using Z = std::unique_ptr<qxm_zRec, ZDel>;
struct Fp2Del {
    void operator()(fp2Rec *x) const { fp2Del(x); }
};
using F2 = std::unique_ptr<fp2Rec, Fp2Del>;
struct PtDel {
    void operator()(pt1Rec *p) const { pt1Del(p); }
};
using Pt = std::unique_ptr<pt1Rec, PtDel>;
struct EcDel {
    void operator()(ec1Rec *e) const { ec1Del(e); }
};
using Ec = std::unique_ptr<ec1Rec, EcDel>;

// An odd count of digits gets a leading zero, so "abc" becomes "0abc" and decodes to the bytes 0a
// bc. An empty string stays empty.
inline std::vector<unsigned char> hexBytes(std::string hex) {
    if (hex.size() % 2 != 0)
        hex = "0" + hex;
    return qbr::test::fromHex(hex);
}

inline Z newZ(const Bf &b) {
    qxm_z z = nullptr;
    if (qxm_zNew(b.mp(), &z) != 0)
        throw std::runtime_error("qxm_zNew");
    return Z(z);
}

// A non-negative hexadecimal integer ("-" prefix for a negative one).
inline void setHex(qxm_z z, const std::string &text) {
    // Only the digits after the sign are decoded; the sign is applied afterwards by subtracting
    // the magnitude from zero, so "-1f" is read as 1f and then negated.
    const bool negative = !text.empty() && text[0] == '-';
    const std::vector<unsigned char> bytes = hexBytes(negative ? text.substr(1) : text);
    if (qxm_zRawDecode(z, bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0)
        throw std::runtime_error("qxm_zRawDecode");
    if (negative) {
        qxm_zMulUI(z, z, 1);
        qbr::qy::Temps<1> zero(z->ctx);
        qxm_zSub(z, zero[0], z);
    }
}

inline Z zHex(const Bf &b, const std::string &text) {
    Z z = newZ(b);
    setHex(z.get(), text);
    return z;
}

// Encodes the value as base-256 digits and strips the leading zeros of the hex text: bytes 0a bc
// give "0abc", then "abc". A failed encoding gives "?" instead of throwing, so it shows up as a
// mismatch in a comparison.
inline std::string hexOf(const qxm_zRec *z) {
    const std::uint32_t n = qxm_zSizeInBase(z, 256);
    std::vector<unsigned char> bytes(n);
    if (qxm_zRawEncode(bytes.data(), n, z) != 0)
        return "?";
    std::string hex = qbr::test::toHex(bytes);
    // No nonzero digit at all means the value is zero, which is written as a single "0" and not as
    // an empty string.
    const std::size_t first = hex.find_first_not_of('0');
    std::string out = first == std::string::npos ? "0" : hex.substr(first);
    return qxm_zSgn(z) < 0 ? "-" + out : out;
}

// An empty part between separators is kept, but none is produced after a final one: "a,,b" gives
// three parts, "a,b," gives two and an empty text gives none.
inline std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

inline F2 newF2(const Bf &b) {
    fp2 x = nullptr;
    if (fp2New(b.bf(), &x) != 0)
        throw std::runtime_error("fp2New");
    return F2(x);
}

// The token is "a,b" for a + b i. The parts are stored as written, with no reduction modulo p, so
// callers pass values already in range.
inline void setF2(fp2 x, const std::string &token) {
    const auto parts = split(token, ',');
    if (parts.size() != 2)
        throw std::runtime_error("bad fp2 token " + token);
    setHex(x->a, parts[0]);
    setHex(x->b, parts[1]);
}

inline F2 f2Tok(const Bf &b, const std::string &token) {
    F2 x = newF2(b);
    setF2(x.get(), token);
    return x;
}

inline std::string tokOf(const fp2Rec *x) { return hexOf(x->a) + "," + hexOf(x->b); }

inline Pt newPt(const Bf &b) {
    pt1 p = nullptr;
    if (pt1New(&p, b.bf()) != 0)
        throw std::runtime_error("pt1New");
    return Pt(p);
}

// Takes "O" for the point at infinity, or four integers in the order x.a, x.b, y.a, y.b, the order
// tokOf writes. Nothing here checks that the point lies on a curve.
inline void setPt(pt1 p, const std::string &token) {
    if (token == "O") {
        pt1Set0(p);
        return;
    }
    const auto parts = split(token, ',');
    if (parts.size() != 4)
        throw std::runtime_error("bad point token " + token);
    setHex(p->x->a, parts[0]);
    setHex(p->x->b, parts[1]);
    setHex(p->y->a, parts[2]);
    setHex(p->y->b, parts[3]);
    // The point may have been set to infinity earlier; unless the flag is cleared, tokOf would
    // still print "O" despite the new coordinates.
    p->infinity = 0;
}

inline Pt ptTok(const Bf &b, const std::string &token) {
    Pt p = newPt(b);
    setPt(p.get(), token);
    return p;
}

inline std::string tokOf(const pt1Rec *p) {
    if (p->infinity != 0)
        return "O";
    return tokOf(p->x) + "," + tokOf(p->y);
}

// The Fp operations of the limb kernels run on this thread while the object
// lives, one letter each (xbn_limbs.h).
class OpTrace {
public:
    // The buffer gets its full size of 4194304 letters here and never grows, so the pointer kept
    // in t_ stays valid.
    OpTrace() : ops_(1u << 22) {
        t_ = qbr::qy::FpTrace{ops_.data(), static_cast<std::uint32_t>(ops_.size()), 0, 0};
        qbr::qy::gFpTrace.store(&t_);
    }
    // Stores null and not an earlier trace, so two objects with overlapping lives would cut each
    // other off; keep one at a time.
    ~OpTrace() { qbr::qy::gFpTrace.store(nullptr); }
    OpTrace(const OpTrace &) = delete;
    OpTrace &operator=(const OpTrace &) = delete;
    // Dropped operations fail the test but do not stop it; the letters recorded so far are still
    // returned.
    std::string text() const {
        EXPECT_EQ(t_.dropped, 0u);
        return std::string(ops_.data(), t_.used);
    }

private:
    std::vector<char> ops_;
    qbr::qy::FpTrace t_{};
};

// The curves of tests/data/tate/curves.txt by name: q, h and the generator.
struct CurveLine {
    std::string q, h, p, generator;
    int status = 0;
};

inline std::map<std::string, CurveLine> curveLines() {
    std::map<std::string, CurveLine> lines;
    for (const auto &line : qbr::test::readDataFile("tate/curves.txt")) {
        const auto &f = line.fields;
        // Field 12, the generator, is the highest index read below, hence at least 13 fields.
        if (f.size() < 13 || f[0] == "-")
            continue;
        // The initialisers follow the member order of CurveLine, so status comes last although it
        // is field 3. A repeated name keeps its last line.
        lines[f[0]] = CurveLine{f[1], f[2], f[4], f[12], std::stoi(f[3])};
    }
    return lines;
}

inline Ec makeCurve(const Bf &b, const std::string &q, const std::string &h) {
    Z zq = zHex(b, q), zh = zHex(b, h);
    ec1 e = nullptr;
    if (ec1New(&e, zq.get(), zh.get(), b.bf()) != 0)
        throw std::runtime_error("ec1New " + q);
    return Ec(e);
}

// Curves made on first use, kept for the test's life.
class Curves {
public:
    // Only a reference to b is kept, so declare the Bf before the Curves.
    explicit Curves(const Bf &b) : b_(b), lines_(curveLines()) {}
    // The returned curve stays owned by made_ and remains valid as others are added. An unknown
    // name throws from at(). First use changes the map without a lock, so fetch curves before
    // starting threads.
    ec1 operator[](const std::string &name) {
        auto it = made_.find(name);
        if (it != made_.end())
            return it->second.get();
        const CurveLine &line = lines_.at(name);
        // The right side is evaluated first, so if makeCurve throws, no null entry is left for a
        // later lookup to find.
        return (made_[name] = makeCurve(b_, line.q, line.h)).get();
    }
    const CurveLine &line(const std::string &name) const { return lines_.at(name); }

private:
    const Bf &b_;
    std::map<std::string, CurveLine> lines_;
    std::map<std::string, Ec> made_;
};

// A random object over a queue of bytes; a draw longer than what is left
// fails (with ZK_ERROR_RANDOM_FAILURE-like status kEmpty) and takes nothing.
struct ByteQueue {
    std::deque<unsigned char> bytes;
    std::size_t used = 0;
};
inline constexpr int kEmpty = ZK_ERROR_GENERAL;

inline int queueGenerate(ZkRandomObject *object, unsigned char *out, std::uint32_t length) {
    auto *queue = static_cast<ByteQueue *>(object->generatorCtx);
    // Checked before any byte moves: with 3 bytes left, a draw of 4 fails, and a following draw of
    // 3 still succeeds.
    if (queue->bytes.size() < length)
        return kEmpty;
    for (std::uint32_t i = 0; i < length; ++i) {
        out[i] = queue->bytes.front();
        queue->bytes.pop_front();
    }
    queue->used += length;
    return 0;
}

// Called back by ZkCreateRandomObject to install the generator; info is the ByteQueue passed
// there, which the object borrows.
inline int queueImpl(ZkRandomObject **object, void *info, ZkU32) {
    (*object)->generate = queueGenerate;
    (*object)->generatorCtx = info;
    return 0;
}

class QueueRandom {
public:
    QueueRandom(ZkLibCtx *lib, const std::vector<unsigned char> &bytes) {
        queue_.bytes.assign(bytes.begin(), bytes.end());
        if (ZkCreateRandomObject(lib, queueImpl, &queue_, &random_) != 0)
            throw std::runtime_error("ZkCreateRandomObject");
    }
    ~QueueRandom() { ZkDestroyRandomObject(&random_); }
    // The random object holds the address of this queue_, so a copy would draw from the wrong
    // queue and destroy the object twice.
    QueueRandom(const QueueRandom &) = delete;
    QueueRandom &operator=(const QueueRandom &) = delete;
    ZkRandomObject *get() const { return random_; }
    // Counts the bytes of successful draws only, so a test can check exactly how much randomness
    // was consumed.
    std::size_t used() const { return queue_.used; }

private:
    ByteQueue queue_;
    ZkRandomObject *random_ = nullptr;
};

} // namespace qyt
