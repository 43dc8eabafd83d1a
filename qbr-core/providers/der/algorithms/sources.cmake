# The coders of each algorithm family.
list(APPEND QBR_CORE_SOURCES
  # digest, HMAC and key-derivation-key coders
  # block-cipher coders
)
