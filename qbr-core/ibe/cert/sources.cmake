list(APPEND QBR_CORE_SOURCES
  # the certificate object, its parameters and keys from certificates
  qbr-core/ibe/cert/certobj.cpp
  # X.509 templates, the encoded identity and the certificate helpers
  qbr-core/ibe/cert/x509der.cpp
  # the verify-failure list
  qbr-core/ibe/cert/vfylist.cpp
  # X.500 names
  qbr-core/ibe/cert/x500name.cpp
  # the certificate-verification context and the default verifier
  qbr-core/ibe/cert/certvfy.cpp
  # PKCS#10 certificate requests
  qbr-core/ibe/cert/p10request.cpp
  # the HTTPS transports' signing-certificate download
  qbr-core/ibe/cert/certdownload.cpp
  # a key portion read back into an IBE private key
  qbr-core/ibe/cert/setprivatekey.cpp
  # a signing key's partner certificate as an object of its own
  qbr-core/ibe/cert/partner_cert.cpp
)
