#pragma once
// What a SIP message may carry that neither a log line nor a hex dump may show and that only
// the message's walk can tell: the values of credentials headers (also folded onto further
// lines, also inside a body), the cipher and integrity keys of a 3GPP AKA challenge and the
// keys of DTMF bodies (shown as LogDigit shows them).
// Passwords of URIs and the keys of an SDP are hidden where every line goes to the log
// (LogSecrets.h). Peers end lines with CRLF, a bare LF or a bare CR; each ends a line here, so
// no line end hides a secret from the mask. One mask follows one message from its start line
// on. No locks; not shared between threads.
#include <string>

class SIPLogMask
{
public:
    // One line of a message walk (split at its line ends, blanks kept) as the log may show it,
    // trimmed.
    std::string Line(const std::string& raw);
    // The walk has met the empty line that ends the header section.
    void EndHeaders();
    // A whole payload masked byte for byte, for a hex dump of the same length.
    static std::string Dump(const std::string& payload);

private:
    // One line that holds no line end, masked: the dump form keeps its length, the line form
    // shows a credentials line as its header name only.
    std::string Segment(const std::string& segment, bool dump);
    void FollowContentType(const std::string& segment);

    bool inBody_ = false;
    bool inCredentials_ = false;
    bool inChallenge_ = false;   // within a WWW-Authenticate or Proxy-Authenticate header
    bool inContentType_ = false; // the last header line began a Content-Type
    bool dtmfType_ = false;      // the last Content-Type named a plain DTMF body
    bool inDtmf_ = false;        // within such a body
};
