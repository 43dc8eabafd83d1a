// zqtk_tower_support.h - extension-field towers built level by level over a
// prime (the BN, KSS-18 and BLS-24 shapes), elements owned by the test, and
// elements written and read as their flat list of Fp coefficients (the
// digits of the integer form, least significant first).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "unit/zqtk_test_support.h"

namespace zqt {

// One level: built on `base` ("Fp" or an earlier level) with degree 2 or 3;
// nonResidue > 0 is a small prime-field value (generator flag 0), 0 means
// the generator X of the base (generator flag 1).
struct LevelSpec {
    std::string name;
    std::string base;
    int degree;
    unsigned nonResidue;
};

inline std::vector<LevelSpec> towerShape(const std::string &family) {
    if (family == "bn")
        return {{"Fq2", "Fp", 2, 2}, {"Fq6", "Fq2", 3, 0}, {"Fq12", "Fq6", 2, 0}};
    if (family == "bn5") // the BN shape over the non-residue 5
        return {{"Fq2", "Fp", 2, 5}, {"Fq6", "Fq2", 3, 0}, {"Fq12", "Fq6", 2, 0}};
    if (family == "kss18")
        return {{"Fp3", "Fp", 3, 5}, {"Fp9", "Fp3", 3, 0}, {"Fp18", "Fp9", 2, 0}};
    if (family == "bls24")
        return {{"Fq2", "Fp", 2, 7}, {"Fq4", "Fq2", 2, 0}, {"Fq12", "Fq4", 3, 0}, {"Fq24", "Fq12", 2, 0}};
    throw std::runtime_error("unknown tower " + family);
}

// The primes of the parameter sets.
inline const char *towerPrime(const std::string &family) {
    if (family == "bn")
        return "B64000000079827096001E61384E22B5A0340D8B92AE809C964C5C6AAB9522AD";
    if (family == "kss18")
        return "6DA0C83A9842A820977C06460AF7D04FE6940B3895D1F57CCC8937712380AF9846ED5AFC9A20021A1F1A426E21CC28E6B1D"
               "A2E1E5D97FF291C41C8DA3B3492EB1D";
    return "1338C00001014E4B8E8A0DF5BCDD22C684454A54A1AC94D02802B5225D28D547072098D818B4FCD93F359DECA6ED7D41683CD"
           "64F3A39F82ECD0A6177D4FE5CFEF6320AFB78CD1A359E4B844F640CC20801";
}

// An element of a tower level owned by the test.
class El {
public:
    explicit El(ZQField *f) : f_(f) {
        if (f->ctx->ops.create(f, &e_) != 0)
            throw std::runtime_error("create");
    }
    ~El() { CorxZQDestroyFieldElement(&e_); }
    El(const El &) = delete;
    El &operator=(const El &) = delete;
    ZQFieldElement *get() const { return e_; }
    operator ZQFieldElement *() const { return e_; }
    const ZQFieldOps &ops() const { return f_->ctx->ops; }

private:
    ZQField *f_;
    ZQFieldElement *e_ = nullptr;
};

// Fp coefficients of an element in integer-form order.
inline void flatten(const ZQFieldElement *e, Arith &ar, std::vector<Bn> &out) {
    const ZQField *f = e->field;
    if (f->subfield == nullptr) {
        Z z(ar.mp());
        if (f->ctx->ops.toZQZ(e, z) != 0)
            throw std::runtime_error("toZQZ");
        out.push_back(z.bn());
        return;
    }
    for (ZkU32 i = 0; i < f->degree; ++i)
        flatten(f->ctx->ops.getCoefficient(e, i), ar, out);
}

inline void setFlat(ZQFieldElement *e, Arith &ar, const std::vector<Bn> &c, size_t &at) {
    const ZQField *f = e->field;
    if (f->subfield == nullptr) {
        Z z(ar.mp(), c.at(at++).get());
        if (f->ctx->ops.fromZQZ(z, e) != 0)
            throw std::runtime_error("fromZQZ");
        return;
    }
    for (ZkU32 i = 0; i < f->degree; ++i)
        setFlat(f->ctx->ops.getCoefficient(e, i), ar, c, at);
}

inline std::string flatHex(const ZQFieldElement *e, Arith &ar) {
    std::vector<Bn> c;
    flatten(e, ar, c);
    std::string s;
    for (size_t i = 0; i < c.size(); ++i) {
        char *h = BN_bn2hex(c[i].get());
        std::string x(h);
        OPENSSL_free(h);
        for (char &ch : x)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
        s += (i ? "," : "") + x;
    }
    return s;
}

inline void setHex(ZQFieldElement *e, Arith &ar, const std::string &text) {
    std::vector<Bn> c;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        c.push_back(bnHex(text.substr(start, comma - start)));
        start = comma + 1;
    }
    size_t at = 0;
    setFlat(e, ar, c, at);
    if (at != c.size())
        throw std::runtime_error("coefficient count: " + text);
}

// Sets coefficient i of e to one (through the coefficient's own field).
inline int setOneAt(ZQFieldElement *e, ZkU32 i) {
    ZQFieldElement *c = e->field->ctx->ops.getCoefficient(e, i);
    return c->field->ctx->ops.setOne(c);
}

// A tower over p: the prime field (with its own context, or the given
// operations in that context) and each level with its own context.
class Tower {
public:
    Tower(Arith &ar, const BIGNUM *p, const std::vector<LevelSpec> &shape, const ZQFieldOps *fpOps = nullptr)
        : ar_(ar) {
        ZQFieldCtx *ctx = nullptr;
        if (ZQCreateFieldCtx(ar.ctx(), &ctx) != 0 || ZQInitFpContext(ctx) != 0)
            throw std::runtime_error("Fp context");
        if (fpOps != nullptr)
            ctx->ops = *fpOps;
        ctxs_.push_back(ctx);
        Z pz(ar.mp(), p);
        ZQField *fp = nullptr;
        if (ZQCreateField(ctx, pz, nullptr, 1, 1, nullptr, &fp) != 0)
            throw std::runtime_error("Fp");
        names_.push_back("Fp");
        fields_.push_back(fp);
        for (const LevelSpec &l : shape) {
            ZQField *base = field(l.base);
            ZQFieldCtx *c = nullptr;
            if (ZQCreateFieldCtx(ar.ctx(), &c) != 0 ||
                (l.degree == 2 ? ZQInitFq2Context(c) : ZQInitFq3Context(c)) != 0)
                throw std::runtime_error("context");
            ctxs_.push_back(c);
            El nr(base);
            if (l.nonResidue != 0) {
                if (nr.ops().setUI(l.nonResidue, nr) != 0)
                    throw std::runtime_error("setUI");
            } else if (setOneAt(nr, 1) != 0) {
                throw std::runtime_error("setOne");
            }
            ZQField *f = nullptr;
            if (ZQCreateField(c, pz, base, l.degree, l.nonResidue == 0 ? 1 : 0, nr, &f) != 0)
                throw std::runtime_error("level " + l.name);
            names_.push_back(l.name);
            fields_.push_back(f);
        }
    }
    ~Tower() {
        for (size_t i = fields_.size(); i-- > 0;)
            ZQDestroyField(&fields_[i]);
        for (size_t i = ctxs_.size(); i-- > 0;)
            ZQDestroyFieldCtx(&ctxs_[i]);
    }
    Tower(const Tower &) = delete;
    Tower &operator=(const Tower &) = delete;

    ZQField *field(const std::string &name) const {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name)
                return fields_[i];
        throw std::runtime_error("no level " + name);
    }
    ZQField *top() const { return fields_.back(); }
    ZQField *fp() const { return fields_.front(); }
    Arith &arith() const { return ar_; }

private:
    Arith &ar_;
    std::vector<ZQFieldCtx *> ctxs_;
    std::vector<std::string> names_;
    std::vector<ZQField *> fields_;
};

} // namespace zqt
