list(APPEND QBR_CORE_SOURCES
  # the PKCS #7 object, its ContentInfo header and its drivers
  qbr-core/ibe/pkcs7/p7obj.cpp
  qbr-core/ibe/pkcs7/p7prefix.cpp
  qbr-core/ibe/pkcs7/p7write.cpp
  qbr-core/ibe/pkcs7/p7read.cpp
  # the generic reader and the content coders
  qbr-core/ibe/pkcs7/p7generic.cpp
  qbr-core/ibe/pkcs7/content_coders.cpp
  # what the readers share when made and when they meet inner content
  qbr-core/ibe/pkcs7/plaintext_staging.cpp
  qbr-core/ibe/pkcs7/reader_setup.cpp
  # the shared parameters
  qbr-core/ibe/pkcs7/p7params.cpp
  # Data and DigestedData
  qbr-core/ibe/pkcs7/data_write.cpp
  qbr-core/ibe/pkcs7/data_read.cpp
  qbr-core/ibe/pkcs7/inner_content.cpp
  qbr-core/ibe/pkcs7/digested_read.cpp
  # identities named by recipient infos
  qbr-core/ibe/pkcs7/recipinfo.cpp
  # recipient-info objects, lists and the recipient-info block
  qbr-core/ibe/pkcs7/recipinfo_items.cpp
  qbr-core/ibe/pkcs7/recipinfo_object.cpp
  qbr-core/ibe/pkcs7/recipinfo_list.cpp
  qbr-core/ibe/pkcs7/recipinfo_encode.cpp
  qbr-core/ibe/pkcs7/recipinfo_decode.cpp
  qbr-core/ibe/pkcs7/recipinfo_decrypt.cpp
  qbr-core/ibe/pkcs7/recipinfo_block.cpp
  qbr-core/ibe/pkcs7/recipinfo_keys.cpp
  # SignedData
  qbr-core/ibe/pkcs7/signed_write.cpp
  qbr-core/ibe/pkcs7/signed_read.cpp
  # the signing key and certificate of a signer named by its identity
  qbr-core/ibe/pkcs7/p7getkeys.cpp
  # EnvelopedData: content ciphers, writer, reader, parameters, elements
  qbr-core/ibe/pkcs7/enveloped_cipher.cpp
  qbr-core/ibe/pkcs7/enveloped_write.cpp
  qbr-core/ibe/pkcs7/enveloped_write_fromid.cpp
  qbr-core/ibe/pkcs7/enveloped_read.cpp
  qbr-core/ibe/pkcs7/enveloped_recipient.cpp
  qbr-core/ibe/pkcs7/enveloped_params.cpp
  qbr-core/ibe/pkcs7/enveloped_elements.cpp
  qbr-core/ibe/pkcs7/enveloped_records.cpp
)
list(APPEND QBR_CORE_SOURCES
  # EncryptedData under an identity's key or a given one
  qbr-core/ibe/pkcs7/encrypted_write.cpp
  qbr-core/ibe/pkcs7/encrypted_read.cpp
  qbr-core/ibe/pkcs7/encrypted_params.cpp
)
