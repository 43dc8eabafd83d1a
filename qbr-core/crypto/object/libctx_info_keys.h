// libctx_info_keys.h - the one table of library-context info keys.
//
// A library context keeps its default support objects and settings in a list
// of entries under these numbered keys.
#pragma once

namespace qbr {

enum class InfoKey : int {
    Cleared = 0,
    ErrorCtx = 1,
    IBECacheCtx = 2,
    PrefixCacheCtx = 3,
    PolicyCtx = 4,
    TransportCtx = 5,
    StorageCtx = 6,
    MpIntCtx = 7,
    FileCtx = 8,
    CertVerifyCtx = 9,
    VerifyFailureList = 10,
    RandomObject = 11,
    DerCoderArray = 12,
    SchemaDecodeArray = 13,
    ConnectionCacheCtx = 14,
    AltCharSet = 15,
    FfxRadixCache = 18,
    DomainMappings = 20,
    ParkedIBECache = 92, // an IBE cache still held elsewhere when its key was unloaded
    ClockSeam = 93,      // a set clock that ZkGetTime reads instead of the system clock
    LumoErrorText = 94,  // the Lumo layer's per-thread error texts (c/src/errors)
};

// Every key in use holds at most one entry at a time (the parked key is not
// loaded through CorxAddLibCtxInfo).
inline constexpr int kInfoKeyLimit = 1;

constexpr int infoKey(InfoKey key) { return static_cast<int>(key); }

// Keys of the toolkit's own caches, filled while objects of the context run
// in parallel.  Their entries are made with the context, empty, so that
// filling one never changes the list other threads walk without a lock;
// unloading the support objects leaves them, teardown frees them.
constexpr bool isInternalCacheKey(int key) { return key == infoKey(InfoKey::FfxRadixCache); }
inline constexpr InfoKey kInternalCacheKeys[] = {InfoKey::FfxRadixCache};

} // namespace qbr
