list(APPEND QBR_CORE_SOURCES
    qbr-core/crypto/algorithms/fpelong/fpelongimpl.cpp
    qbr-core/crypto/algorithms/fpelong/fpelongtype.cpp
)
