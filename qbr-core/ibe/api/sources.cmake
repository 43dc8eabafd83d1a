list(APPEND QBR_CORE_SOURCES
  # object life and parameters
  qbr-core/ibe/api/fpeobj.cpp
  # the pipeline: key-number save info, masks, cipher build and key inits,
  # processing, key numbers and random data
  qbr-core/ibe/api/fpe_saveinfo.cpp
  qbr-core/ibe/api/fpemask.cpp
  qbr-core/ibe/api/fpe_init.cpp
  qbr-core/ibe/api/fpe_initid.cpp
  qbr-core/ibe/api/fpe_process.cpp
  qbr-core/ibe/api/fpekeynum.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the policy context and the district of an e-mail domain
  qbr-core/ibe/api/policyctx.cpp
  qbr-core/ibe/api/ibeprotocol.cpp
  # the symmetric key of an identity: store, age, key server
  qbr-core/ibe/api/symkey_protocol.cpp
  qbr-core/ibe/api/symkey_download.cpp
  # the asynchronous (browser-activated) key downloads
  qbr-core/ibe/api/async_download.cpp
  # identity-bound symmetric encryption
  qbr-core/ibe/api/ibse.cpp
  # the DER coders of its identifiers
  qbr-core/ibe/api/ibse_coders.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the transport context and the connection cache
  qbr-core/ibe/api/transctx.cpp
  qbr-core/ibe/api/connectioncache.cpp
  qbr-core/ibe/api/connectioncacheimpl.cpp
)
list(APPEND QBR_CORE_SOURCES
  # authentication tokens of identities
  qbr-core/ibe/api/token.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the storage context, its chain and the entry calls
  qbr-core/ibe/api/storagectx.cpp
  qbr-core/ibe/api/storage.cpp
  qbr-core/ibe/api/storage_entries.cpp
  # the file store's records as the entry codec uses them
  qbr-core/ibe/api/storage_records.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the IBE private key of an identity: store, age, key server
  qbr-core/ibe/api/privkeys.cpp
  # IBE cache elements as type-8 storage entries
  qbr-core/ibe/api/ibecache_entries.cpp
  # the IBE public key of an identity
  qbr-core/ibe/api/ibepubkey.cpp
  qbr-core/ibe/api/ibepubkey_param.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the secure-file object: life, parameter entries, writer and reader
  # drivers, the signature check and the output length
  qbr-core/ibe/api/tarnixobj.cpp
  qbr-core/ibe/api/tarnixwrite.cpp
  qbr-core/ibe/api/tarnixread.cpp
  # the Windows delegated transports' common set-up
  qbr-core/ibe/api/delegated_transport.cpp
)
