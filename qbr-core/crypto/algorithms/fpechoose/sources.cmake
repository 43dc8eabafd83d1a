list(APPEND QBR_CORE_SOURCES
    qbr-core/crypto/algorithms/fpechoose/fpechooseimpl.cpp
    qbr-core/crypto/algorithms/fpechoose/fpechoosetype.cpp
)
