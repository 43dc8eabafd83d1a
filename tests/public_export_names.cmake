# The names the library may export, for the export checks of the shared
# library (tests/check_exports.cmake) and of the Windows DLL
# (tests/win/check_pe_tables.cmake): the public API's prefixes, the Lumo
# API's exported policy rate, the Java entry points, the test hooks, and
# the few internal names the public headers declare.
set(QBR_PUBLIC_EXPORT_PATTERN "^(Zk|Qx|Qj|qj_|_LumoAPIRefreshRate$|Java_|JNI_OnLoad$|CorxDetermineBitLength$|CorxGeneratePrimeRabinMiller$|CorxCheckRelativePrime$|CorxZQDestroyFieldElement$|CorxGetEncodedIdFromRecipInfoAlloc$|AddIdFromIssuerSerial$|Asn1RecipInfoExtract_new$|Asn1RecipInfoExtract_free$|i2d_Asn1RecipInfoExtract$|d2i_Asn1RecipInfoExtract$|CorxDataNodeValidNameChar$|CorxDataNodeIsSpace$|CorxDataNodeIsDigit$|kDataNodeXMLFormatXMLDeclaration$|CorxBuildX509Validity$|ZQ|bf[A-Z]|bb1[A-Z]|zqPairingAES(112|128|192|256)Opt|qjTest_|QxTestHook__|_ZN2QX|CorxDeleteKeysAndCert$|CorxPkcs7ParamRecipientId$)")
# The Lumo FPE object's building blocks (qx_...) and the forms with
# converted credentials (qxAuth_...).
# The Lumo AES calls (qx_aes.h) fall under the same prefixes: QxAES...,
# QxBuildAES..., QxDestroyAESObject, QxConstructIBSEIdentityFromString,
# qxAuth_AES..., qxAuth_BuildAESObject, qx_...AESObj, qj_AESRefresh.
string(APPEND QBR_PUBLIC_EXPORT_PATTERN "|^(qx_|qxAuth_)")
# The const members of the QX classes, and the type information of the QX
# exception classes, which C++ callers of the shared library catch
# (typeinfo and typeinfo name).
string(APPEND QBR_PUBLIC_EXPORT_PATTERN "|^(_ZNK2QX|_ZTIN2QX|_ZTSN2QX)")
# The secure file's encode-size functions (zk_tarnix.h).
string(APPEND QBR_PUBLIC_EXPORT_PATTERN "|^(CorxCopyGetEncodeDecodeSize|CorxBase64GetEncodeDecodeSize)$")
# The carrier utilities and the exported carrier and version-2 header names
# (zk_jkw2.h); the version-2 writer's and reader's own Corx... steps stay
# inside.
string(APPEND QBR_PUBLIC_EXPORT_PATTERN "|^(CorxJKW2[A-Za-z0-9]+|CorxDetermineBase64InputSize|CorxTarnix2[A-Za-z]+AttributeName)$")
