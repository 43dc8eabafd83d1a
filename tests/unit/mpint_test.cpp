// mpint_test.cpp - multiple-precision contexts, their per-thread integer
// pools, and the provider over OpenSSL's BIGNUM.
//
// Arithmetic is checked against tests/data/mpint_vectors.txt, whose expected
// values come from Python integers (tests/tools/gen_mpint_vectors.py); RSA
// private operations against the openssl command line; pools and contexts
// with the counting memory provider.
#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/providers/mpint/mpint_openssl.h"
#include "quiblumo/quiblumo.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using qbr::test::countingMemory;
using qbr::test::readFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// ---------------------------------------------------------------------------
// Values as text: signed lower-case hex ("0x1f", "-0x1f"), as in the vector
// file.

struct Magnitude {
    bool negative = false;
    std::vector<unsigned char> bytes; // big-endian, at least one byte
};

Magnitude parseHex(const std::string &text) {
    Magnitude m;
    std::string digits = text;
    if (!digits.empty() && digits[0] == '-') {
        m.negative = true;
        digits.erase(0, 1);
    }
    if (digits.rfind("0x", 0) != 0)
        throw std::runtime_error("not a hex integer: " + text);
    digits.erase(0, 2);
    if (digits.size() % 2 != 0)
        digits.insert(0, "0");
    m.bytes = qbr::test::fromHex(digits);
    if (m.bytes.empty())
        m.bytes.push_back(0);
    return m;
}

// "0x..." of big-endian bytes, without leading zeros.
std::string signedHex(bool negative, const std::vector<unsigned char> &bytes) {
    std::string digits = toHex(bytes);
    std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return (negative ? "-0x" : "0x") + digits;
}

// ---------------------------------------------------------------------------
// A context with its table, and integers that destroy themselves.

class Int {
public:
    Int(const ZkMpIntOps *ops, ZkMpIntCtx *ctx) : ops_(ops) {
        if (ops_->CreateMpInt(ctx, &value_) != 0)
            throw std::runtime_error("CreateMpInt failed");
    }
    ~Int() { ops_->DestroyMpInt(&value_); }
    Int(const Int &) = delete;
    Int &operator=(const Int &) = delete;
    ZkMpInt *get() const { return value_; }
    operator ZkMpInt *() const { return value_; }

private:
    const ZkMpIntOps *ops_;
    ZkMpInt *value_ = nullptr;
};

int load(const ZkMpIntOps *ops, ZkMpInt *target, const std::string &hex) {
    const Magnitude m = parseHex(hex);
    return ops->OctetStringToMpInt(m.negative ? 1 : 0, m.bytes.data(), static_cast<ZkU32>(m.bytes.size()), target);
}

std::string show(const ZkMpIntOps *ops, const ZkMpInt *value) {
    int negative = 0;
    ZkU32 length = 0;
    if (ops->MpIntToOctetString(value, &negative, nullptr, 0, &length) != ZK_ERROR_BUFFER_TOO_SMALL)
        return "(size query failed)";
    std::vector<unsigned char> bytes(length);
    if (ops->MpIntToOctetString(value, &negative, bytes.data(), length, &length) != 0)
        return "(conversion failed)";
    return signedHex(negative != 0, bytes);
}

ZkMpIntCtx *makeContext(ZkLibCtx *ctx) {
    ZkMpIntCtx *mp = nullptr;
    if (ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) != 0)
        throw std::runtime_error("ZkCreateMpIntCtx failed");
    return mp;
}

const ZkMpIntOps *opsOf(ZkMpIntCtx *mp) {
    const ZkMpIntOps *ops = nullptr;
    if (ZkGetMpIntOps(mp, &ops) != 0)
        throw std::runtime_error("ZkGetMpIntOps failed");
    return ops;
}

// A library context with an error context and one multiple-precision context.
class MpIntTest : public ::testing::Test {
protected:
    void SetUp() override {
        mp = makeContext(tc.ctx());
        ops = opsOf(mp);
    }
    void TearDown() override { EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0); }

    std::unique_ptr<Int> make(const std::string &hex = "0x0") {
        auto value = std::make_unique<Int>(ops, mp);
        EXPECT_EQ(load(ops, *value, hex), 0) << hex;
        return value;
    }
    std::string text(const ZkMpInt *value) const { return show(ops, value); }
    ZkU32 innermostStatus() const {
        const std::vector<ZkU32> statuses = tc.lastStatuses();
        return statuses.empty() ? 0 : statuses.front();
    }

    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    const ZkMpIntOps *ops = nullptr;
};

// ---------------------------------------------------------------------------
// The vector runner.

struct VectorCase {
    int line = 0;
    std::string op;    // the slot name
    int alias = -1;    // @a / @b / @c: the operand that receives the result
    std::vector<std::string> in;
    std::vector<std::string> out;
};

VectorCase parseCase(const qbr::test::DataLine &line) {
    VectorCase c;
    c.line = line.lineNumber;
    c.op = line.fields.at(0);
    if (std::size_t at = c.op.find('@'); at != std::string::npos) {
        const std::string suffix = c.op.substr(at + 1);
        c.op.erase(at);
        if (suffix.size() != 1 || suffix[0] < 'a' || suffix[0] > 'c')
            throw std::runtime_error("unknown alias suffix: " + suffix);
        c.alias = suffix[0] - 'a';
    }
    bool results = false;
    for (std::size_t i = 1; i < line.fields.size(); ++i) {
        if (line.fields[i] == "->")
            results = true;
        else
            (results ? c.out : c.in).push_back(line.fields[i]);
    }
    return c;
}

class VectorRunner {
public:
    VectorRunner(const ZkMpIntOps *ops, ZkMpIntCtx *mp) : ops_(ops), mp_(mp) {}
    ~VectorRunner() {
        for (auto &entry : monts_)
            ops_->DestroyMontCtx(&entry.second);
    }

    using Handler = std::function<std::vector<std::string>(VectorRunner &, const VectorCase &)>;

    // Runs one case; false (and no result) for an op without a handler.
    bool run(const VectorCase &c, std::vector<std::string> &result) {
        auto found = handlers().find(c.op);
        if (found == handlers().end())
            return false;
        result = found->second(*this, c);
        live_.clear();
        return true;
    }

    static const std::map<std::string, Handler> &handlers();

private:
    // A fresh integer, destroyed when the case ends.
    ZkMpInt *fresh() {
        live_.push_back(std::make_unique<Int>(ops_, mp_));
        return *live_.back();
    }
    ZkMpInt *big(const std::string &hex) {
        ZkMpInt *value = fresh();
        if (load(ops_, value, hex) != 0)
            throw std::runtime_error("cannot load " + hex);
        return value;
    }
    // The result integer: the aliased operand or a fresh one.
    ZkMpInt *result(const VectorCase &c, const std::vector<ZkMpInt *> &operands) {
        if (c.alias < 0)
            return fresh();
        return operands.at(static_cast<std::size_t>(c.alias));
    }
    std::string show(const ZkMpInt *value) const { return ::show(ops_, value); }
    static std::vector<std::string> failed(int status) { return {"!" + std::to_string(status)}; }
    std::vector<std::string> one(int status, const ZkMpInt *r) const {
        return status != 0 ? failed(status) : std::vector<std::string>{show(r)};
    }
    static long long number(const std::string &text) { return std::stoll(text, nullptr, 0); }

    // One Montgomery context per modulus for the whole file, so that later
    // inversions on a modulus use its cached R^3.
    ZkMpIntMontCtx *mont(const std::string &hex) {
        ZkMpIntMontCtx *&slot = monts_[hex];
        if (slot == nullptr) {
            Int n(ops_, mp_);
            if (load(ops_, n, hex) != 0 || ops_->CreateMontCtx(n, &slot) != 0)
                throw std::runtime_error("CreateMontCtx failed for " + hex);
        }
        return slot;
    }

    using Binary = int (*)(const ZkMpInt *, const ZkMpInt *, ZkMpInt *);
    using Word = int (*)(const ZkMpInt *, ZkU32, ZkMpInt *);
    using MontUnary = int (*)(const ZkMpInt *, const ZkMpInt *, ZkMpIntMontCtx *, ZkMpInt *);

    std::vector<std::string> binary(const VectorCase &c, Binary op) {
        std::vector<ZkMpInt *> in{big(c.in.at(0)), big(c.in.at(1))};
        ZkMpInt *r = result(c, in);
        return one(op(in[0], in[1], r), r);
    }
    std::vector<std::string> word(const VectorCase &c, Word op) {
        std::vector<ZkMpInt *> in{big(c.in.at(0))};
        ZkMpInt *r = result(c, in);
        return one(op(in[0], static_cast<ZkU32>(number(c.in.at(1))), r), r);
    }
    std::vector<std::string> montUnary(const VectorCase &c, MontUnary op) {
        std::vector<ZkMpInt *> in{big(c.in.at(0)), big(c.in.at(1))};
        ZkMpInt *r = result(c, in);
        return one(op(in[0], in[1], mont(c.in.at(1)), r), r);
    }

    const ZkMpIntOps *ops_;
    ZkMpIntCtx *mp_;
    std::vector<std::unique_ptr<Int>> live_;
    std::map<std::string, ZkMpIntMontCtx *> monts_;
};

const std::map<std::string, VectorRunner::Handler> &VectorRunner::handlers() {
    using R = VectorRunner;
    using C = VectorCase;
    static const std::map<std::string, Handler> table = {
        {"Add", [](R &r, const C &c) { return r.binary(c, r.ops_->Add); }},
        {"Subtract", [](R &r, const C &c) { return r.binary(c, r.ops_->Subtract); }},
        {"Multiply", [](R &r, const C &c) { return r.binary(c, r.ops_->Multiply); }},
        {"GCD", [](R &r, const C &c) { return r.binary(c, r.ops_->GCD); }},
        {"ModReduce", [](R &r, const C &c) { return r.binary(c, r.ops_->ModReduce); }},
        {"ModInvert", [](R &r, const C &c) { return r.binary(c, r.ops_->ModInvert); }},
        {"AddUInt32", [](R &r, const C &c) { return r.word(c, r.ops_->AddUInt32); }},
        {"SubtractUInt32", [](R &r, const C &c) { return r.word(c, r.ops_->SubtractUInt32); }},
        {"MultiplyUInt32", [](R &r, const C &c) { return r.word(c, r.ops_->MultiplyUInt32); }},
        {"Square",
         [](R &r, const C &c) {
             std::vector<ZkMpInt *> in{r.big(c.in.at(0))};
             ZkMpInt *out = r.result(c, in);
             return r.one(r.ops_->Square(in[0], out), out);
         }},
        {"MpIntToMpInt",
         [](R &r, const C &c) {
             std::vector<ZkMpInt *> in{r.big(c.in.at(0))};
             ZkMpInt *out = r.result(c, in);
             return r.one(r.ops_->MpIntToMpInt(in[0], out), out);
         }},
        {"Divide",
         [](R &r, const C &c) -> std::vector<std::string> {
             std::vector<ZkMpInt *> in{r.big(c.in.at(0)), r.big(c.in.at(1))};
             ZkMpInt *quotient = r.result(c, in);
             ZkMpInt *remainder = r.fresh();
             if (int status = r.ops_->Divide(in[0], in[1], quotient, remainder); status != 0)
                 return failed(status);
             return {r.show(quotient), r.show(remainder)};
         }},
        {"DivideUInt32",
         [](R &r, const C &c) -> std::vector<std::string> {
             std::vector<ZkMpInt *> in{r.big(c.in.at(0))};
             ZkMpInt *quotient = r.result(c, in);
             ZkU32 remainder = 0xDEADu;
             if (int status = r.ops_->DivideUInt32(in[0], static_cast<ZkU32>(number(c.in.at(1))), quotient,
                                                   &remainder);
                 status != 0)
                 return failed(status);
             return {r.show(quotient), std::to_string(remainder)};
         }},
        {"ModExp",
         [](R &r, const C &c) {
             std::vector<ZkMpInt *> in{r.big(c.in.at(0)), r.big(c.in.at(1)), r.big(c.in.at(2))};
             ZkMpInt *out = r.result(c, in);
             return r.one(r.ops_->ModExp(in[0], in[1], in[2], out), out);
         }},
        {"ModExpCRT",
         [](R &r, const C &c) {
             std::vector<ZkMpInt *> in;
             for (std::size_t i = 0; i < 6; ++i)
                 in.push_back(r.big(c.in.at(i)));
             ZkMpInt *out = r.result(c, in);
             return r.one(r.ops_->ModExpCRT(in[0], in[1], in[2], in[3], in[4], in[5], out), out);
         }},
        {"ConvertToMont", [](R &r, const C &c) { return r.montUnary(c, r.ops_->ConvertToMont); }},
        {"ConvertFromMont", [](R &r, const C &c) { return r.montUnary(c, r.ops_->ConvertFromMont); }},
        {"MontSquare", [](R &r, const C &c) { return r.montUnary(c, r.ops_->MontSquare); }},
        {"MontInvert", [](R &r, const C &c) { return r.montUnary(c, r.ops_->MontInvert); }},
        {"MontMultiply",
         [](R &r, const C &c) {
             std::vector<ZkMpInt *> in{r.big(c.in.at(0)), r.big(c.in.at(1)), r.big(c.in.at(2))};
             ZkMpInt *out = r.result(c, in);
             return r.one(r.ops_->MontMultiply(in[0], in[1], in[2], r.mont(c.in.at(2)), out), out);
         }},
        {"ShiftLeftBits",
         [](R &r, const C &c) {
             ZkMpInt *a = r.big(c.in.at(0));
             return r.one(r.ops_->ShiftLeftBits(a, static_cast<int>(number(c.in.at(1)))), a);
         }},
        {"ShiftRightBits",
         [](R &r, const C &c) {
             ZkMpInt *a = r.big(c.in.at(0));
             return r.one(r.ops_->ShiftRightBits(a, static_cast<int>(number(c.in.at(1)))), a);
         }},
        {"SetBit",
         [](R &r, const C &c) {
             ZkMpInt *a = r.big(c.in.at(0));
             const auto index = static_cast<ZkU32>(number(c.in.at(1)));
             return r.one(r.ops_->SetBit(a, index, static_cast<int>(number(c.in.at(2)))), a);
         }},
        {"GetBit",
         [](R &r, const C &c) -> std::vector<std::string> {
             int bit = -1;
             if (int status = r.ops_->GetBit(r.big(c.in.at(0)), static_cast<ZkU32>(number(c.in.at(1))), &bit))
                 return failed(status);
             return {std::to_string(bit)};
         }},
        {"GetBitLength",
         [](R &r, const C &c) -> std::vector<std::string> {
             int bits = -1;
             if (int status = r.ops_->GetBitLength(r.big(c.in.at(0)), &bits))
                 return failed(status);
             return {std::to_string(bits)};
         }},
        {"Compare",
         [](R &r, const C &c) -> std::vector<std::string> {
             int order = 7;
             if (int status = r.ops_->Compare(r.big(c.in.at(0)), r.big(c.in.at(1)), &order))
                 return failed(status);
             return {std::to_string(order)};
         }},
        {"EvenOddZeroPositiveNegative",
         [](R &r, const C &c) -> std::vector<std::string> {
             int cls = 7;
             if (int status = r.ops_->EvenOddZeroPositiveNegative(r.big(c.in.at(0)), &cls))
                 return failed(status);
             return {std::to_string(cls)};
         }},
        {"OctetStringToMpInt",
         [](R &r, const C &c) {
             const std::string &field = c.in.at(1);
             if (field.rfind("h:", 0) != 0)
                 throw std::runtime_error("not a byte string: " + field);
             std::vector<unsigned char> bytes = qbr::test::fromHex(field.substr(2));
             const auto length = static_cast<ZkU32>(bytes.size());
             bytes.push_back(0); // a valid pointer even for no bytes
             ZkMpInt *out = r.fresh();
             return r.one(r.ops_->OctetStringToMpInt(static_cast<int>(number(c.in.at(0))), bytes.data(), length,
                                                      out),
                          out);
         }},
        {"MpIntToOctetString",
         [](R &r, const C &c) -> std::vector<std::string> {
             ZkMpInt *a = r.big(c.in.at(0));
             int negative = 7;
             ZkU32 length = 0;
             // The size query first, then a buffer one byte longer than needed.
             if (int status = r.ops_->MpIntToOctetString(a, &negative, nullptr, 0, &length);
                 status != ZK_ERROR_BUFFER_TOO_SMALL)
                 return {"size query answered " + std::to_string(status)};
             std::vector<unsigned char> buffer(length + 1, 0xEE);
             if (int status = r.ops_->MpIntToOctetString(a, &negative, buffer.data(), length + 1, &length))
                 return failed(status);
             if (buffer[length] != 0xEE)
                 return {"wrote past the length"};
             buffer.resize(length);
             return {std::to_string(negative), "h:" + toHex(buffer)};
         }},
        {"IntToMpInt",
         [](R &r, const C &c) {
             ZkMpInt *out = r.fresh();
             return r.one(r.ops_->IntToMpInt(static_cast<int>(number(c.in.at(0))),
                                             static_cast<int>(number(c.in.at(1))), out),
                          out);
         }},
        {"UInt32ToMpInt",
         [](R &r, const C &c) {
             ZkMpInt *out = r.fresh();
             return r.one(r.ops_->UInt32ToMpInt(static_cast<ZkU32>(number(c.in.at(0))), out), out);
         }},
        {"MpIntToInt",
         [](R &r, const C &c) -> std::vector<std::string> {
             int value = 7;
             if (int status = r.ops_->MpIntToInt(r.big(c.in.at(0)), static_cast<int>(number(c.in.at(1))), &value, 1))
                 return failed(status);
             return {std::to_string(value)};
         }},
        {"MpIntToUInt32",
         [](R &r, const C &c) -> std::vector<std::string> {
             ZkU32 value = 7;
             if (int status = r.ops_->MpIntToUInt32(r.big(c.in.at(0)), &value, 1))
                 return failed(status);
             return {std::to_string(value)};
         }},
    };
    return table;
}

std::string joined(const std::vector<std::string> &fields) {
    std::string out;
    for (const std::string &field : fields)
        out += (out.empty() ? "" : " ") + field;
    return out;
}

TEST_F(MpIntTest, VectorsMatchPythonIntegers) {
    const auto lines = qbr::test::readDataFile("mpint_vectors.txt");
    ASSERT_FALSE(lines.empty());
    VectorRunner runner(ops, mp);
    std::set<std::string> unmapped;
    std::map<std::string, int> perOp;
    for (const auto &line : lines) {
        const VectorCase c = parseCase(line);
        std::vector<std::string> expected = c.out;
        // OpenSSL 3 has no negative zero (BN_set_negative refuses one), so a
        // zero read with the negative flag is a plain zero here.
        for (std::string &field : expected)
            if (field == "-0x0")
                field = "0x0";
        std::vector<std::string> actual;
        if (!runner.run(c, actual)) {
            unmapped.insert(line.fields.at(0));
            continue;
        }
        ++perOp[c.op];
        EXPECT_EQ(joined(actual), joined(expected)) << "line " << c.line << ": " << joined(line.fields);
        // A failure is recorded where it arises.
        if (!expected.empty() && expected[0][0] == '!') {
            EXPECT_EQ(std::to_string(innermostStatus()), expected[0].substr(1)) << "line " << c.line;
        }
    }
    EXPECT_TRUE(unmapped.empty()) << "ops without a slot: " << joined({unmapped.begin(), unmapped.end()});
    // Every slot that computes a value is exercised by the file.
    for (const auto &entry : VectorRunner::handlers())
        EXPECT_GT(perOp[entry.first], 0) << entry.first << " has no vector";
}

// ---------------------------------------------------------------------------
// Cases the file cannot express: recorded statuses, argument errors, the
// Montgomery cache, CRT aliasing.

TEST_F(MpIntTest, DivisionTruncatesAndReductionIsNonNegative) {
    auto a = make("-0x7"), d = make("0x2"), q = make(), rem = make(), r = make();
    ASSERT_EQ(ops->Divide(*a, *d, *q, *rem), 0);
    EXPECT_EQ(text(*q), "-0x3");
    EXPECT_EQ(text(*rem), "-0x1");
    ASSERT_EQ(ops->ModReduce(*a, *d, *r), 0);
    EXPECT_EQ(text(*r), "0x1");
    // A negative modulus reduces into 0 to |n| - 1 as well.
    auto negative = make("-0x2");
    ASSERT_EQ(ops->ModReduce(*a, *negative, *r), 0);
    EXPECT_EQ(text(*r), "0x1");
}

struct StatusCase {
    const char *name;
    std::function<int(const ZkMpIntOps *, const std::function<ZkMpInt *(const char *)> &)> call;
    int status;
};

TEST_F(MpIntTest, FailuresAnswerTheirStatusAndAreRecordedWhereTheyArise) {
    const std::vector<StatusCase> cases = {
        {"divide by zero", [](auto o, auto v) { return o->Divide(v("0x5"), v("0x0"), v("0x0"), v("0x0")); }, 52},
        {"quotient is remainder",
         [](auto o, auto v) {
             ZkMpInt *same = v("0x0");
             return o->Divide(v("0x5"), v("0x2"), same, same);
         },
         17},
        {"word divide by zero",
         [](auto o, auto v) {
             ZkU32 rest = 0;
             return o->DivideUInt32(v("0x5"), 0, v("0x0"), &rest);
         },
         52},
        {"gcd with zero", [](auto o, auto v) { return o->GCD(v("0x0"), v("0x5"), v("0x0")); }, 52},
        {"reduce by zero", [](auto o, auto v) { return o->ModReduce(v("0x5"), v("0x0"), v("0x0")); }, 52},
        {"no inverse", [](auto o, auto v) { return o->ModInvert(v("0x4"), v("0x8"), v("0x0")); }, 53},
        {"inverse of zero", [](auto o, auto v) { return o->ModInvert(v("0x0"), v("0xb"), v("0x0")); }, 53},
        {"exponent mod zero", [](auto o, auto v) { return o->ModExp(v("0x5"), v("0x3"), v("0x0"), v("0x0")); }, 50},
        {"negative exponent without inverse",
         [](auto o, auto v) { return o->ModExp(v("0x2"), v("-0x1"), v("0x10"), v("0x0")); }, 50},
        {"empty octet string",
         [](auto o, auto v) {
             const unsigned char byte = 1;
             return o->OctetStringToMpInt(0, &byte, 0, v("0x0"));
         },
         18},
        {"out of u32 range",
         [](auto o, auto v) {
             ZkU32 value = 0;
             return o->MpIntToUInt32(v("0x100000000"), &value, 1);
         },
         51},
        {"negative shift", [](auto o, auto v) { return o->ShiftLeftBits(v("0x1"), -1); }, 3},
        {"even Montgomery modulus",
         [](auto o, auto v) {
             ZkMpIntMontCtx *mont = nullptr;
             return o->CreateMontCtx(v("0x10"), &mont);
         },
         50},
        {"zero Montgomery modulus",
         [](auto o, auto v) {
             ZkMpIntMontCtx *mont = nullptr;
             return o->CreateMontCtx(v("0x0"), &mont);
         },
         50},
        {"NULL result", [](auto o, auto v) { return o->Add(v("0x1"), v("0x1"), nullptr); }, 8},
        {"NULL out pointer", [](auto o, auto v) { return o->Compare(v("0x1"), v("0x1"), nullptr); }, 8},
    };
    for (const StatusCase &c : cases) {
        std::vector<std::unique_ptr<Int>> values;
        auto value = [&](const char *hex) {
            values.push_back(make(hex));
            return values.back()->get();
        };
        EXPECT_EQ(c.call(ops, value), c.status) << c.name;
        // Status 3 goes into the error context's out-of-memory record, which
        // counts no error until the next one.
        if (c.status == ZK_ERROR_MEMORY)
            continue;
        const std::vector<ZkU32> statuses = tc.lastStatuses();
        ASSERT_FALSE(statuses.empty()) << c.name;
        EXPECT_EQ(statuses.front(), static_cast<ZkU32>(c.status)) << c.name;
        EXPECT_EQ(tc.lastError()->entries[0].flags & ZK_ERROR_FLAG_NEW, ZK_ERROR_FLAG_NEW) << c.name;
    }
}

TEST_F(MpIntTest, RangeErrorsAreRecordedOnlyWhenAsked) {
    auto big = make("0x100000000");
    ZkU32 before = 0;
    ZkGetErrorCtxCount(tc.errors(), &before);
    ZkU32 u = 9;
    int i = 9;
    EXPECT_EQ(ops->MpIntToUInt32(*big, &u, 0), ZK_ERROR_MP_INT_RANGE);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(ops->MpIntToInt(*big, 1, &i, 0), ZK_ERROR_MP_INT_RANGE);
    EXPECT_EQ(i, 0);
    ZkU32 after = 0;
    ZkGetErrorCtxCount(tc.errors(), &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(ops->MpIntToUInt32(*big, &u, 1), ZK_ERROR_MP_INT_RANGE);
    EXPECT_EQ(innermostStatus(), static_cast<ZkU32>(ZK_ERROR_MP_INT_RANGE));
}

TEST_F(MpIntTest, OctetStringOfZeroAndShortBuffers) {
    auto zero = make("0x0"), value = make("0x123456");
    int negative = 7;
    ZkU32 length = 0;
    unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(ops->MpIntToOctetString(*zero, &negative, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xEE);
    EXPECT_EQ(ops->MpIntToOctetString(*value, &negative, buffer, 2, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer[2], 0xEE); // nothing written
    // The negative flag on zero bytes gives zero, of class zero.
    const unsigned char zeroByte = 0;
    ASSERT_EQ(ops->OctetStringToMpInt(1, &zeroByte, 1, *zero), 0);
    int cls = 7;
    ASSERT_EQ(ops->EvenOddZeroPositiveNegative(*zero, &cls), 0);
    EXPECT_EQ(cls, ZK_MP_INT_ZERO);
}

TEST_F(MpIntTest, IntConversionsAtTheEdges) {
    auto r = make();
    // INT_MIN with the signed flag: the implementer's choice is the exact value.
    ASSERT_EQ(ops->IntToMpInt(1, INT32_MIN, *r), 0);
    EXPECT_EQ(text(*r), "-0x80000000");
    // Without the flag a negative int is read as its unsigned 32 bits.
    ASSERT_EQ(ops->IntToMpInt(0, -1, *r), 0);
    EXPECT_EQ(text(*r), "0xffffffff");
    int value = 0;
    auto low = make("-0x80000000");
    EXPECT_EQ(ops->MpIntToInt(*low, 1, &value, 1), ZK_ERROR_MP_INT_RANGE);
}

TEST_F(MpIntTest, NegativeExponentInverts) {
    auto n = make("0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"); // an odd prime
    auto a = make("0x1234567890abcdef1234567890abcdef"), minusOne = make("-0x1");
    auto viaExp = make(), viaInverse = make();
    ASSERT_EQ(ops->ModExp(*a, *minusOne, *n, *viaExp), 0);
    ASSERT_EQ(ops->ModInvert(*a, *n, *viaInverse), 0);
    EXPECT_EQ(text(*viaExp), text(*viaInverse));
    // a^-e * a^e = 1, and the exponent is left as it was.
    auto e = make("0x10001"), minusE = make("-0x10001"), x = make(), y = make(), product = make();
    ASSERT_EQ(ops->ModExp(*a, *e, *n, *x), 0);
    ASSERT_EQ(ops->ModExp(*a, *minusE, *n, *y), 0);
    EXPECT_EQ(text(*minusE), "-0x10001");
    ASSERT_EQ(ops->Multiply(*x, *y, *product), 0);
    ASSERT_EQ(ops->ModReduce(*product, *n, *product), 0);
    EXPECT_EQ(text(*product), "0x1");
}

TEST_F(MpIntTest, NegativeBasesReduceIntoTheModulus) {
    // (-7)^3 = -343: 7 modulo 10 (the ordinary method), 9 modulo 11 (the
    // constant-time one).
    const struct {
        const char *n, *expected;
    } cases[] = {{"0xa", "0x7"}, {"0xb", "0x9"}};
    auto base = make("-0x7"), e = make("0x3"), r = make();
    for (const auto &c : cases) {
        auto n = make(c.n);
        ASSERT_EQ(ops->ModExp(*base, *e, *n, *r), 0) << c.n;
        EXPECT_EQ(text(*r), c.expected) << c.n;
    }
}

TEST_F(MpIntTest, TheCrtExampleOfFiveToTheSeventhModulo143) {
    // t1 = 5^7 mod 11 = 3, t2 = 5^7 mod 13 = 8: p is added before the
    // subtraction.  The result may be any of the operands.
    const char *operands[] = {"0x5", "0xb", "0xd", "0x7", "0x7", "0x6"};
    for (int target = -1; target < 6; ++target) {
        std::vector<std::unique_ptr<Int>> in;
        for (const char *hex : operands)
            in.push_back(make(hex));
        auto fresh = make();
        ZkMpInt *r = target < 0 ? fresh->get() : in[static_cast<std::size_t>(target)]->get();
        ASSERT_EQ(ops->ModExpCRT(*in[0], *in[1], *in[2], *in[3], *in[4], *in[5], r), 0) << target;
        EXPECT_EQ(text(r), "0x2f") << "result into operand " << target; // 47
    }
}

TEST_F(MpIntTest, MontgomeryIdentities) {
    // n = 2^127 - 1: k = 128, R = 2^128.
    auto n = make("0x7fffffffffffffffffffffffffffffff");
    ZkMpIntMontCtx *mont = nullptr;
    ASSERT_EQ(ops->CreateMontCtx(*n, &mont), 0);
    EXPECT_EQ(ops->CreateMontCtx(*n, &mont), ZK_ERROR_NON_NULL_ARG);
    auto a = make("0x123456789abcdef0fedcba9876543210"), b = make("0x42");
    auto am = make(), bm = make(), pm = make(), back = make(), expected = make(), one = make("0x1"), rMod = make();
    ASSERT_EQ(ops->ConvertToMont(*a, *n, mont, *am), 0);
    ASSERT_EQ(ops->ConvertToMont(*b, *n, mont, *bm), 0);
    ASSERT_EQ(ops->MontMultiply(*am, *bm, *n, mont, *pm), 0);
    ASSERT_EQ(ops->ConvertFromMont(*pm, *n, mont, *back), 0);
    ASSERT_EQ(ops->Multiply(*a, *b, *expected), 0);
    ASSERT_EQ(ops->ModReduce(*expected, *n, *expected), 0);
    EXPECT_EQ(text(*back), text(*expected));
    ASSERT_EQ(ops->MontSquare(*am, *n, mont, *pm), 0);
    ASSERT_EQ(ops->ConvertFromMont(*pm, *n, mont, *back), 0);
    ASSERT_EQ(ops->Square(*a, *expected), 0);
    ASSERT_EQ(ops->ModReduce(*expected, *n, *expected), 0);
    EXPECT_EQ(text(*back), text(*expected));
    // R mod n = 2^128 mod (2^127 - 1) = 2.
    ASSERT_EQ(ops->ConvertToMont(*one, *n, mont, *rMod), 0);
    EXPECT_EQ(text(*rMod), "0x2");

    // MontInvert then MontMultiply with the same value gives R mod n, and R^3
    // is cached by the first inversion only.
    EXPECT_EQ(mont->r3.load(), nullptr);
    auto inv = make();
    ASSERT_EQ(ops->MontInvert(*am, *n, mont, *inv), 0);
    const BIGNUM *cached = mont->r3.load();
    ASSERT_NE(cached, nullptr);
    ASSERT_EQ(ops->MontMultiply(*am, *inv, *n, mont, *pm), 0);
    EXPECT_EQ(text(*pm), text(*rMod));
    ASSERT_EQ(ops->MontInvert(*bm, *n, mont, *inv), 0);
    EXPECT_EQ(mont->r3.load(), cached);
    ASSERT_EQ(ops->MontMultiply(*bm, *inv, *n, mont, *pm), 0);
    EXPECT_EQ(text(*pm), text(*rMod));
    // The cache holds R^3 mod n, built here by converting three times.
    auto r3 = make("0x1");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ops->ConvertToMont(*r3, *n, mont, *r3), 0);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(cached)) + 1);
    const int written = BN_bn2bin(cached, bytes.data());
    bytes.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(signedHex(false, bytes), text(*r3));
    // No inverse: a multiple of the modulus' factor.
    auto zero = make("0x0");
    EXPECT_EQ(ops->MontInvert(*zero, *n, mont, *inv), ZK_ERROR_NO_INVERSE);
    // Inputs outside 0 to n - 1 are reduced first: am + 4n (beyond R) and
    // am - n give the results of am.
    auto big = make(), negative = make(), fourN = make();
    ASSERT_EQ(ops->MultiplyUInt32(*n, 4, *fourN), 0);
    ASSERT_EQ(ops->Add(*am, *fourN, *big), 0);
    ASSERT_EQ(ops->Subtract(*am, *n, *negative), 0);
    ASSERT_EQ(ops->MontMultiply(*am, *bm, *n, mont, *back), 0);
    for (ZkMpInt *same : {big->get(), negative->get()}) {
        ASSERT_EQ(ops->MontMultiply(same, *bm, *n, mont, *pm), 0);
        EXPECT_EQ(text(*pm), text(*back));
    }
    ASSERT_EQ(ops->ConvertFromMont(*am, *n, mont, *back), 0);
    for (ZkMpInt *same : {big->get(), negative->get()}) {
        ASSERT_EQ(ops->ConvertFromMont(same, *n, mont, *pm), 0);
        EXPECT_EQ(text(*pm), text(*back));
    }

    EXPECT_EQ(ops->DestroyMontCtx(&mont), 0);
    EXPECT_EQ(mont, nullptr);
    EXPECT_EQ(ops->DestroyMontCtx(&mont), 0);
    EXPECT_EQ(ops->DestroyMontCtx(nullptr), 0);
}

TEST_F(MpIntTest, OneMontgomeryContextServesManyThreads) {
    // The cache is made by whichever thread inverts first; every thread
    // inverts at once.
    // 2^521 - 1, a prime: every seed has an inverse.
    auto n = make("0x1" + std::string(130, 'f'));
    ZkMpIntMontCtx *mont = nullptr;
    ASSERT_EQ(ops->CreateMontCtx(*n, &mont), 0);
    auto rModN = make(), one = make("0x1");
    ASSERT_EQ(ops->ConvertToMont(*one, *n, mont, *rModN), 0);
    const std::string expected = text(*rModN);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Int a(ops, mp), am(ops, mp), inv(ops, mp), product(ops, mp);
            ZkU32 seed = 1000u + static_cast<ZkU32>(t);
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < 50; ++i, ++seed) {
                if (ops->UInt32ToMpInt(seed, a) != 0 || ops->ConvertToMont(a, *n, mont, am) != 0 ||
                    ops->MontInvert(am, *n, mont, inv) != 0 || ops->MontMultiply(am, inv, *n, mont, product) != 0 ||
                    show(ops, product) != expected)
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ops->DestroyMontCtx(&mont), 0);
}

// ---------------------------------------------------------------------------
// RSA private operations against the openssl command line.

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/qbr-mpint-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempDir() {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

// The hex fields of `openssl pkey -text -noout` ("modulus:" and the colon-
// separated bytes on the indented lines after it).
std::map<std::string, std::string> readKeyFields(const std::string &file) {
    std::map<std::string, std::string> fields;
    std::ifstream in(file);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ') {
            current.clear();
            if (line.back() == ':')
                current = line.substr(0, line.size() - 1);
            continue;
        }
        if (current.empty())
            continue;
        for (char ch : line)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                fields[current] += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return fields;
}

bool run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST_F(MpIntTest, RawRsaPrivateOperationMatchesOpenSslCommandLine) {
    if (!run("openssl version"))
        GTEST_SKIP() << "no openssl command";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string key = dir.path + "/key.pem", keyText = dir.path + "/key.txt",
                      message = dir.path + "/msg.bin", signature = dir.path + "/sig.bin";
    ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key + "'"));
    ASSERT_TRUE(run("openssl pkey -in '" + key + "' -text -noout -out '" + keyText + "'"));
    auto fields = readKeyFields(keyText);
    for (const char *name : {"modulus", "privateExponent", "prime1", "prime2", "exponent1", "exponent2",
                             "coefficient"})
        ASSERT_FALSE(fields[name].empty()) << name;

    // A message below the modulus: a zero byte, then 255 random bytes.
    std::mt19937 random(20240611);
    std::vector<unsigned char> m(256);
    for (std::size_t i = 1; i < m.size(); ++i)
        m[i] = static_cast<unsigned char>(random());
    {
        std::ofstream out(message, std::ios::binary);
        out.write(reinterpret_cast<const char *>(m.data()), static_cast<std::streamsize>(m.size()));
    }
    // The raw private operation m^d mod n.  OpenSSL 3's `pkeyutl -sign`
    // takes its input for a digest and refuses one of the modulus' length,
    // so the same operation is asked for as a decryption without padding.
    ASSERT_TRUE(run("openssl pkeyutl -decrypt -inkey '" + key + "' -pkeyopt rsa_padding_mode:none -in '" + message +
                    "' -out '" + signature + "'"));
    const std::vector<unsigned char> expected = readFile(signature);
    ASSERT_EQ(expected.size(), 256u);
    const std::string expectedHex = signedHex(false, expected);

    auto hex = [&](const char *name) { return "0x" + fields[name]; };
    auto n = make(hex("modulus")), d = make(hex("privateExponent")), p = make(hex("prime1")), q = make(hex("prime2")),
         dP = make(hex("exponent1")), dQ = make(hex("exponent2")), qInv = make(hex("coefficient"));
    auto base = make(signedHex(false, m)), viaExp = make(), viaCrt = make(), back = make(), e = make("0x10001");
    ASSERT_EQ(ops->ModExp(*base, *d, *n, *viaExp), 0);
    EXPECT_EQ(text(*viaExp), expectedHex);
    ASSERT_EQ(ops->ModExpCRT(*base, *p, *q, *dP, *dQ, *qInv, *viaCrt), 0);
    EXPECT_EQ(text(*viaCrt), expectedHex);
    // The public operation brings the message back.
    ASSERT_EQ(ops->ModExp(*viaCrt, *e, *n, *back), 0);
    EXPECT_EQ(text(*back), signedHex(false, m));
}

// ---------------------------------------------------------------------------
// Contexts: creation, destruction, cloning, parameters.

TEST(MpIntCtx, CreatedContextIsASharedObjectWithAFullTable) {
    TestContext tc;
    ZkMpIntCtx *mp = makeContext(tc.ctx());
    EXPECT_EQ(qbr::header(mp)->typeWord & ~qbr::kObjectFlagMask, 0x14860024u);
    EXPECT_TRUE(qbr::hasFlag(mp, qbr::kFlagShared));
    EXPECT_EQ(mp->impl, ZkMpIntImplOpenSSL);
    const ZkMpIntOps *ops = opsOf(mp);
    const auto *slots = reinterpret_cast<void (*const *)()>(ops);
    for (int i = 0; i < ZK_MP_INT_OP_COUNT; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    EXPECT_EQ(ops->CreateMpInt, CorxCreateMpIntWithPool);
    EXPECT_EQ(ops->DestroyMpInt, CorxDestroyMpIntWithPool);
    EXPECT_EQ(ops->ModExpCRT, CorxModExpCRT);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
    EXPECT_EQ(mp, nullptr);
}

int failingImpl(ZkMpIntCtx **, void *, ZkU32) { return ZK_ERROR_INVALID_INPUT; }

int recordingParam(ZkMpIntCtx *ctx, void *info, ZkU32 selector) {
    auto *seen = static_cast<std::vector<std::uintptr_t> *>(info);
    seen->push_back(reinterpret_cast<std::uintptr_t>(ctx));
    seen->push_back(selector);
    return 0;
}

TEST(MpIntCtx, ArgumentErrors) {
    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), nullptr, nullptr, &mp), ZK_ERROR_NO_IMPL);
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateMpIntCtx(nullptr, ZkMpIntImplOpenSSL, nullptr, &mp), ZK_ERROR_NULL_ARG);
    int info = 0;
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, &info, &mp), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), failingImpl, nullptr, &mp), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(mp, nullptr);

    mp = makeContext(tc.ctx());
    ZkMpIntCtx *other = mp;
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &other), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(ZkMpIntImplOpenSSL(&mp, nullptr, ZK_SEL_PARAM_SET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkMpIntImplOpenSSL(nullptr, nullptr, ZK_SEL_MP_INT_IMPL), ZK_ERROR_NULL_ARG);
    auto *notMp = reinterpret_cast<ZkMpIntCtx *>(tc.errors());
    EXPECT_EQ(ZkMpIntImplOpenSSL(&notMp, nullptr, ZK_SEL_MP_INT_IMPL), ZK_ERROR_INVALID_MP_INT_CTX);

    EXPECT_EQ(ZkSetMpIntParam(nullptr, recordingParam, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetMpIntParam(notMp, recordingParam, nullptr), ZK_ERROR_INVALID_MP_INT_CTX);
    EXPECT_EQ(ZkSetMpIntParam(mp, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    std::vector<std::uintptr_t> seen;
    EXPECT_EQ(ZkSetMpIntParam(mp, recordingParam, &seen), 0);
    EXPECT_EQ(seen, (std::vector<std::uintptr_t>{reinterpret_cast<std::uintptr_t>(mp), ZK_SEL_MP_INT_IMPL}));

    const ZkMpIntOps *ops = nullptr;
    EXPECT_EQ(ZkGetMpIntOps(nullptr, &ops), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetMpIntOps(mp, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetMpIntOps(notMp, &ops), ZK_ERROR_INVALID_MP_INT_CTX);

    EXPECT_EQ(ZkDestroyMpIntCtx(nullptr), 0);
    ZkMpIntCtx *none = nullptr;
    EXPECT_EQ(ZkDestroyMpIntCtx(&none), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&notMp), ZK_ERROR_INVALID_MP_INT_CTX);
    EXPECT_EQ(notMp, reinterpret_cast<ZkMpIntCtx *>(tc.errors()));
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST(MpIntCtx, CloneHasTheSameProviderAndPoolsOfItsOwn) {
    TestContext tc;
    ZkMpIntCtx *mp = makeContext(tc.ctx());
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(mp, &clone), 0);
    auto *copy = static_cast<ZkMpIntCtx *>(clone);
    EXPECT_TRUE(qbr::isMpIntCtx(copy));
    EXPECT_EQ(copy->impl, ZkMpIntImplOpenSSL);
    EXPECT_NE(copy->poolIndex, mp->poolIndex);
    const ZkMpIntOps *ops = opsOf(copy);
    {
        Int a(ops, copy), b(ops, copy), r(ops, copy);
        ASSERT_EQ(ops->UInt32ToMpInt(6, a), 0);
        ASSERT_EQ(ops->UInt32ToMpInt(7, b), 0);
        ASSERT_EQ(ops->Multiply(a, b, r), 0);
        EXPECT_EQ(show(ops, r), "0x2a");
    }
    EXPECT_EQ(ZkDestroyMpIntCtx(&copy), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST(MpIntCtx, DefaultContextOfTheLibraryContextIsHandedOutWithAReference) {
    TestContext tc;
    ZkMpIntCtx *slot = nullptr;
    EXPECT_EQ(CorxGetMpCtxCloneFromLibCtx(tc.ctx(), &slot), 0);
    EXPECT_EQ(slot, nullptr); // none loaded
    ZkMpIntCtx *mp = makeContext(tc.ctx());
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, mp), 0);
    ASSERT_EQ(CorxGetMpCtxCloneFromLibCtx(tc.ctx(), &slot), 0);
    EXPECT_EQ(slot, mp);
    EXPECT_EQ(qbr::header(mp)->refCount, 3u); // ours, the library context's, the slot's
    ZkMpIntCtx *kept = slot;
    EXPECT_EQ(CorxGetMpCtxCloneFromLibCtx(tc.ctx(), &slot), 0); // a full slot stays as it is
    EXPECT_EQ(slot, kept);
    EXPECT_EQ(qbr::header(mp)->refCount, 3u);
    EXPECT_EQ(ZkDestroyMpIntCtx(&slot), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

// ---------------------------------------------------------------------------
// Pools, with the counting memory provider.  No error context: recorded
// errors would allocate.

struct CountingFixture {
    CountingFixture() { countingMemory().reset(); }
    TestContext tc{false, qbr::test::countingMemoryImpl};
    long live() const { return countingMemory().live.load(); }
    long allocations() const { return countingMemory().allocations.load(); }
};

// Runs steps on a thread of its own, one at a time, when asked.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> hold(mutex_);
        step_ = std::move(step);
        wake_.notify_all();
        wake_.wait(hold, [this] { return !step_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return stop_ || step_; });
            if (step_) {
                step_();
                step_ = nullptr;
                wake_.notify_all();
                continue;
            }
            return;
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> step_;
    bool stop_ = false;
    std::thread thread_;
};

// Creates count integers, multiplies them once (for the thread's scratch)
// and destroys them, which leaves them waiting in the thread's pool.
void churn(ZkMpIntCtx *mp, int count) {
    const ZkMpIntOps *ops = opsOf(mp);
    std::vector<ZkMpInt *> values(static_cast<std::size_t>(count), nullptr);
    for (ZkMpInt *&value : values) {
        ASSERT_EQ(ops->CreateMpInt(mp, &value), 0);
        ASSERT_EQ(ops->UInt32ToMpInt(0xFFFFFFFFu, value), 0);
    }
    ASSERT_EQ(ops->Multiply(values[0], values[0], values[0]), 0);
    for (ZkMpInt *&value : values)
        ASSERT_EQ(ops->DestroyMpInt(&value), 0);
}

TEST(MpIntPool, ASecondCreationOnOneThreadReusesTheRecordWithValueZero) {
    CountingFixture f;
    ZkMpIntCtx *mp = makeContext(f.tc.ctx());
    const ZkMpIntOps *ops = opsOf(mp);
    ZkMpInt *first = nullptr;
    ASSERT_EQ(ops->CreateMpInt(mp, &first), 0);
    ZkMpInt *const record = first;
    ASSERT_EQ(ops->UInt32ToMpInt(12345, first), 0);
    ASSERT_EQ(ops->Multiply(first, first, first), 0); // makes the thread's scratch
    ASSERT_EQ(ops->DestroyMpInt(&first), 0);
    // Waiting in the pool, the record keeps its BIGNUM but not the value.
    EXPECT_TRUE(BN_is_zero(static_cast<const BIGNUM *>(record->value)));
    EXPECT_EQ(first, nullptr);
    const long before = f.allocations();
    ZkMpInt *second = nullptr;
    ASSERT_EQ(ops->CreateMpInt(mp, &second), 0);
    EXPECT_EQ(f.allocations(), before);
    EXPECT_EQ(second, record);
    EXPECT_EQ(show(ops, second), "0x0");
    ASSERT_EQ(ops->DestroyMpInt(&second), 0);
    EXPECT_EQ(ops->DestroyMpInt(&second), 0); // cleared: nothing happens
    // Steady state: arithmetic on pooled integers allocates nothing more.
    for (int i = 0; i < 100; ++i) {
        ZkMpInt *value = nullptr;
        ASSERT_EQ(ops->CreateMpInt(mp, &value), 0);
        ASSERT_EQ(ops->UInt32ToMpInt(0xFFFFFFFFu, value), 0);
        ASSERT_EQ(ops->Multiply(value, value, value), 0);
        ASSERT_EQ(ops->DestroyMpInt(&value), 0);
    }
    EXPECT_EQ(f.allocations(), before);
    EXPECT_EQ(ops->DestroyMpInt(nullptr), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST(MpIntPool, AnIntegerDestroyedOnAnotherThreadIsFreedNotPooled) {
    CountingFixture f;
    ZkMpIntCtx *mp = makeContext(f.tc.ctx());
    const ZkMpIntOps *ops = opsOf(mp);
    Worker other;
    other.run([&] { churn(mp, 1); }); // the other thread has a pool
    ZkMpInt *made = nullptr;
    ASSERT_EQ(ops->CreateMpInt(mp, &made), 0);
    const long before = f.live();
    other.run([&] { EXPECT_EQ(ops->DestroyMpInt(&made), 0); });
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(f.live(), before - 1);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST(MpIntPool, AThreadsPoolAndScratchAreFreedWhenItEnds) {
    CountingFixture f;
    ZkMpIntCtx *mp = makeContext(f.tc.ctx());
    churn(mp, 2); // this thread's state exists before the baseline
    const long baseline = f.live();
    std::thread([&] { churn(mp, 5); }).join();
    EXPECT_EQ(f.live(), baseline);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST(MpIntPool, DestroyingAContextFreesItsPoolsOnEveryThread) {
    CountingFixture f;
    {
        // The first context makes the per-thread records of both threads and
        // the library context's sets; they outlive the second one.
        ZkMpIntCtx *first = makeContext(f.tc.ctx());
        Worker other;
        churn(first, 1);
        other.run([&] { churn(first, 1); });
        const long baseline = f.live();

        ZkMpIntCtx *second = makeContext(f.tc.ctx());
        churn(second, 3);
        other.run([&] { churn(second, 4); });
        EXPECT_GT(f.live(), baseline);
        // The other thread still runs and still holds its pool of `second`.
        ASSERT_EQ(ZkDestroyMpIntCtx(&second), 0);
        EXPECT_EQ(f.live(), baseline);

        // Its index is free again and the pools work as before.
        ZkMpIntCtx *third = makeContext(f.tc.ctx());
        other.run([&] { churn(third, 2); });
        EXPECT_EQ(ZkDestroyMpIntCtx(&third), 0);
        EXPECT_EQ(f.live(), baseline);
        EXPECT_EQ(ZkDestroyMpIntCtx(&first), 0);
    }
}

TEST(MpIntPool, NothingIsLeftOnceTheLibraryContextIsGone) {
    countingMemory().reset();
    {
        TestContext tc(false, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = makeContext(tc.ctx());
        ZkMpIntCtx *clone = nullptr;
        ASSERT_EQ(ZkCloneObject(mp, reinterpret_cast<ZkObject **>(&clone)), 0);
        churn(mp, 3);
        churn(clone, 3);
        std::thread([&] { churn(mp, 2); }).join();
        ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, mp), 0);
        EXPECT_EQ(ZkDestroyMpIntCtx(&clone), 0);
        EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0); // the library context still holds it
    }
    EXPECT_EQ(countingMemory().live.load(), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 0);
}

// Creates a context, two integers and a product in a fresh library context,
// with the failAt-th allocation after the library context's own failing (0:
// none).  Returns the status and the number of allocations asked for.
int createAndMultiply(long failAt, long *calls) {
    countingMemory().reset();
    int status = 0;
    {
        TestContext tc(false, qbr::test::countingMemoryImpl);
        const long made = countingMemory().mallocCalls.load();
        if (failAt > 0)
            countingMemory().failAt = made + failAt;
        ZkMpIntCtx *mp = nullptr;
        status = ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkMpInt *a = nullptr, *b = nullptr;
        const ZkMpIntOps *ops = status == 0 ? opsOf(mp) : nullptr;
        if (status == 0)
            status = ops->CreateMpInt(mp, &a);
        if (status == 0)
            status = ops->CreateMpInt(mp, &b);
        if (status == 0)
            status = ops->Multiply(a, a, b);
        *calls = countingMemory().mallocCalls.load() - made;
        countingMemory().failAt = -1;
        if (ops != nullptr) {
            ops->DestroyMpInt(&a);
            ops->DestroyMpInt(&b);
        }
        EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
    }
    return status;
}

TEST(MpIntPool, FailedAllocationsLeaveNothingBehind) {
    long total = 0;
    ASSERT_EQ(createAndMultiply(0, &total), 0);
    ASSERT_GT(total, 10); // the context, its sets and records, the integers
    // Every one of those allocations fails in turn: each failure answers 3
    // and everything made before it is freed.
    for (long failAt = 1; failAt <= total; ++failAt) {
        long calls = 0;
        EXPECT_EQ(createAndMultiply(failAt, &calls), ZK_ERROR_MEMORY) << "allocation " << failAt;
        EXPECT_EQ(countingMemory().live.load(), 0) << "allocation " << failAt;
    }
}

// ---------------------------------------------------------------------------
// Threads sharing one context.

TEST(MpIntThreads, ThreadsShareOneContextAndHandIntegersOn) {
    TestContext tc;
    ZkMpIntCtx *mp = makeContext(tc.ctx());
    const ZkMpIntOps *ops = opsOf(mp);
    // Fermat: a^(p-1) = 1 mod p for the prime p = 2^127 - 1.
    const std::string p = "0x7fffffffffffffffffffffffffffffff", pMinusOne = "0x7ffffffffffffffffffffffffffffffe";
    constexpr int kThreads = 8;
    std::mutex handMutex;
    std::vector<ZkMpInt *> handed; // integers made by one thread, destroyed by another
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Int modulus(ops, mp), exponent(ops, mp), base(ops, mp), r(ops, mp), q(ops, mp), rem(ops, mp);
            if (load(ops, modulus, p) != 0 || load(ops, exponent, pMinusOne) != 0)
                ++wrong;
            for (int i = 0; i < 40; ++i) {
                ZkU32 seed = static_cast<ZkU32>(t * 1000 + i + 2);
                if (ops->UInt32ToMpInt(seed, base) != 0 || ops->ModExp(base, exponent, modulus, r) != 0 ||
                    show(ops, r) != "0x1")
                    ++wrong;
                if (ops->Multiply(base, modulus, r) != 0 || ops->Divide(r, modulus, q, rem) != 0 ||
                    show(ops, rem) != "0x0")
                    ++wrong;
                int order = 7;
                if (ops->Compare(q, base, &order) != 0 || order != 0)
                    ++wrong;
                ZkMpInt *mine = nullptr;
                if (ops->CreateMpInt(mp, &mine) != 0)
                    ++wrong;
                ZkMpInt *theirs = nullptr;
                {
                    std::lock_guard<std::mutex> hold(handMutex);
                    handed.push_back(mine);
                    if (handed.size() > 4) {
                        theirs = handed.front();
                        handed.erase(handed.begin());
                    }
                }
                if (ops->DestroyMpInt(&theirs) != 0)
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (ZkMpInt *&value : handed)
        ops->DestroyMpInt(&value);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST(MpIntThreads, ContextsComeAndGoWhileOtherThreadsCompute) {
    TestContext tc(false);
    ZkMpIntCtx *shared = makeContext(tc.ctx());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const ZkMpIntOps *ops = opsOf(shared);
            while (!stop.load()) {
                Int a(ops, shared), b(ops, shared);
                if (ops->UInt32ToMpInt(123457, a) != 0 || ops->Square(a, b) != 0)
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        ZkMpIntCtx *passing = makeContext(tc.ctx());
        churn(passing, 3);
        EXPECT_EQ(ZkDestroyMpIntCtx(&passing), 0);
    }
    stop = true;
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&shared), 0);
}

} // namespace
