// fpe_cipher_type.h - the one creation sequence of the FPE cipher types.
//
// Every FPE cipher type builds its object the same way once its info has
// passed its own checks: inner objects, the class-context block (the FPE
// head and the cipher's own fields, fpectx.h), the tweak, a reference on the
// multiple-precision context, installation as a cipher of its subtype, then
// the packer.  A failure anywhere undoes all of it, in the reverse order,
// and leaves the object unusable.
//
//     qbr::fpecipher::Creation build(err, object, FooClassCtxDestroy); // undo armed
//     qbr::fpecipher::InnerObject aes; // destroyed first on a failure
//     ... create aes and check it ...
//     if (int status = build.allocate(sizeof(CorxFooOwn), vectorLength); status != 0) return status;
//     build.storeTweak(info->tweak, tweakLength);
//     ... fill the slots and the own fields; own->aes = aes.handOver() ...
//     if (int status = build.holdMpCtx(mpCtx, &own->mpCtx); status != 0) return status;
//     if (int status = build.install(ZK_CIPHER_SUBTYPE_FOO, kVariantByte); status != 0) return status;
//     if (int status = build.pack(info->packing, info->packingInfo); status != 0) return status;
//     return build.finish(own->aes->keyParam);
//
// Inner objects declared after the Creation go before the class context on
// a failure, as the cipher's destroy function expects.
#pragma once

#include <cstdint>
#include <utility>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/direction.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::fpecipher {

using ClassCtxDestroy = int (*)(ZkObject *object, void *classCtx);

// The multiple-precision context a cipher works with: the one its info names,
// else the library context's.  nullptr when neither is one.
inline ZkMpIntCtx *mpIntCtxFor(ZkLibCtx *ctx, ZkMpIntCtx *given) {
    ZkMpIntCtx *mpCtx = given;
    if (mpCtx == nullptr)
        mpCtx = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (mpCtx == nullptr || !qbr::isMpIntCtx(mpCtx))
        return nullptr;
    return mpCtx;
}

// The packers' direction code of a cipher direction.
constexpr std::uint32_t packerCode(Direction direction) {
    return direction == Direction::Encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt;
}

// The direction of a cipher object from its state: Encrypt in the states of
// an encryption, Decrypt in those of a decryption; false in neither.
inline bool directionOf(const ZkAlgorithmObject *object, Direction *direction) {
    switch (object->state) {
    case ZK_ALG_STATE_ENCRYPT_INIT:
    case ZK_ALG_STATE_ENCRYPT_UPDATED:
    case ZK_ALG_STATE_ENCRYPT_FINISHED:
        *direction = Direction::Encrypt;
        return true;
    case ZK_ALG_STATE_DECRYPT_INIT:
    case ZK_ALG_STATE_DECRYPT_UPDATED:
    case ZK_ALG_STATE_DECRYPT_FINISHED:
        *direction = Direction::Decrypt;
        return true;
    default:
        return false;
    }
}

// The end of a class-context destroy that holds a multiple-precision
// reference: frees the FPE head (the packer releases its own reference
// there), then drops the one the cipher held in *heldMpCtx.
inline void destroyHeadThenMpCtx(ZkObject *object, void *classCtx, ZkMpIntCtx **heldMpCtx) {
    ZkMpIntCtx *mpCtx = std::exchange(*heldMpCtx, nullptr);
    CorxFPECipherClassCtxDestroy(object, classCtx);
    ZkDestroyMpIntCtx(&mpCtx);
}

// One inner algorithm object, destroyed on scope exit until handed over.
class InnerObject {
public:
    InnerObject() = default;
    InnerObject(const InnerObject &) = delete;
    InnerObject &operator=(const InnerObject &) = delete;
    ~InnerObject() { ZkDestroyAlgorithmObject(&object_); }

    ZkAlgorithmObject **slot() { return &object_; }
    ZkAlgorithmObject *get() const { return object_; }
    ZkAlgorithmObject *operator->() const { return object_; }
    // The holder forgets the object: its new owner destroys it.
    ZkAlgorithmObject *handOver() { return std::exchange(object_, nullptr); }

private:
    ZkAlgorithmObject *object_ = nullptr;
};

// The creation of one FPE cipher object.  Until finish() the destructor
// undoes everything made so far: takes the class context off the object
// again when it was installed, frees it through the cipher's destroy
// function and marks the object unusable.
class Creation {
public:
    Creation(const ErrorSite &err, ZkAlgorithmObject *object, ClassCtxDestroy destroy)
        : err_(err), object_(object), destroy_(destroy) {}
    Creation(const Creation &) = delete;
    Creation &operator=(const Creation &) = delete;
    ~Creation() {
        if (!finished_)
            undo();
    }

    // The class-context block: the FPE head, ownSize bytes of the cipher's
    // own fields (zeroed), a vector of vectorLength bytes and one-byte
    // blocks.  The block is complete once the cipher filled its slots.
    int allocate(std::uint32_t ownSize, std::uint32_t vectorLength) {
        int status = CorxAllocFPECipherClassCtx(object_, ownSize, 1, 1, vectorLength, &classCtx_);
        if (status == 0)
            classCtx_->setupStage = ZK_CIPHER_SETUP_COMPLETE;
        return err_.pass(status, __LINE__);
    }

    CorxCipherClassCtx *classCtx() const { return classCtx_; }
    CorxFPECtx *fpeCtx() const { return qbr::fpeCtxOf(classCtx_); }
    template <typename Own>
    Own *own() const {
        return qbr::fpeCipherOwnOf<Own>(classCtx_);
    }

    // Copies the tweak (length bytes, 0 for none) into the vector, which
    // holds at least that many.
    void storeTweak(const unsigned char *tweak, std::uint32_t length) {
        if (length > 0) {
            ZkMemoryCtx *memory = qbr::memoryOf(object_);
            memory->Memcpy(classCtx_->vector, tweak, length, memory);
        }
        classCtx_->vectorLength = length;
    }

    // Takes a reference on mpCtx for the cipher's field *held, which its
    // destroy function drops.
    int holdMpCtx(ZkMpIntCtx *mpCtx, ZkMpIntCtx **held) {
        if (int status = ZkAcquireObjectReference(mpCtx); status != 0)
            return err_.pass(status, __LINE__);
        *held = mpCtx;
        return 0;
    }

    // Installs the block: the object becomes a cipher of subtype with its
    // variant byte.  Packers set their range lists through the algorithm
    // parameters, which require an FPE cipher, so this comes before pack().
    int install(std::uint8_t subtype, std::uint8_t variant) {
        if (int status = CorxInstallClassCtx(object_, ZK_ALG_CLASS_CIPHER, classCtx_, destroy_); status != 0)
            return err_.pass(status, __LINE__);
        object_->subtype = subtype;
        object_->variant = variant;
        return 0;
    }

    // Runs the packing-scheme function on the FPE context.
    int pack(ZkFPEPacking packing, void *packingInfo) {
        ZkFPEPackingInfo info{packingInfo, fpeCtxOf(classCtx_)};
        return err_.pass(packing(object_, &info, ZK_SEL_PACKING_SCHEME), __LINE__);
    }

    // The object is made: its key parameter is set and nothing is undone.
    int finish(ZkKeyParam keyParam) {
        object_->keyParam = keyParam;
        finished_ = true;
        return 0;
    }

private:
    void undo() {
        if (classCtx_ != nullptr) {
            if (object_->classCtx == classCtx_) {
                object_->classCtx = nullptr;
                object_->classCtxDestroy = nullptr;
                object_->algClass = 0;
                object_->subtype = 0;
                object_->variant = 0;
                object_->keyParam = nullptr;
            }
            destroy_(object_, classCtx_);
        }
        CorxMarkAlgorithmUnusable(object_);
    }

    const ErrorSite &err_;
    ZkAlgorithmObject *object_;
    ClassCtxDestroy destroy_;
    CorxCipherClassCtx *classCtx_ = nullptr;
    bool finished_ = false;
};

} // namespace qbr::fpecipher
