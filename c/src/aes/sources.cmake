# The Lumo AES calls: protect and access as PKCS #7 EncryptedData in one
# call, in lists and through a long-lived object.
list(APPEND QBR_CORE_SOURCES
  c/src/aes/aes_identity.cpp
  c/src/aes/aes_reader.cpp
  c/src/aes/aes_onecall.cpp
  c/src/aes/aes_list.cpp
  c/src/aes/aes_object.cpp
  c/src/aes/aes_object_calls.cpp
  c/src/aes/aes_ciphertext_identity.cpp
)
