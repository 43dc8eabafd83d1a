// enveloped_records.cpp - the recipient-info records of the EnvelopedData
// writer and reader: an array of owned DER copies grown one entry at a time.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"

namespace qbr::p7 {

// Adds one record to an array by building the larger array and the DER copy aside, so a failed
// allocation leaves the caller's records untouched. The caller checks made() and then calls
// commit; without a commit the destructor frees both new blocks.
RecordGrowth::RecordGrowth(ZkMemoryCtx *memory, const EnvRecipientRecord *records, ZkU32 count,
                           const std::uint8_t *der, ZkU32 length, const char *function) noexcept
    : memory_(memory), count_(count),
      grown_(static_cast<EnvRecipientRecord *>(
          qbr::tableAlloc(memory, (count + 1) * static_cast<ZkU32>(sizeof(EnvRecipientRecord)), 0, function, __LINE__))),
      copy_(static_cast<std::uint8_t *>(qbr::tableAlloc(memory, length == 0 ? 1 : length, 0, function, __LINE__))) {
    if (!made())
        return;
    if (count != 0)
        std::memcpy(grown_, records, count * sizeof(EnvRecipientRecord));
    if (length != 0)
        std::memcpy(copy_, der, length);
    grown_[count] = EnvRecipientRecord{copy_, length};
}

RecordGrowth::~RecordGrowth() {
    qbr::tableFree(memory_, grown_);
    qbr::tableFree(memory_, copy_);
}

// Frees only the old array, since the DER pointers in it were copied into the new one. Clearing
// both members keeps the destructor from freeing what the caller now owns.
void RecordGrowth::commit(EnvRecipientRecord *&records, ZkU32 &count) noexcept {
    qbr::tableFree(memory_, records);
    records = grown_;
    count = count_ + 1;
    grown_ = nullptr;
    copy_ = nullptr;
}

void freeRecipientRecords(ZkMemoryCtx *memory, EnvRecipientRecord *&records, ZkU32 &count) noexcept {
    for (ZkU32 i = 0; i < count; ++i)
        qbr::tableFree(memory, records[i].der);
    qbr::tableFree(memory, records);
    records = nullptr;
    count = 0;
}

} // namespace qbr::p7
