// des_family.h - what DES and triple DES share as block ciphers of the
// block-cipher class: the implementation function's checks, the cipher
// setter, Init and Update.  The two ciphers differ only in the core that
// holds their schedules (qbr::des::Cipher or TripleCipher), the key type, the
// subtype byte and the names they record failures under; each supplies those
// as a traits struct (destype.cpp, tdestype.cpp).
//
// The cipher context is the core itself, built by placement new in a block of
// the object's memory table; its destroy function runs the core's destructor
// (which wipes the schedules) and then wipes and frees the block.
#pragma once

#include <cstdint>
#include <new>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/algorithms/des/des.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/object_kinds.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::des {

// The key-length checks of the key parameters (deskey.cpp), in the form the
// symmetric-key loader takes.
int DESCheckKeyLen(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t selector);
int TDESCheckKeyLen(ZkLibCtx *ctx, std::uint32_t length, std::uint32_t selector);

// Traits requirements:
//   using Core = Cipher or TripleCipher;
//   static constexpr const char *kSource, *kImplName, *kSetterName,
//       *kEncryptInitName, *kDecryptInitName;
//   static constexpr std::uint8_t kSubtype;
//   static constexpr std::uint32_t kKeyType;  (a ZK_SYM_KEY_ value)
//   static constexpr ZkKeyParam kKeyParam;
template <class Traits>
struct Family {
    using Core = typename Traits::Core;

    static Core *coreOf(ZkAlgorithmObject *object) {
        CorxBlockClassCtx *block = qbr::block::classOf(object);
        return block == nullptr ? nullptr : static_cast<Core *>(block->record.cipherCtx);
    }

    static int destroyCore(ZkObject *object, void *context) {
        if (context == nullptr)
            return 0;
        static_cast<Core *>(context)->~Core();
        qbr::wipeAndFree(object, context);
        return 0;
    }

    // The key's bytes: held in the key object, or fetched by the key's own
    // get function when they live elsewhere.  ZK_ERROR_INVALID_KEY_OBJ for a key of another type
    // or one whose bytes cannot be had; the get function's own failure is
    // handed on.
    static int keyBytes(ZkKeyObject *key, ZkItem **item, const qbr::ErrorSite &err) {
        if (!qbr::isKeyObject(key) || (key->typeWord & ZK_KEY_SYM_TYPE_MASK) != Traits::kKeyType)
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
        *item = nullptr;
        if (qbr::isHeldInObject(key->typeWord)) {
            *item = static_cast<ZkItem *>(key->data);
        } else if (key->getData != nullptr) {
            if (int status = key->getData(key, item, Traits::kKeyType); status != 0)
                return err.pass(status, __LINE__);
        } else {
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
        }
        if (*item == nullptr || (*item)->data == nullptr)
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
        return 0;
    }

    // One schedule serves both directions, so both Inits key the same way.
    static int init(ZkAlgorithmObject *object, ZkKeyObject *key, const char *function) {
        qbr::ErrorSite err(nullptr, object, Traits::kSource, function);
        Core *core = coreOf(object);
        if (core == nullptr)
            return err.raise(ZK_ERROR_INVALID_CIPHER_OBJ, __LINE__);
        ZkItem *item = nullptr;
        if (int status = keyBytes(key, &item, err); status != 0)
            return status;
        // A key held elsewhere may hand back any length; the core refuses
        // all but its own and keeps the old schedule, so say so here.
        if (int status = core->setKey(item->data, item->len); status != 0)
            return err.raise(status, __LINE__);
        return 0;
    }

    static int EncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
        return init(object, key, Traits::kEncryptInitName);
    }

    static int DecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
        return init(object, key, Traits::kDecryptInitName);
    }

    // Whole blocks only; a tail shorter than a block is left alone (the
    // drivers never pass one).  Always succeeds.
    static int EncryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input,
                             ZkU32 length, unsigned char *output, ZkU32 *written) {
        *written = static_cast<ZkU32>(coreOf(object)->encrypt(input, length, output));
        return 0;
    }

    static int DecryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input,
                             ZkU32 length, unsigned char *output, ZkU32 *written) {
        *written = static_cast<ZkU32>(coreOf(object)->decrypt(input, length, output));
        return 0;
    }

    // The cipher setter the class calls with 568 while it is at stage 1.
    static int setter(ZkAlgorithmObject *object, void *, std::uint32_t selector) {
        qbr::ErrorSite err(nullptr, object, Traits::kSource, Traits::kSetterName);
        if (selector != ZK_SEL_BLOCK_CIPHER_SETUP)
            return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
        CorxBlockClassCtx *block = qbr::block::classOf(object);
        if (block == nullptr)
            return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
        if (block->cls.setupStage != kStageCipherRunning)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
        void *memory = qbr::block::allocZeroed(object, sizeof(Core), Traits::kSetterName, __LINE__);
        if (memory == nullptr) {
            CorxMarkAlgorithmUnusable(object);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        block->record.cipherCtx = new (memory) Core();
        block->record.cipherCtxDestroy = destroyCore;
        CorxCipherClassCtx &cls = block->cls;
        cls.plaintextBlockSize = kBlockLength;
        cls.ciphertextBlockSize = kBlockLength;
        cls.EncryptInit = EncryptInit;
        cls.EncryptUpdate = EncryptUpdate;
        cls.DecryptInit = DecryptInit;
        cls.DecryptUpdate = DecryptUpdate;
        cls.setupStage = kStageCipherSet;
        object->subtype = Traits::kSubtype;
        object->keyParam = Traits::kKeyParam;
        return 0;
    }

    // The implementation function: 560 builds the cipher; unlike AES, the
    // DES ciphers do not answer the block-length query 567 (ZK_ERROR_INVALID_TYPE, like any other
    // selector).  The cipher info of the ZkBlockCipherInfo is not read.
    static int implement(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
        ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
        qbr::ErrorSite err(nullptr, target, Traits::kSource, Traits::kImplName);
        if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
            return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
        if (target == nullptr || !qbr::isAlgorithmObject(target))
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (target->algClass != 0)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
        if (int status = CorxAlgorithmSetBlockCipher(target, setter, static_cast<const ZkBlockCipherInfo *>(info));
            status != 0)
            return err.pass(status, __LINE__);
        qbr::header(target)->typeWord |= qbr::kFlagSetUp;
        return 0;
    }
};

} // namespace qbr::des
