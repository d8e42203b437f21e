#pragma once
// What no line of the decoders' log and no dump may show, whatever the shape of the line that
// carries it (indented, blanks around the '=', blanks after the "inline:" of a crypto
// attribute or before an attribute's colon, CR, LF or CRLF line ends, quoted in an error line): the password
// of a URI's userinfo (sip: and sips:, any scheme written with "//", any scheme inside '<' and '>'), an SRTP
// master key after "inline:" (RFC 4568), the value of an SDP encryption key line "k=" (RFC 4566), the data of
// a "key-mgmt:" attribute after its protocol's name (RFC 4567: MIKEY and the like) and the password of
// "ice-pwd:" (RFC 8839). DecoderLog and DecoderDump pass everything through here, so no decoder has to
// remember it. Binary keys (SCCP's) are the decoder's to hide. Stateless; any thread.
#include <string>

// Log text: a key becomes "<not logged>", a password as many '*'. Text masked already stays as
// it is, so masking twice changes nothing. A key line ends at the line's end, or at the quote
// that closes a line quoted by a log format ("... '<line>'" or "... '<line>'.").
std::string MaskLogSecrets(std::string text);
// Bytes for a hex dump, of the same length: every byte of a key or password but a blank or tab
// becomes '*'.
std::string MaskDumpSecrets(std::string bytes);
