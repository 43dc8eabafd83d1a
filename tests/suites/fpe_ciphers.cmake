# The other format-preserving ciphers.  Paths from this list's own directory.
# -- LRFC
# -- BRCW
# -- prefix cipher and its table cache
# -- EME* (FPE long) and AES-EMES
