/*
 * zk_der_type_codes.h - the codes a DER coder reports when it recognises an
 * object identifier (ZkDerMatchForm.typeCode).  Algorithms, parameter sets
 * and keys share one numbering; key codes carry ZK_DER_TYPE_KEY_FLAG.
 * ZK_DER_TYPE_NONE is what a search that found nothing leaves behind.
 */
#ifndef QUIBLUMO_ZK_DER_TYPE_CODES_H
#define QUIBLUMO_ZK_DER_TYPE_CODES_H

#define ZK_DER_TYPE_NONE              0xFFFFu
#define ZK_DER_TYPE_KEY_FLAG          0x8000u

#define ZK_DER_TYPE_BF_IBE            1u
#define ZK_DER_TYPE_BB_IBE            2u
#define ZK_DER_TYPE_BF_IBE_SHA256     3u
#define ZK_DER_TYPE_BBX               4u
#define ZK_DER_TYPE_BF_IBE_PARAMS     33u
#define ZK_DER_TYPE_BBX_PARAMS_FIRST  35u /* 35..38 by size */
#define ZK_DER_TYPE_BBX_PARAMS_LAST   38u
#define ZK_DER_TYPE_BB_PARAMS_FIRST   41u /* 41..43 by form */
#define ZK_DER_TYPE_BB_PARAMS_LAST    43u
#define ZK_DER_TYPE_DSA_PARAMS        48u
#define ZK_DER_TYPE_DSA_SHA1          49u
#define ZK_DER_TYPE_DSA_SHA224        50u
#define ZK_DER_TYPE_DSA_SHA256        53u
#define ZK_DER_TYPE_SHA1              65u
#define ZK_DER_TYPE_SHA256            66u
#define ZK_DER_TYPE_SHA512            68u
#define ZK_DER_TYPE_MD5               69u
#define ZK_DER_TYPE_SHA224            70u
#define ZK_DER_TYPE_HMAC_SHA1         80u
#define ZK_DER_TYPE_HMAC_MD5          81u
#define ZK_DER_TYPE_ECDSA_SHA1        83u
#define ZK_DER_TYPE_ECDSA_SHA224      84u
#define ZK_DER_TYPE_ECDSA_SHA256      86u
#define ZK_DER_TYPE_DES_CBC_PAD       102u
#define ZK_DER_TYPE_3DES_CBC_PAD      118u
#define ZK_DER_TYPE_AES128_ECB        129u
#define ZK_DER_TYPE_AES128_CBC        130u
#define ZK_DER_TYPE_AES128_OFB        131u
#define ZK_DER_TYPE_AES128_CFB        132u
#define ZK_DER_TYPE_AES192_ECB        133u
#define ZK_DER_TYPE_AES192_CBC        134u
#define ZK_DER_TYPE_AES192_OFB        135u
#define ZK_DER_TYPE_AES192_CFB        136u
#define ZK_DER_TYPE_AES256_ECB        137u
#define ZK_DER_TYPE_AES256_CBC        138u
#define ZK_DER_TYPE_AES256_OFB        139u
#define ZK_DER_TYPE_AES256_CFB        140u
#define ZK_DER_TYPE_LRFC              145u
#define ZK_DER_TYPE_AES_EMES          146u
#define ZK_DER_TYPE_BRCW              147u
#define ZK_DER_TYPE_FFX               148u /* the string and the number form */
#define ZK_DER_TYPE_PREFIX_CIPHER     149u
#define ZK_DER_TYPE_FPE_CHOOSE        151u
#define ZK_DER_TYPE_RUX_KDF_KEY       152u
#define ZK_DER_TYPE_DUKPT_BDK         153u
#define ZK_DER_TYPE_IBSE_AES128_CBC   161u
#define ZK_DER_TYPE_IBSE_AES192_CBC   162u
#define ZK_DER_TYPE_IBSE_AES256_CBC   163u
#define ZK_DER_TYPE_IBSE_AES128_EMES  169u
#define ZK_DER_TYPE_IBSE_AES192_EMES  170u
#define ZK_DER_TYPE_IBSE_AES256_EMES  171u
#define ZK_DER_TYPE_BF_PRIVATE_KEY    32769u
#define ZK_DER_TYPE_BB_PRIVATE_KEY    32776u
#define ZK_DER_TYPE_BBX_PRIVATE_KEY   32782u
#define ZK_DER_TYPE_DSA_PRIVATE_KEY   32817u
#define ZK_DER_TYPE_DSA_PUBLIC_KEY    32818u
#define ZK_DER_TYPE_ECDSA_PRIVATE_KEY 32833u
#define ZK_DER_TYPE_ECDSA_PUBLIC_KEY  32834u

#endif
