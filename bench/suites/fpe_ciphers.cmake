# The other format-preserving ciphers.
# -- LRFC
# -- BRCW
# -- prefix cipher
# -- EME* (FPE long) and AES-EMES
