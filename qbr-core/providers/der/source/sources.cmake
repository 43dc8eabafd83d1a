# DER primitives, the library's own ASN.1 types, the generic coder
# operations and the shared block-cipher coder.
list(APPEND QBR_CORE_SOURCES
  # primitives
  # own ASN.1 types and templates
  # coder protocol, lists and generic operations
  # shared block-cipher coder
)
