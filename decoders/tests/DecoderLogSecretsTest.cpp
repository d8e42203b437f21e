// Keys and passwords that SIP and H.248 peers send never reach the decoders' log file, however
// the peer writes the line that carries them: SDP lines indented as H.248 Locals and
// pretty-printing gateways write them, a blank before the '=', tabs, key lines, URIs of any
// scheme. The log keeps its words and the rest of each line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/QVSysUtils.h"
#include "decoders/DecodeRecord.h"
#include "decoders/DecoderLog.h"
#include "decoders/H248TextParser.h"
#include "decoders/LogSecrets.h"
#include "decoders/SCCPMessage.h"
#include "decoders/SIPLogMask.h"
#include "decoders/SIPMessage.h"
#include "decoders/tests/DecoderLogCapture.h"
#include "tests/support/TempTree.h"

namespace {

std::string Sip(const std::string& headers, const std::string& sdp)
{
    return "INVITE sip:201@pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1\r\n"
           "From: <sip:200@pbx.example>;tag=a1\r\nTo: <sip:201@pbx.example>\r\nCall-ID: k1@10.0.0.5\r\n"
           "CSeq: 1 INVITE\r\n" +
           headers + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

// A reply whose Local holds the SDP lines given, each indented as the gateway indents it.
std::string Megaco(const std::string& indent, const std::vector<std::string>& sdp)
{
    std::string text = "MEGACO/1 [124.124.124.222]:55555\r\nReply = 10003 {\r\n    Context = 2000 {\r\n"
                       "        Add = A4445 {\r\n            Media {\r\n                Stream = 1 {\r\n"
                       "                    Local {\r\n";
    for (const std::string& line : sdp)
        text += indent + line + "\r\n";
    return text +
           "                    }\r\n                }\r\n            }\r\n        }\r\n    }\r\n}\r\n";
}

const char kMalformed[] = "*** ERROR *** Malformed SDP line.  data: '";

struct Case
{
    const char* what;
    bool h248;
    std::string message;
    std::vector<std::string> secrets;
    std::vector<std::string> kept; // in the log just as written here
};

const Case kCases[] = {
    {"SDP lines indented by a pretty-printing gateway",
     false,
     Sip("", "  v=0\r\n  c=IN IP4 10.0.0.5\r\n  m=audio 4000 RTP/SAVP 0\r\n"
             "  a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1zZWNyZXQta2V5LW9uZQ==|2^20|1:4\r\n"),
     {"PS1zZWNyZXQta2V5LW9uZQ", "2^20|1:4"},
     {std::string(kMalformed) + "  a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<not logged>'.\n",
      std::string(kMalformed) + "  m=audio 4000 RTP/SAVP 0'.\n"}},
    {"a tab before the crypto line, two keys",
     false,
     Sip("",
         "v=0\r\n\ta=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:VGFiYmVkS2V5QQ==;inline:VGFiYmVkS2V5Qg==\r\n"),
     {"VGFiYmVkS2V5QQ", "VGFiYmVkS2V5Qg"},
     {std::string(kMalformed) +
      "\ta=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:<not logged>;inline:<not logged>'.\n"}},
    {"a blank before the '=' of a crypto line",
     false,
     Sip("", "v=0\r\na =crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QmxhbmtCZWZvcmVFcXVhbHM= KDR=1\r\n"),
     {"QmxhbmtCZWZvcmVFcXVhbHM"},
     {std::string(kMalformed) + "a =crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<not logged> KDR=1'.\n"}},
    {"key lines indented, with blanks around the '='",
     false,
     Sip("", "v=0\r\n k=clear:IndentedClearKey\r\nk = base64:U3BhY2VkS2V5\r\nk= prompt-TabKey\r\n"),
     {"IndentedClearKey", "U3BhY2VkS2V5", "prompt-TabKey"},
     {std::string(kMalformed) + " k=<not logged>'.\n", std::string(kMalformed) + "k =<not logged>'.\n",
      " SDP: 'k=<not logged>'\n"}},
    {"a password in Call-Info's http URI, others in sips, ftp, https and im URIs",
     false,
     Sip("Call-Info: <http://alice:HttpPassw0rd@www.example.com/alice/photo.jpg>;purpose=icon\r\n"
         "Contact: <sips:200:SipsPassw0rd@pbx.example;transport=tls>\r\n"
         "Call-Info: <ftp://ops:FtpPassw0rd@files.example/card.vcf>;purpose=card\r\n"
         "Alert-Info: <https://ring:HttpsPassw0rd@tones.example/ring.wav>\r\n"
         "Refer-To: <im:bob:ImPassw0rd@example.com>\r\n",
         "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"),
     {"HttpPassw0rd", "SipsPassw0rd", "FtpPassw0rd", "HttpsPassw0rd", "ImPassw0rd"},
     {"'Call-Info: <http://alice:************@www.example.com/alice/photo.jpg>;purpose=icon'\n",
      "'Contact: <sips:200:************@pbx.example;transport=tls>'\n",
      "'Call-Info: <ftp://ops:***********@files.example/card.vcf>;purpose=card'\n",
      "'Alert-Info: <https://ring:*************@tones.example/ring.wav>'\n",
      "'Refer-To: <im:bob:**********@example.com>'\n"}},
    // Nothing to hide: the log must show these as written.
    {"tel URIs, a header without a blank after its colon",
     false,
     Sip("P-Asserted-Identity: <tel:+4930123456;ext=22>\r\nReferred-By:sip:bob@pbx.example\r\n"
         "Diversion: <tel:+4930999;phone-context=+49>;reason=unconditional\r\n",
         "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"),
     {},
     {"'P-Asserted-Identity: <tel:+4930123456;ext=22>'\n", "'Referred-By:sip:bob@pbx.example'\n",
      "'Diversion: <tel:+4930999;phone-context=+49>;reason=unconditional'\n"}},
    {"an H.248 Local indented by blanks",
     true,
     Megaco("                        ",
            {"v=0", "c=IN IP4 124.124.124.222", "m=audio 2222 RTP/SAVP 4",
             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SDI0OEluZGVudGVkS2V5|2^31", "k=clear:H248ClearKey"}),
     {"SDI0OEluZGVudGVkS2V5", "H248ClearKey"},
     {std::string(kMalformed) +
          "                        a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<not logged>'.\n",
      std::string(kMalformed) + "                        k=<not logged>'.\n",
      std::string(kMalformed) + "                        m=audio 2222 RTP/SAVP 4'.\n"}},
    {"an H.248 Local indented by tabs, a blank before '='",
     true,
     Megaco("\t\t",
            {"v=0", "m=audio 2224 RTP/SAVP 0", "a = crypto:1 AES_CM_128_HMAC_SHA1_80 inline:VGFiSDI0OA==",
             "k =uri:https://keys:UriPassw0rd@kms.example/k1"}),
     {"VGFiSDI0OA", "UriPassw0rd", "kms.example"},
     {std::string(kMalformed) + "\t\ta = crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<not logged>'.\n",
      std::string(kMalformed) + "\t\tk =<not logged>'.\n"}},
    {"MIKEY key management data, ICE passwords, in the session and in a media section",
     false,
     Sip("", "v=0\r\na=key-mgmt:mikey AQAFgM0XflABAAAAAAAAAAAAAAYAyO3kC0NpcGhlck1pa2V5S2V5\r\n"
             "a=ice-pwd:asd88fgpdd777uzjYhagZg\r\nm=audio 4000 RTP/SAVP 0\r\n"
             "a=ice-pwd: Med1aSect10nIcePassw0rd\r\n  a=KEY-MGMT: mikey  AQAFIndentedMikeyData=\r\n"),
     {"AQAFgM0XflABAAAA", "C0NpcGhlck1pa2V5S2V5", "asd88fgpdd777uzjYhagZg", "Med1aSect10nIcePassw0rd",
      "AQAFIndentedMikeyData"},
     {" SDP: 'a=key-mgmt:mikey <not logged>'\n", " SDP: 'a=ice-pwd:<not logged>'\n",
      " SDP: 'a=ice-pwd:<not logged>'\n", std::string(kMalformed) + "  a=KEY-MGMT: mikey  <not logged>'.\n"}},
    // A port is no password: the first URI of an unbracketed list has no userinfo.
    {"an unbracketed list of URIs, the first with a port",
     false,
     Sip("Contact: sip:192.0.2.4:5060,sip:bob@192.0.2.5\r\n"
         "Route: sip:192.0.2.6:5070,sips:carol:L1stPassw0rd@192.0.2.7\r\n",
         "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"),
     {"L1stPassw0rd"},
     {"'Contact: sip:192.0.2.4:5060,sip:bob@192.0.2.5'\n",
      "'Route: sip:192.0.2.6:5070,sips:carol:************@192.0.2.7'\n"}},
    {"an H.248 Local with MIKEY data and an ICE password",
     true,
     Megaco("        ", {"v=0", "m=audio 2228 RTP/SAVP 0",
                         "a=key-mgmt:mikey AQAFH248MikeyKeyData==", "a=ice-pwd:H248IcePassw0rdValue"}),
     {"AQAFH248MikeyKeyData", "H248IcePassw0rdValue"},
     {std::string(kMalformed) + "        a=key-mgmt:mikey <not logged>'.\n",
      std::string(kMalformed) + "        a=ice-pwd:<not logged>'.\n"}},
    {"blanks and tabs after inline: and before the colon of ice-pwd and key-mgmt",
     false,
     Sip("", "v=0\r\nm=audio 4000 RTP/SAVP 0\r\n"
             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: QmxhbmtBZnRlcklubGluZQ==|2^20\r\n"
             "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:\tVGFiQWZ0ZXJJbmxpbmU=;inline:  VHdvQmxhbmtz\r\n"
             "a=ice-pwd :BlankBeforeColonPassw0rd\r\na=ice-pwd\t: TabBeforeColonPassw0rd\r\n"
             "a=key-mgmt :mikey AQAFBlankBeforeColonMikey\r\n"),
     {"QmxhbmtBZnRlcklubGluZQ", "VGFiQWZ0ZXJJbmxpbmU", "VHdvQmxhbmtz", "BlankBeforeColonPassw0rd",
      "TabBeforeColonPassw0rd", "AQAFBlankBeforeColonMikey"},
     {" SDP: 'a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: <not logged>'\n",
      " SDP: 'a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:\t<not logged>;inline:  <not logged>'\n",
      " SDP: 'a=ice-pwd :<not logged>'\n", " SDP: 'a=ice-pwd\t:<not logged>'\n",
      " SDP: 'a=key-mgmt :mikey <not logged>'\n"}},
    {"an H.248 Local with a blank after inline: and before the colon of ice-pwd",
     true,
     Megaco("        ",
            {"v=0", "m=audio 2230 RTP/SAVP 0", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: SDI0OEJsYW5rS2V5",
             "a=ice-pwd : H248BlankPwd"}),
     {"SDI0OEJsYW5rS2V5", "H248BlankPwd"},
     {std::string(kMalformed) + "        a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: <not logged>'.\n",
      std::string(kMalformed) + "        a=ice-pwd :<not logged>'.\n"}},
    // A line of blanks among the headers is an empty fold: the headers after it are headers.
    {"credentials after a line of blanks, and after a stray bare CR",
     false,
     Sip("X-Pad: 1\r\n \t\r\nAuthorization: Digest username=\"200\", realm=\"pbx\", nonce=\"n1\", "
         "uri=\"sip:201@pbx.example\", response=\"B1ankF0ldResp0nse\"\r\n"
         "Proxy-Authorization: Digest username=\"200\", response=\"ProxyF0ldResp0nse\"\r\n"
         "X-Cr: 2\rAuthorization: Digest username=\"200\", response=\"StrayCrResp0nse\"\r\n",
         "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"),
     {"B1ankF0ldResp0nse", "ProxyF0ldResp0nse", "StrayCrResp0nse"},
     {"'Authorization: <not logged>'\n", "'Proxy-Authorization: <not logged>'\n", "'X-Cr: 2'\n",
      "'Content-Type: application/sdp'\n"}},
    {"credentials after a line of blanks that follows the Content-Type",
     false,
     Sip("Content-Type: application/sdp\r\n  \r\n"
         "Proxy-Authorization: Digest username=\"200\", response=\"AfterTypeResp0nse\"\r\n",
         "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"),
     {"AfterTypeResp0nse"},
     {"'Proxy-Authorization: <not logged>'\n"}},
    {"the cipher and integrity keys of a 3GPP AKA challenge, quoted, folded, in any case",
     false,
     Sip("WWW-Authenticate: Digest realm=\"ims.example\", nonce=\"CjPk9mRqNuT25eRkajM09uTl9nM=\", "
         "algorithm=AKAv1-MD5, ck=\"00112233445566778899aabbccddeeff\", "
         "ik=\"ffeeddccbbaa99887766554433221100\"\r\n"
         "Proxy-Authenticate: Digest realm=\"ims.example\",\r\n ik = 0f0e0d0c0b0a09080706050403020100 ,"
         "CK=1f1e1d1c1b1a19181716151413121110\r\n",
         "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"),
     {"00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100",
      "0f0e0d0c0b0a09080706050403020100", "1f1e1d1c1b1a19181716151413121110"},
     {"'WWW-Authenticate: Digest realm=\"ims.example\", nonce=\"CjPk9mRqNuT25eRkajM09uTl9nM=\", "
      "algorithm=AKAv1-MD5, ck=\"<not logged>\", ik=\"<not logged>\"'\n",
      "'Proxy-Authenticate: Digest realm=\"ims.example\",'\n", "'ik = <not logged> ,CK=<not logged>'\n"}},
    {"an H.248 Local not indented, key line first",
     true,
     Megaco("", {"k=base64:Rmlyc3RLZXlMaW5l", "v=0", "m=audio 2226 RTP/SAVP 8",
                 "a=CRYPTO:1 AES_CM_128_HMAC_SHA1_80 INLINE:VXBwZXJDYXNlS2V5"}),
     {"Rmlyc3RLZXlMaW5l", "VXBwZXJDYXNlS2V5"},
     {" SDP: 'k=<not logged>'\n", " SDP: 'a=CRYPTO:1 AES_CM_128_HMAC_SHA1_80 INLINE:<not logged>'\n"}},
};

class DecoderLogSecretsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDecoderSettingSource([](const std::string&) { return std::string(); });
        DecoderLogger().SetFolder(QVSysUtils::GetLogFolder());
        DecoderLogger().SetEnabled(true);
    }
    void TearDown() override { SetDecoderSettingSource(nullptr); }

    // What the log file gained while the message was decoded.
    std::string Decoded(const Case& c)
    {
        const size_t before = TempTree::ReadAll(DecoderLogger().GetPath()).size();
        if (c.h248) {
            H248TextParser p;
            EXPECT_TRUE(p.Parse(c.message.data(), static_cast<int>(c.message.size())));
            DecodeRecord record;
            for (const auto& command : p.commands)
                command->UpdateSessionMedia(record);
        } else {
            SIPMessage m;
            Decode_SIP(m, reinterpret_cast<const uint8_t*>(c.message.data()),
                       static_cast<int>(c.message.size()), 5);
        }
        const std::string log = TempTree::ReadAll(DecoderLogger().GetPath());
        return log.size() > before ? log.substr(before) : std::string();
    }

    TempTree tree; // made before the log folder is read
};

TEST_F(DecoderLogSecretsTest, NoPlantedSecretReachesTheLogFile)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string log = Decoded(c);
        ASSERT_FALSE(log.empty()) << "nothing logged";
        for (const std::string& secret : c.secrets)
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
        for (const std::string& line : c.kept)
            EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
    }
}

// An SCCP media message of the given id and version whose SRTP master key and salt (planted as
// bytes 0xe0 to 0xff, which no other byte of it holds) stand at `key`; `cut` bytes of the
// message's end are left out, so that the message may end inside the key. `payloadType` is
// that of OpenMultiMediaReceiveChannel's media, which its key's place follows.
std::vector<uint8_t> SkinnyWithKeys(uint32_t id, uint32_t version, size_t key, size_t cut = 0,
                                    uint32_t payloadType = 0)
{
    std::vector<uint8_t> bytes(key + 32 + 40, 0);
    auto put = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    bytes.resize(bytes.size() - cut);
    put(0, static_cast<uint32_t>(bytes.size() - 8));
    put(4, version);
    put(8, id);
    put(12, 0x0100002a); // conference
    put(16, 0x01000bb9); // party
    if (id == 305)
        put(36, payloadType);
    put(key - 8, 1);          // AES_CM_128_HMAC_SHA1_32
    put(key - 4, 0x000e0010); // key length 16, salt length 14
    for (size_t i = 0; i < 32 && key + i < bytes.size(); ++i)
        bytes[key + i] = static_cast<uint8_t>(0xe0 + i);
    return bytes;
}

// SCCP carries SRTP keys as bytes, which the decoder's trace writes in hex: the key and the
// salt of OpenReceiveChannel and StartMediaTransmission, and of their multimedia forms, never
// reach the log file, in every layout, also where the message ends inside them.
TEST_F(DecoderLogSecretsTest, NoSCCPMasterKeyReachesTheLogFile)
{
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t hidden; // key and salt bytes the message holds
    } cases[] = {
        {"OpenReceiveChannel, version 17", SkinnyWithKeys(261, 17, 48), 32},
        {"OpenReceiveChannel, version 22", SkinnyWithKeys(261, 22, 48), 32},
        {"OpenReceiveChannel, basic version", SkinnyWithKeys(261, 0, 48), 32},
        {"OpenReceiveChannel ending inside its key", SkinnyWithKeys(261, 17, 48, 64), 8},
        {"StartMediaTransmission, version 17", SkinnyWithKeys(138, 17, 80), 32},
        {"StartMediaTransmission, version 22", SkinnyWithKeys(138, 22, 80), 32},
        {"StartMediaTransmission, version 16", SkinnyWithKeys(138, 16, 64), 32},
        {"StartMediaTransmission ending inside its salt", SkinnyWithKeys(138, 18, 80, 50), 22},
        {"OpenMultiMediaReceiveChannel, basic version", SkinnyWithKeys(305, 0, 100), 32},
        {"OpenMultiMediaReceiveChannel, version 17", SkinnyWithKeys(305, 17, 100), 32},
        {"OpenMultiMediaReceiveChannel, version 22", SkinnyWithKeys(305, 22, 100), 32},
        {"OpenMultiMediaReceiveChannel ending inside its key", SkinnyWithKeys(305, 17, 100, 64), 8},
        // Its media parameters, and so its key, where tshark reads them for each kind of payload.
        {"OpenMultiMediaReceiveChannel, AMR-WB audio", SkinnyWithKeys(305, 17, 100, 0, 98), 32},
        {"OpenMultiMediaReceiveChannel, payload type 99", SkinnyWithKeys(305, 17, 52, 0, 99), 32},
        {"OpenMultiMediaReceiveChannel, H.261 video", SkinnyWithKeys(305, 17, 88, 0, 100), 32},
        {"OpenMultiMediaReceiveChannel, H.263 video", SkinnyWithKeys(305, 0, 88, 0, 103), 32},
        {"OpenMultiMediaReceiveChannel, H.264 video", SkinnyWithKeys(305, 22, 64, 0, 104), 32},
        {"OpenMultiMediaReceiveChannel, payload type 115", SkinnyWithKeys(305, 17, 64, 0, 115), 32},
        {"OpenMultiMediaReceiveChannel, data", SkinnyWithKeys(305, 17, 52, 0, 116), 32},
        {"OpenMultiMediaReceiveChannel, payload type 119", SkinnyWithKeys(305, 17, 52, 0, 119), 32},
        {"OpenMultiMediaReceiveChannel, payload type 120", SkinnyWithKeys(305, 17, 96, 0, 120), 32},
        {"OpenMultiMediaReceiveChannel, payload type 200", SkinnyWithKeys(305, 17, 96, 0, 200), 32},
        {"OpenMultiMediaReceiveChannel, H.264 video, ending inside its key",
         SkinnyWithKeys(305, 17, 64, 64, 106), 8},
        {"StartMultiMediaTransmission, basic version", SkinnyWithKeys(306, 0, 104), 32},
        {"StartMultiMediaTransmission, version 16", SkinnyWithKeys(306, 16, 104), 32},
        {"StartMultiMediaTransmission, version 17", SkinnyWithKeys(306, 17, 120), 32},
        {"StartMultiMediaTransmission, version 22", SkinnyWithKeys(306, 22, 120), 32},
        {"StartMultiMediaTransmission ending inside its salt", SkinnyWithKeys(306, 18, 120, 50), 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = TempTree::ReadAll(DecoderLogger().GetPath()).size();
        SCCPMessage m;
        m.srcIpText = "10.20.0.1", m.srcPort = 2000;
        m.dstIpText = "10.20.0.32", m.dstPort = 51000;
        ASSERT_TRUE(Decode_SCCP(m, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
        const std::string log = TempTree::ReadAll(DecoderLogger().GetPath()).substr(before);
        ASSERT_NE(log.find("\t0000: 0x"), std::string::npos) << log;
        for (int b = 0xe0; b <= 0xff; ++b)
            EXPECT_EQ(log.find(FormatText("0x%02x", b)), std::string::npos) << FormatText("0x%02x", b) << log;
        size_t shown = 0;
        for (size_t at = log.find("0x**"); at != std::string::npos; at = log.find("0x**", at + 1))
            ++shown;
        EXPECT_EQ(shown, c.hidden) << log;
        EXPECT_NE(log.find("0x10, 0x00, 0x0e, 0x00"), std::string::npos) << "the lengths are shown\n" << log;
    }
}

// A message refused as SIP is dumped byte for byte: the same secrets stay out of the dump.
TEST_F(DecoderLogSecretsTest, NoPlantedSecretReachesADump)
{
    const std::string refused =
        "INVITE sip:201@pbx.example SIP/2.0 x\r\nCall-Info: <http://alice:HttpPassw0rd@www.example.com/p>\r\n"
        "Content-Type: application/sdp\r\n\r\n  a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
        "inline:RHVtcGVkS2V5|2^20\r\n"
        "a =crypto:2 AES_CM_128_HMAC_SHA1_32 inline:U2Vjb25kRHVtcA==\r\n k=clear:DumpedClearKey\r\n"
        "a=key-mgmt:mikey AQAFDumpedMikeyData\ra=ice-pwd:DumpedIcePassw0rd\n"
        "WWW-Authenticate: Digest realm=\"r\", ck=\"DumpedCk0011\", ik=DumpedIk2233\r\n";
    const std::string log = Decoded({"refused", false, refused, {}, {}});
    const std::string dumped = DumpedBytes(log);
    ASSERT_EQ(dumped.size(), refused.size()) << log;
    for (const char* secret : {"HttpPassw0rd", "RHVtcGVkS2V5", "U2Vjb25kRHVtcA", "DumpedClearKey",
                               "DumpedMikeyData", "DumpedIcePassw0rd", "DumpedCk0011", "DumpedIk2233"})
        EXPECT_EQ(dumped.find(secret), std::string::npos) << secret << " in\n" << dumped;
    for (const char* kept :
         {"http://alice:************@www.example.com/p>\r\n",
          "  a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:*****************\r\n",
          "a =crypto:2 AES_CM_128_HMAC_SHA1_32 inline:****************\r\n", " k=********************\r\n",
          "a=key-mgmt:mikey *******************\ra=ice-pwd:*****************\n",
          "WWW-Authenticate: Digest realm=\"r\", ck=\"************\", ik=************\r\n"})
        EXPECT_NE(dumped.find(kept), std::string::npos) << kept << " not in\n" << dumped;
}

// Masking what is masked already changes nothing, and a dump keeps every byte in its place.
TEST(LogSecretsTest, MaskingTwiceChangesNothingAndDumpsKeepTheirLength)
{
    const struct
    {
        bool dump;
        std::string text;
    } cases[] = {
        {false, "7 03 SDP: 'a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S2V5T25l|2^20;inline:S2V5VHdv'\n"},
        {false, "*** ERROR *** Malformed SDP line.  data: '\tk = clear:it's a key'.\n"},
        {false, "7 01: 'Call-Info: <http://u:p@h/x>'\rk=base64:QQ==\r\n"},
        {true, "\tk = clear:it's a key\r\n a=crypto:1 X inline:S2V5T25l|2^20;inline:S2V5VHdv\r\n"
               "Call-Info: <http://u:p@h/x>\rk=base64:QQ==\n"},
        // A key that holds the '>' which ended a userinfo for the first pass.
        {true, "<inline:>;:j@"},
        {false, "<inline:>;:j@"},
        {true, "a=key-mgmt:mikey\ra=ice-pwd: <not logged>\n"},
        {false, "7 03 SDP: 'a=key-mgmt:mikey'\n"},
        // Blanks after "inline:" and before an attribute's colon.
        {false, "7 03 SDP: 'a=crypto:1 X inline: S2V5T25l|2^20;inline:\tS2V5VHdv'\n"},
        {true, "a=crypto:1 X inline:  S2V5T25l\ra=ice-pwd :QQ==\na=ice-pwd\t: clear:it\r\n"},
        {false, "a=ice-pwd : <not logged>\na=key-mgmt :mikey QQ==\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto mask = c.dump ? MaskDumpSecrets : MaskLogSecrets;
        const std::string once = mask(c.text);
        EXPECT_EQ(mask(once), once);
        if (c.dump) {
            EXPECT_EQ(once.size(), c.text.size());
        }
        for (const char* secret : {"S2V5", "clear:it", "a key", ":p@", "QQ=="})
            EXPECT_EQ(once.find(secret), std::string::npos) << once;
    }
}

} // namespace

namespace {

// What users need from the log and no mask may hide: ports, addresses, numbers, names and the
// parts of key-carrying lines that are no key. Each line as a log shows it, and whether it is
// a SIP header line (which the message's own mask sees as well).
const struct
{
    const char* line;
    bool sipHeader;
} kNotSecrets[] = {
    {"Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bK776asdhds", true},
    {"Contact: <sip:200@10.0.0.5:5062;transport=udp>", true},
    {"Contact: sip:192.0.2.4:5060,sip:bob@192.0.2.5", true},
    {"Route: <sip:10.0.0.1:5060;lr>", true},
    {"Record-Route: <sips:[2001:db8::1]:5061;lr>", true},
    {"From: \"Desk 200\" <sip:200@pbx.example>;tag=a1", true},
    {"To: <tel:+4930123456;phone-context=+49>", true},
    {"P-Asserted-Identity: <tel:+4930123456;ext=22>", true},
    {"Call-ID: 1234567890@10.0.0.5", true},
    {"CSeq: 101 INVITE", true},
    {"Content-Length: 310", true},
    {"Max-Forwards: 70", true},
    {"Expires: 3600", true},
    {"Call-Info: <http://www.example.com:8080/alice/photo.jpg>;purpose=icon", true},
    {"WWW-Authenticate: Digest realm=\"pbx.example\", nonce=\"84f1c1ae6cbe5ua9\", algorithm=MD5, "
     "qop=\"auth\"",
     true},
    {"Proxy-Authenticate: Digest realm=\"ims.example\", nonce=\"dGVzdA==\", algorithm=AKAv1-MD5", true},
    {"Authentication-Info: nextnonce=\"47364c23432d2e131a5fb210812c\", rspauth=\"ck\"", true},
    {"X-Track: ck=5012, ik=5013", true},
    {"Subject: inline: notes of the call", false},
    {"v=0", false},
    {"o=- 3724394400 3724394405 IN IP4 10.0.0.5", false},
    {"c=IN IP4 10.0.0.6", false},
    {"c=IN IP6 2001:db8::5", false},
    {"m=audio 5012 RTP/AVP 0 8 101", false},
    {"m=audio 40090/2 RTP/SAVP 8", false},
    {"a=rtpmap:101 telephone-event/8000", false},
    {"a=fmtp:101 0-15", false},
    {"a=ptime:20", false},
    {"a=rtcp:5013 IN IP4 10.0.0.5", false},
    {"a=crypto:1 AES_CM_128_HMAC_SHA1_80", false},
    {"a=ice-ufrag:F7gI", false},
    {"a=candidate:1 1 UDP 2130706431 10.0.0.5 5012 typ host", false},
    {"a=sendrecv", false},
    {"b=AS:64", false},
    {"7 03 SDP: 'm=audio 2222 RTP/AVP 4'", false},
    {"MEGACO/1 [124.124.124.222]:55555", false},
    {"Reply = 10003 { Context = 2000 { Add = A4445 {", false},
    {"Local RTP IP=10.20.0.32:51000", false},
    {"Skinny Packet Src=10.20.0.1:2000 Dst=10.20.0.32:51000 VLANID=0 Len=0x0084", false},
    {"UniStim Packet Src=10.0.0.20:5000 Dst=10.0.0.1:7000 VLANID=0 Len=0x0010", false},
    {"RTPStream 'call@10.0.0.5&5004&out': Detected 3 missing packet(s).", false},
    {"DialledNumberMessage Number='4930123456', LineId=0x00000001, CallID=0x0100002a", false},
};

} // namespace

// Nothing that is not a secret is hidden: every line above passes the log mask as it is, and
// a SIP header line passes the message's mask too.
TEST(LogSecretsTest, NothingThatIsNoSecretIsHidden)
{
    EXPECT_EQ(std::size(kNotSecrets), 42u);
    for (const auto& c : kNotSecrets) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MaskLogSecrets(c.line), c.line);
        EXPECT_EQ(MaskDumpSecrets(c.line), c.line);
        if (c.sipHeader) {
            SIPLogMask mask;
            EXPECT_EQ(mask.Line(c.line), c.line);
            EXPECT_EQ(SIPLogMask::Dump(c.line), c.line);
        }
    }
}
