// jkw2names.cpp - the names that HTML and text carriers of protected
// messages and the version-2 secure file's headers use, exported as constant
// character arrays so that applications spell them as the library does.
#include "quiblumo/zk_jkw2.h"

// Carrier elements, key-request tags, tag pieces, template variables,
// defaults and HTML pieces.
extern "C" ZK_EXPORT const char CorxJKW2RootAttributeName[] = "JKWAttributes";
// Written directly on the declaration, extern "C" also gives the array external linkage; a plain
// const object at namespace scope would be local to this file and applications could not link to
// it. The spelling is the contract: changing a value stops text written with the old one from
// matching.
extern "C" ZK_EXPORT const char CorxJKW2VersionAttributeName[] = "Version";
extern "C" ZK_EXPORT const char CorxJKW2CompatibleVersionAttributeName[] = "CompatibleVersion";
extern "C" ZK_EXPORT const char CorxJKW2SenderAttributeName[] = "Sender";
extern "C" ZK_EXPORT const char CorxJKW2RecipientsAttributeName[] = "Recipients";
// One letter apart from the plural element above. Both are valid names, so a mix-up compiles and
// shows up as an element that is not found.
extern "C" ZK_EXPORT const char CorxJKW2RecipientAttributeName[] = "Recipient";
extern "C" ZK_EXPORT const char CorxJKW2AddressAttributeName[] = "Address";
extern "C" ZK_EXPORT const char CorxJKW2FlagsAttributeName[] = "Flags";
extern "C" ZK_EXPORT const char CorxJKW2MessageIDAttributeName[] = "MessageID";
extern "C" ZK_EXPORT const char CorxJKW2ReplyToAttributeName[] = "ReplyTo";
extern "C" ZK_EXPORT const char CorxJKW2SubjectAttributeName[] = "Subject";
extern "C" ZK_EXPORT const char CorxJKW2TimestampAttributeName[] = "Timestamp";
extern "C" ZK_EXPORT const char CorxJKW2ContentTypeAttributeName[] = "ContentType";
extern "C" ZK_EXPORT const char CorxJKW2CharacterSetAttributeName[] = "CharacterSet";
// Ends with the whole of CharacterSet, so a reader must compare the full name and not search for
// the shorter one inside it.
extern "C" ZK_EXPORT const char CorxJKW2OriginalCharacterSetAttributeName[] = "OriginalCharacterSet";
extern "C" ZK_EXPORT const char CorxJKW2BrandNameAttributeName[] = "BrandName";
extern "C" ZK_EXPORT const char CorxJKW2BrandDistrictAttributeName[] = "BrandDistrict";
extern "C" ZK_EXPORT const char CorxJKW2LocaleAttributeName[] = "Locale";
// The key-request tags are lower case, unlike BrandName and Locale above, so they cannot stand in
// for each other where a comparison respects case.
extern "C" ZK_EXPORT const char CorxJKW2BrandKeyRequestTag[] = "brand";
extern "C" ZK_EXPORT const char CorxJKW2LocaleKeyRequestTag[] = "locale";
// Ends in V with no space because the version's digits follow at once: prefix, 1 and suffix give
// -----BEGIN CORVANE MESSAGE BLOCK V1-----. CorxJKW2FindMessageTag reads digits from the byte
// after the prefix, so text with a space before the number does not match.
extern "C" ZK_EXPORT const char CorxJKW2MessageBlockStartTagPrefix[] = "-----BEGIN CORVANE MESSAGE BLOCK V";
extern "C" ZK_EXPORT const char CorxJKW2MessageBlockStartTagSuffix[] = "-----";
extern "C" ZK_EXPORT const char CorxJKW2MessageBlockEndTagPrefix[] = "-----END CORVANE MESSAGE BLOCK V";
extern "C" ZK_EXPORT const char CorxJKW2MessageBlockEndTagSuffix[] = "-----";
// Differs from the message block's prefix in one word, which is enough to keep a search for one
// kind of block from stopping at the other.
extern "C" ZK_EXPORT const char CorxJKW2SecureBlockStartTagPrefix[] = "-----BEGIN CORVANE SECURE BLOCK V";
extern "C" ZK_EXPORT const char CorxJKW2SecureBlockStartTagSuffix[] = "-----";
extern "C" ZK_EXPORT const char CorxJKW2SecureBlockEndTagPrefix[] = "-----END CORVANE SECURE BLOCK V";
extern "C" ZK_EXPORT const char CorxJKW2SecureBlockEndTagSuffix[] = "-----";
extern "C" ZK_EXPORT const char CorxJKW2InsecureAttributesFilePathName[] = "InsecureAttributes";
extern "C" ZK_EXPORT const char CorxJKW2TypeMessage[] = "CorvaneJKFMsg";
extern "C" ZK_EXPORT const char CorxJKW2TypeAttachment[] = "CorvaneJKFDoc";
extern "C" ZK_EXPORT const char CorxJKW2HeaderVariableName[] = "Header";
extern "C" ZK_EXPORT const char CorxJKW2MessageDataVariableName[] = "MessageData";
// Spelled Charset, not CharacterSet as in the element name above.
extern "C" ZK_EXPORT const char CorxJKW2CharSetVariableName[] = "Charset";
extern "C" ZK_EXPORT const char CorxJKW2MessageStartTagVariableName[] = "MessageStartTag";
extern "C" ZK_EXPORT const char CorxJKW2MessageEndTagVariableName[] = "MessageEndTag";
extern "C" ZK_EXPORT const char CorxJKW2DefaultCharacterSet[] = "utf-8";
extern "C" ZK_EXPORT const char CorxJKW2DefaultContentType[] = "text/plain";
// Stops inside the open quote of the name attribute; the next piece begins with the quote that
// closes it. With 1 and QUJD filled in, the three pieces give name="JKFdata1" value="QUJD"> after
// the input type.
extern "C" ZK_EXPORT const char CorxJKW2InputFieldTagPrefix1[] = "      <input type=\"hidden\" name=\"JKFdata";
extern "C" ZK_EXPORT const char CorxJKW2InputFieldTagPrefix2[] = "\" value=\"";
// Closes the value's quote, so a bare double quote within the value would end the attribute early.
extern "C" ZK_EXPORT const char CorxJKW2InputFieldTagSuffix[] = "\">";
extern "C" ZK_EXPORT const char CorxJKW2MetaVersionPrefix[] = "<meta name=\"CorvaneJKFVersion\" content=\"";
extern "C" ZK_EXPORT const char CorxJKW2MetaTypePrefix[] = "<meta name=\"CorvaneJKFType\" content=\"";
// Closes the content quote that both meta prefixes leave open.
extern "C" ZK_EXPORT const char CorxJKW2MetaSuffix[] = "\">";

// The elements of the version-2 secure file's insecure and secure headers.
extern "C" ZK_EXPORT const char CorxTarnix2RootAttributeName[] = "TarnixAttributes";
extern "C" ZK_EXPORT const char CorxTarnix2UserAttributesAttributeName[] = "UserAttributes";
extern "C" ZK_EXPORT const char CorxTarnix2FileNameAttributeName[] = "FileName";
// Same text as the JKW2 element; the root element tells the two apart.
extern "C" ZK_EXPORT const char CorxTarnix2VersionAttributeName[] = "Version";
extern "C" ZK_EXPORT const char CorxTarnix2CompatibleVersionAttributeName[] = "CompatibleVersion";
extern "C" ZK_EXPORT const char CorxTarnix2DataIDAttributeName[] = "DataID";
extern "C" ZK_EXPORT const char CorxTarnix2ContentTypeAttributeName[] = "ContentType";
extern "C" ZK_EXPORT const char CorxTarnix2CharacterSetAttributeName[] = "CharacterSet";
extern "C" ZK_EXPORT const char CorxTarnix2TimestampAttributeName[] = "Timestamp";
