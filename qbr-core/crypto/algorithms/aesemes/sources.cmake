list(APPEND QBR_CORE_SOURCES
    qbr-core/crypto/algorithms/aesemes/aesemesimpl.cpp
    qbr-core/crypto/algorithms/aesemes/aesemestype.cpp
)
