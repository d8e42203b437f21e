// The passphrase cipher against FIPS-197 and RFC 1321, its piece and tail rules, and an
// independent model (python hashlib + the openssl command).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "common/QVAESCipher.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

using namespace tooltest;

namespace {

// Two hex digits per byte; a lone final digit is dropped, and std::stoi throws on a pair that is
// not hex.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return v;
}

// Goes through unsigned char, as std::tolower needs for bytes above 127.
std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Encrypts into an output of the input's size and expects Encrypt to report the whole length.
std::vector<uint8_t> Enc(CQVAESCipher& c, const std::string& key, int sel, const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out(in.size());
    EXPECT_EQ(c.Encrypt(key, sel, in.data(), in.size(), out.data()), in.size());
    return out;
}

} // namespace

// Keys of 16, 24 and 32 bytes go with selectors 0, 1 and 2; the raw key bytes are passed as the
// key string, and one 16-byte block must match the standard's ciphertext and decrypt back.
TEST(CQVAESCipher, Fips197AppendixCVectors)
{
    struct Case
    {
        int selector;
        std::string key, expected;
    } cases[] = {
        {0, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {1, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {2, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    CQVAESCipher c;
    auto plain = FromHex("00112233445566778899aabbccddeeff");
    for (const auto& k : cases) {
        auto keyBytes = FromHex(k.key);
        std::string key(keyBytes.begin(), keyBytes.end());
        EXPECT_EQ(Enc(c, key, k.selector, plain), FromHex(k.expected)) << k.selector;
        std::vector<uint8_t> back(16);
        auto cipher = FromHex(k.expected);
        EXPECT_EQ(c.Decrypt(key, k.selector, cipher.data(), 16, back.data()), 16u);
        EXPECT_EQ(back, plain);
    }
}

// MakeKey gives the digest as 32 hex characters; folded to lower case it must equal the standard
// digest, and a second call gives the same string.
TEST(CQVAESCipher, KeyStringIsTheRfc1321DigestInPatternedCase)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    CQVAESCipher c;
    for (const auto& [text, digest] : vectors) {
        std::string key = c.MakeKey(text);
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(Lower(key), digest);
        EXPECT_EQ(c.MakeKey(text), key);
        // The letter-case pattern is the same for every passphrase.
        MsvcRandom r(CQVAESCipher::kKeyPatternSeed);
        // One draw per digest byte: an odd draw means that byte's hex letters are lower case, an
        // even one upper; digits have no case and are passed over.
        for (int i = 0; i < 16; ++i) {
            bool lower = r.Next() & 1;
            for (int k = 0; k < 2; ++k) {
                char ch = key[static_cast<size_t>(2 * i + k)];
                if (std::isalpha(static_cast<unsigned char>(ch))) {
                    EXPECT_EQ(std::islower(ch) != 0, lower) << key;
                }
            }
        }
    }
}

TEST(MsvcRandom, ReproducesTheWindowsRuntimeSequence)
{
    MsvcRandom r(1); // srand(1) gives 41, 18467, 6334, 26500, 19169
    EXPECT_EQ(r.Next(), 41);
    EXPECT_EQ(r.Next(), 18467);
    EXPECT_EQ(r.Next(), 6334);
    EXPECT_EQ(r.Next(), 26500);
    EXPECT_EQ(r.Next(), 19169);
}

TEST(CQVAESCipher, LengthsTailsAndSelectors)
{
    CQVAESCipher c;
    const std::string key = c.MakeKey("secret");
    auto in32 = RandomBytes(32, 1);
    auto enc32 = Enc(c, key, 2, in32);
    std::vector<uint8_t> back(32);
    EXPECT_EQ(c.Decrypt(key, 2, enc32.data(), 32, back.data()), 32u);
    EXPECT_EQ(back, in32);

    // 20 bytes are one whole block and a 4-byte tail, so decrypting reports 16 and covers only the
    // first 16 output bytes.
    auto in20 = RandomBytes(20, 2);
    auto enc20 = Enc(c, key, 2, in20);
    std::vector<uint8_t> back20(20, 0xEE);
    EXPECT_EQ(c.Decrypt(key, 2, enc20.data(), 20, back20.data()), 16u);
    EXPECT_TRUE(std::equal(in20.begin(), in20.begin() + 16, back20.begin()));
    EXPECT_EQ(back20[16], 0xEE); // the tail is left as it was

    // Selector -1: Encrypt copies the input unchanged and reports 20, while Decrypt reports 0 and
    // writes nothing; selector 3 and a null input also give 0.
    std::vector<uint8_t> out(20, 0x11);
    EXPECT_EQ(c.Encrypt(key, -1, in20.data(), 20, out.data()), 20u);
    EXPECT_EQ(out, in20);
    std::vector<uint8_t> untouched(20, 0x33);
    EXPECT_EQ(c.Decrypt(key, -1, in20.data(), 20, untouched.data()), 0u);
    EXPECT_EQ(untouched, std::vector<uint8_t>(20, 0x33));
    EXPECT_EQ(c.Encrypt(key, 3, in20.data(), 20, out.data()), 0u);
    EXPECT_EQ(c.Decrypt(key, 3, in20.data(), 20, out.data()), 0u);
    EXPECT_EQ(c.Decrypt(key, 2, nullptr, 20, out.data()), 0u);
}

// Encrypting 100000 bytes at once equals encrypting the first kPieceSize bytes and the rest
// separately, so each piece begins its chain afresh.
TEST(CQVAESCipher, PiecesRestartTheChain)
{
    CQVAESCipher c;
    const std::string key = c.MakeKey("pieces");
    auto in = RandomBytes(100000, 3);
    auto whole = Enc(c, key, 1, in);
    std::vector<uint8_t> first(in.begin(), in.begin() + CQVAESCipher::kPieceSize);
    std::vector<uint8_t> second(in.begin() + CQVAESCipher::kPieceSize, in.end());
    auto a = Enc(c, key, 1, first), b = Enc(c, key, 1, second);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(whole, a);
}

// Eight threads each derive the key 300 times with their own cipher and encrypt with one shared
// cipher; the input ends in a 5-byte partial block, and any result differing from the
// single-thread one is counted.
TEST(CQVAESCipher, SameKeyFromEightThreadsAtOnce)
{
    const std::string expected = CQVAESCipher().MakeKey("shared passphrase");
    CQVAESCipher sharedCipher;
    auto data = RandomBytes(4096 * 3 + 5, 4);
    const auto reference = Enc(sharedCipher, expected, 2, data);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        // Captures by reference; data, reference and the counter outlive the threads, which are
        // all joined before the check.
        threads.emplace_back([&] {
            CQVAESCipher own;
            for (int i = 0; i < 300; ++i) {
                if (own.MakeKey("shared passphrase") != expected)
                    ++wrong;
                std::vector<uint8_t> out(data.size());
                sharedCipher.Encrypt(expected, 2, data.data(), data.size(), out.data());
                if (out != reference)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The python tool derives keys and encrypts with the piece size given on its command line (66560
// here, 4096 for the chunk); the passphrase is wrapped in single quotes for the shell.
TEST(CQVAESCipher, AgreesWithIndependentPythonModel)
{
    if (!HaveTool("python3") || !HaveTool("openssl"))
        GTEST_SKIP() << "python3 or openssl missing";
    TempTree tree;
    const std::string dir = tree.Root().string() + "/";
    const std::string tool = std::string(ZYR_SOURCE_DIR) + "/common/tests/tools/zyrcrypt.py";
    CQVAESCipher c;
    // An empty, an ASCII and a multi-byte UTF-8 passphrase.
    for (const std::string pass : {"", "Passw0rd", "\xc3\xa9t\xc3\xa9"}) {
        std::string py;
        ASSERT_EQ(RunTool("python3 " + tool + " makekey '" + pass + "'", &py), 0);
        EXPECT_EQ(py, c.MakeKey(pass));
    }
    auto in = RandomBytes(100000 + 7, 5); // two pieces, the second ending in a partial block
    WriteBytes(dir + "in.bin", in.data(), in.size());
    // Each selector is checked against the tool over the same 100007 bytes.
    for (int sel : {0, 1, 2}) {
        std::string s = std::to_string(sel);
        ASSERT_EQ(RunTool("python3 " + tool + " encrypt " + s + " Passw0rd 66560 " + dir + "in.bin " + dir +
                          "out.bin"),
                  0);
        EXPECT_TRUE(ReadBytes(dir + "out.bin") == Enc(c, c.MakeKey("Passw0rd"), sel, in)) << sel;
    }
    // The container's own rule: 4096-byte pieces through the same cipher.
    auto chunk = RandomBytes(5008, 6);
    WriteBytes(dir + "chunk.bin", chunk.data(), chunk.size());
    ASSERT_EQ(RunTool("python3 " + tool + " encrypt 2 key 4096 " + dir + "chunk.bin " + dir + "chunk.out"),
              0);
    std::vector<uint8_t> ours;
    const std::string key = c.MakeKey("key");
    // 5008 bytes split as 4096 and 912, and 912 is 57 whole 16-byte blocks, so the second piece
    // has no tail.
    for (size_t pos = 0; pos < chunk.size(); pos += 4096) {
        std::vector<uint8_t> piece(chunk.begin() + pos, chunk.begin() + std::min(chunk.size(), pos + 4096));
        auto e = Enc(c, key, 2, piece);
        ours.insert(ours.end(), e.begin(), e.end());
    }
    EXPECT_TRUE(ReadBytes(dir + "chunk.out") == ours);
}
