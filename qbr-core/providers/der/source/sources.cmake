# DER primitives, the library's own ASN.1 types, the generic coder
# operations and the shared block-cipher coder.
list(APPEND QBR_CORE_SOURCES
  # primitives
  qbr-core/providers/der/source/derhelp.cpp
  # own ASN.1 types and templates
  qbr-core/providers/der/source/asn1types.cpp
  qbr-core/providers/der/source/asn1templates.cpp
  qbr-core/providers/der/source/algid.cpp
  qbr-core/providers/der/source/subjpubkey.cpp
  qbr-core/providers/der/source/prikeyinfo.cpp
  qbr-core/providers/der/source/ibeasn1.cpp
  qbr-core/providers/der/source/ietfparams.cpp
  qbr-core/providers/der/source/wrappedkey.cpp
  # coder protocol, lists and generic operations
  qbr-core/providers/der/source/algorithmid.cpp
  qbr-core/providers/der/source/algidtype.cpp
  qbr-core/providers/der/source/keybertype.cpp
  qbr-core/providers/der/source/parambertype.cpp
  qbr-core/providers/der/source/coderlists.cpp
  # shared block-cipher coder
  qbr-core/providers/der/source/blockalgid.cpp
)
