# DER primitives, the own ASN.1 types, the coder protocol and the coders.
# Paths from this list's own directory.
# -- primitives and key-derivation keys
# -- own ASN.1 types and templates
# -- coder protocol, lists, digest and HMAC coders
# -- block-cipher coders
