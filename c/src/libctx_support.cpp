// libctx_support.cpp - the support contexts a Lumo library context installs
// in its toolkit context, in the order the toolkit's operations depend on
// them: integers, IBE cache, generator, files, key store, transport,
// policy, verify-failure list, connection cache, prefix cache, DER coders
// and identity-schema decoders.
#include <cstdint>

#include "c/src/libctx_record.h"
#include "c/src/libctx_seams.h"
#include "c/src/libctx_seed.h"
#include "c/src/platform/libctx_platform.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/qj_version.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_localtest.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_policy_download.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_transport.h"

namespace qx {
// Fills in the two pointers that the local test transport is built from; Build::transport casts
// both to const char strings.
void localTestParams(void **directory, void **districtName);
}

namespace {

// Failures are recorded under the exported function's name, although the steps run inside Build.
constexpr char kName[] = "QxBuildSupportContexts";
constexpr char kSetParamFailed[] = "Failed to set lib context parameter.";

// The handles this build holds; each is released at the end whatever
// happened (the toolkit context keeps its own references).
struct Handles {
    // Each handle starts null and stays null when its step is skipped by a flag or not reached, so
    // the destructor can run after any early return.
    ZkMpIntCtx *mp = nullptr;
    ZkIBECacheCtx *ibeCache = nullptr;
    ZkRandomObject *random = nullptr;
    ZkFileCtx *files = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkPolicyCtx *policy = nullptr;
    ZkCertVerifyCtx *verify = nullptr;
    ZkVerifyFailureList *failures = nullptr;
    ZkConnectionCacheCtx *connections = nullptr;
    ZkPrefixCacheCtx *prefixCache = nullptr;
    // Releases in the reverse order of creation, so an object goes before those it was given: the
    // storage provider's info names random, and the local test transport's info names mp and
    // files. A new handle belongs at the place that keeps this order.
    ~Handles() {
        ZkDestroyPrefixCacheCtx(&prefixCache);
        ZkDestroyConnectionCacheCtx(&connections);
        ZkDestroyVerifyFailureList(&failures);
        ZkDestroyCertVerifyCtx(&verify);
        ZkDestroyPolicyCtx(&policy);
        ZkDestroyTransportCtx(&transport);
        ZkDestroyStorageCtx(&storage);
        ZkDestroyFileCtx(&files);
        ZkDestroyRandomObject(&random);
        ZkDestroyIBECacheCtx(&ibeCache);
        ZkDestroyMpIntCtx(&mp);
    }
};

// One build of the support contexts for one library context. It borrows both pointers and owns
// neither; the objects it creates live in the Handles of run.
class Build {
public:
    // Reads the toolkit context out of the record's header, so libCtx must not be null;
    // QxBuildSupportContexts checks that first.
    Build(QjLibCtx *libCtx) : libCtx_(libCtx), ctx_(qx::toolkitOf(libCtx)) {}

    // A step's status: 0 passes, anything else is recorded with the message.
    int fail(int status, std::uint32_t location, const char *message) const {
        // The location comes from the caller's __LINE__, so the record points at the step that
        // failed and not at this helper.
        return qx::logPass(ctx_, status, kName, location, message);
    }
    // Sets one parameter of the toolkit context and records a failure itself. Callers therefore
    // return its status as it is; passing it to fail again would record the same failure twice.
    int install(ZkLibCtxParam param, void *object, std::uint32_t location) const {
        const int status = ZkSetLibCtxParam(ctx_, param, object);
        return status == 0 ? 0 : fail(status, location, kSetParamFailed);
    }

    // Runs the numbered steps in order and returns the first failing status. Parameters set by
    // earlier steps are not taken back here, so after a failure the toolkit context may be partly
    // equipped.
    int run(ZkU32 flags, const char *policyLocator, const char *storagePath, const char *password,
            const char *trustStore) {
        int status = 0;
        // Declared ahead of the first step so that its destructor covers each return below, the
        // successful one included.
        Handles h;
        // 1
        if ((status = ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &h.mp)) != 0)
            return fail(status, __LINE__, "Failed to create multi-precision math context.");
        if ((status = install(ZkLibCtxParamMpCtx, h.mp, __LINE__)) != 0)
            return status;
        // 2
        if ((status = ZkCreateIBECacheCtx(ctx_, ZkIBECacheCtxImplBasic, nullptr, &h.ibeCache)) != 0)
            return fail(status, __LINE__, "Failed to create IBE cache context.");
        if ((status = install(ZkLibCtxParamIBECacheCtx, h.ibeCache, __LINE__)) != 0)
            return status;
        // 3: the generator seeded by the platform; the fallback only when
        // the caller allowed it.
        status = ZkCreateRandomObject(ctx_, qx::libCtxSeams().autoSeed, nullptr, &h.random);
        if (status != 0) {
            // Without the flag the seeding failure is final and its status goes back to the
            // caller; the build does not change to another generator silently.
            if ((flags & LIB_CTX_ALLOW_NON_HARDWARE_RNG) == 0)
                return fail(status, __LINE__, nullptr);
            // The fallback's result replaces the failed status, so a working fallback lets the
            // build go on as if step 3 had passed. It tries the system random source first and the
            // time seed last.
            if ((status = qx::buildFallbackRandom(ctx_, &h.random)) != 0)
                return fail(status, __LINE__, nullptr);
        }
        if ((status = install(ZkLibCtxParamRandomObj, h.random, __LINE__)) != 0)
            return status;
        // 4
        if ((status = ZkCreateFileCtx(ctx_, qx::platformFiles(), nullptr, &h.files)) != 0)
            return fail(status, __LINE__, "Failed to create file context.");
        if ((status = install(ZkLibCtxParamFileCtx, h.files, __LINE__)) != 0)
            return status;
        // 5
        if ((flags & LIB_CTX_NO_STORAGE) == 0) {
            // Needs h.random from step 3, and leaves the new context in h.storage for the install
            // below.
            if ((status = storage(flags, storagePath, password, h)) != 0)
                return status;
            if ((status = install(ZkLibCtxParamStorageCtx, h.storage, __LINE__)) != 0)
                return status;
        }
        // 6
        if ((status = transport(flags, trustStore, h)) != 0)
            return status;
        if ((status = install(ZkLibCtxParamTransportCtx, h.transport, __LINE__)) != 0)
            return status;
        // 7
        if ((flags & LIB_CTX_NO_POLICY) == 0) {
            // The locator is required only when a policy is wanted. The error arises here and not
            // in a callee, hence logNew.
            if (policyLocator == nullptr)
                return qx::logNew(ctx_, ZK_ERROR_NULL_ARG, kName, __LINE__,
                                  "Unexpected NULL Policy Locator passed to QxBuildSupportContexts.");
            // The same locator argument serves both forms; the flag decides which implementation
            // reads it and which member of the info structure carries it.
            if ((flags & LIB_CTX_FILE_POLICY) != 0) {
                ZkPolicyXmlFileInfo info{nullptr, policyLocator};
                status = ZkCreatePolicyCtx(ctx_, ZkPolicyImplXmlFile, &info, &h.policy);
            } else {
                ZkPolicyXmlStorageInfo info{policyLocator, nullptr, _LumoAPIRefreshRate, nullptr};
                status = ZkCreatePolicyCtx(ctx_, ZkPolicyImplXmlStorage, &info, &h.policy);
            }
            if (status != 0)
                return fail(status, __LINE__, "Failed to create policy context.");
            if ((status = install(ZkLibCtxParamPolicyCtx, h.policy, __LINE__)) != 0)
                return status;
        }
        // 8: certificate verification, with the check that a signer's
        // district is still served by its key server (mode 2).
        if ((status = ZkCreateCertVerifyCtx(ctx_, ZkCertVerifyImplBasic, nullptr, &h.verify)) != 0)
            return fail(status, __LINE__, "Failed to create cert verify context.");
        {
            // The parameter is passed by address, so the value needs a variable. It is set before
            // the context is installed, so the toolkit context receives it with the check already
            // configured.
            ZkU32 mode = 2;
            if ((status = ZkSetCertVerifyParam(h.verify, ZkCertVerifyParamCurrentDistrictCheck, &mode)) != 0)
                return fail(status, __LINE__, "Failed to set cert verify context param.");
        }
        if ((status = install(ZkLibCtxParamCertVerifyCtx, h.verify, __LINE__)) != 0)
            return status;
        // 9
        if ((status = ZkCreateVerifyFailureList(ctx_, ZkVerifyFailureListImplBasic, nullptr, &h.failures)) != 0)
            return fail(status, __LINE__, "Failed to create cert verify failure list.");
        if ((status = install(ZkLibCtxParamVerifyFailureList, h.failures, __LINE__)) != 0)
            return status;
        // 10
        if ((status = ZkCreateConnectionCacheCtx(ctx_, ZkConnectionCacheCtxImplBasic, nullptr, &h.connections)) != 0)
            return fail(status, __LINE__, "Failed to create connection cache context.");
        if ((status = install(ZkLibCtxParamConnectionCacheCtx, h.connections, __LINE__)) != 0)
            return status;
        // 11
        if ((status = ZkCreatePrefixCacheCtx(ctx_, ZkPrefixCacheCtxImplBasic, nullptr, &h.prefixCache)) != 0)
            return fail(status, __LINE__, "Failed to create prefix cache context.");
        if ((status = install(ZkLibCtxParamPrefixCacheCtx, h.prefixCache, __LINE__)) != 0)
            return status;
        // 12: the library's default coder list (the context keeps a copy).
        ZkDerCoderArray coders = CorxDefaultDerCoders();
        if ((status = install(ZkLibCtxParamDERCoderArray, &coders, __LINE__)) != 0)
            return status;
        // 13
        ZkIdentitySchemaDecode decoders[] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
        // The count is written by hand and must match the decoders array above: a third decoder
        // needs a 3 here, or it would lie beyond the stated length.
        ZkLibCtxFunctionList decoderList{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        return install(ZkLibCtxParamSchemaDecodeArray, &decoderList, __LINE__);
    }

private:
    // Creates the storage context and adds exactly one provider to it, chosen by the flags.
    // Installing it is left to run, so a context whose provider or password failed is not
    // installed.
    int storage(ZkU32 flags, const char *storagePath, const char *password, Handles &h) {
        int status = ZkCreateStorageCtx(ctx_, ZkStorageImplBasic, nullptr, &h.storage);
        if (status != 0)
            return fail(status, __LINE__, "Failed to create storage context.");
        // Tested first, so it wins: with both LIB_CTX_MEMORY_STORAGE and
        // LIB_CTX_PASSWORD_PROTECTED_STORAGE set, the memory provider is added and the password is
        // ignored.
        if ((flags & LIB_CTX_MEMORY_STORAGE) != 0) {
            status = ZkAddStorageProvider(h.storage, ZkStorageMemory, nullptr);
            return status == 0 ? 0 : fail(status, __LINE__, "Failed to add storage provider.");
        }
        // Shared by the plain and the password-protected file provider. It hands over the
        // generator, which is why step 3 must come before step 5.
        ZkStorageFileInfo info{nullptr, storagePath, h.random};
        if ((flags & LIB_CTX_PASSWORD_PROTECTED_STORAGE) == 0) {
            status = ZkAddStorageProvider(h.storage, ZkStorageFile, &info);
            return status == 0 ? 0 : fail(status, __LINE__, "Failed to add storage provider.");
        }
        // The password-protected store cannot work without a password: say so
        // now rather than at the first key stored.
        if (password == nullptr)
            return qx::logNew(ctx_, ZK_ERROR_NEED_PASSWORD, kName, __LINE__,
                              "A password-protected key store needs a password.");
        if ((status = ZkAddStorageProvider(h.storage, ZkStorageFilePassword, &info)) != 0)
            return fail(status, __LINE__, "Failed to add storage provider.");
        ZkU32 length = 0;
        if ((status = ZkStrlen(ctx_, password, &length)) != 0)
            return fail(status, __LINE__, nullptr);
        // Must run before data is filled below, because data takes its pointer and length from the
        // library context and not from the password argument.
        if ((status = QxSetCtxPassword(libCtx_, reinterpret_cast<const unsigned char *>(password), length)) != 0)
            return fail(status, __LINE__, nullptr);
        // This record is on the stack and borrows the library context's password. The copy and
        // free functions go along with it so that a lasting duplicate can be made:
        // QxPasswordAppDataCopy copies both the record and the password bytes.
        QjPasswordData data{libCtx_->password, libCtx_->passwordLength};
        ZkPasswordManagerInfo manager{QxPasswordManager, &data, QxPasswordAppDataCopy, QxPasswordAppDataFree};
        status = ZkSetStorageParam(h.storage, ZkStorageParamPasswordManager, &manager);
        return status == 0 ? 0 : fail(status, __LINE__, "Failed to set storage parameter.");
    }

    // Creates the transport for step 6, which no flag skips. The local test flag takes precedence,
    // and trustStore is then unused.
    int transport(ZkU32 flags, const char *trustStore, Handles &h) {
        int status = 0;
        if ((flags & LIB_CTX_LOCAL_TEST_TRANSPORT) != 0) {
            void *directory = nullptr, *district = nullptr;
            qx::localTestParams(&directory, &district);
            // Uses the integer context of step 1 and the file context of step 4, so both must
            // exist before this step.
            ZkLocalTestInfo info{static_cast<const char *>(directory), static_cast<const char *>(district), h.mp,
                                 h.files};
            status = ZkCreateTransportCtx(ctx_, ZkTransportImplLocalTest, &info, &h.transport);
            return status == 0 ? 0 : fail(status, __LINE__, "Failed to create transport context.");
        }
        // Filled in by the callee to say what failed, and read only when the status is not 0. It
        // starts null, so a failure without a text is still recorded.
        const char *message = nullptr;
        status = qx::createDefaultTransport(libCtx_, trustStore, &h.transport, &message);
        return status == 0 ? 0 : fail(status, __LINE__, message);
    }

    QjLibCtx *libCtx_;
    ZkLibCtx *ctx_;
};

} // namespace

extern "C" ZK_EXPORT int QxBuildSupportContexts(ZkU32 flags, const char *policyLocator, const char *storagePath,
                                                const char *storagePassword, const char *trustStore,
                                                QjLibCtx *libCtx) {
    // Returned without a record, since the toolkit context that would hold one is reached through
    // libCtx.
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    // Must follow the null check, because toolkitOf reads the record.
    const qbr::ErrorSite site(qx::toolkitOf(libCtx), nullptr, "c/src/libctx_support", kName);
    // The build runs inside the guard, which is given the site that names this function; the
    // status of run is the lambda's result.
    return qbr::guarded(site, [&] {
        Build build(libCtx);
        return build.run(flags, policyLocator, storagePath, storagePassword, trustStore);
    });
}
