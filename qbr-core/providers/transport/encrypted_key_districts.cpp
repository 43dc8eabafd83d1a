// encrypted_key_districts.cpp - releasing the encrypted-key district records
// a provider record keeps (both HTTPS provider records share the layout).
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_object.h"

void CorxFreeEncryptedKeyDistricts(ZkMemoryCtx *memory, ZkHttpsProviderCtx *record) {
    if (record == nullptr)
        return;
    for (std::uint32_t i = 0; i < record->encryptedKeyDistrictCount; ++i) {
        CorxEncryptedKeyDistrict &entry = record->encryptedKeyDistricts[i];
        qbr::tableFree(memory, entry.districtPattern);
        if (entry.key != nullptr) {
            ZkObject *key = entry.key;
            ZkReleaseObjectReference(&key);
        }
        if (entry.fileCtx != nullptr) {
            ZkObject *file = entry.fileCtx;
            ZkReleaseObjectReference(&file);
        }
    }
    qbr::tableFree(memory, record->encryptedKeyDistricts);
    record->encryptedKeyDistricts = nullptr;
    record->encryptedKeyDistrictCount = 0;
    record->acceptAllEncryptedKeys = 0;
}
