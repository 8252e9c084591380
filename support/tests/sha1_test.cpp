// Tests of the SHA-1 digest against the standard's vectors and the sha1sum tool.
#include "support/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "skip_policy.h"

namespace {

// Writes two lowercase digits per byte, high nibble first, so 0xA9 becomes "a9". The case matters
// because digests are compared as text with lowercase literals and with sha1sum's output.
std::string hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
  return s;
}

// A piece of 0 hashes the data in one Update; otherwise each call gets piece bytes and the last
// one the rest. For 1000 bytes and piece 63 that is 15 full calls and one of 55.
std::string digestOf(const std::string& data, size_t piece = 0) {
  zo::SHA1 sha;
  if (piece == 0) {
    sha.Update(data.data(), data.size());
  } else {
    for (size_t at = 0; at < data.size(); at += piece)
      sha.Update(data.data() + at, std::min(piece, data.size() - at));
  }
  sha.Final();
  uint8_t d[20];
  EXPECT_TRUE(sha.GetDigest(d));
  return hex(d, sizeof(d));
}

struct Vector {
  std::string message;
  const char* digest;
};

TEST(SHA1, MatchesStandardVectors) {
  // The lengths are 0, 3, 56, 112 and a million bytes. At 56 the padding byte and the 8-byte
  // length no longer fit the 64-byte block (56 + 1 + 8 = 65), so padding has to spill into a
  // second one.
  const Vector vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
       "mnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The message is cut to 20 characters so that a failure of the million-byte case stays readable.
  for (const auto& v : vectors) EXPECT_EQ(digestOf(v.message), v.digest) << v.message.substr(0, 20);
}

TEST(SHA1, PiecewiseUpdateEqualsWhole) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += char(i * 7 + 3);
  const std::string whole = digestOf(data);
  // These sizes surround the 64-byte block: 64 fills it exactly, while 63 and 65 shift the
  // buffered remainder from call to call.
  for (size_t piece : {1, 63, 64, 65})
    EXPECT_EQ(digestOf(data, piece), whole) << "piece " << piece;
}

TEST(SHA1, ResetAfterFinalStartsAgain) {
  zo::SHA1 sha;
  // Other data is hashed first, so that anything left over by Reset would spoil the "abc" digest.
  sha.Update("xyz", 3);
  sha.Final();
  sha.Reset();
  sha.Update("abc", 3);
  sha.Final();
  uint8_t d[20];
  ASSERT_TRUE(sha.GetDigest(d));
  EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(SHA1, NullDestinationIsRefused) {
  zo::SHA1 sha;
  sha.Final();
  EXPECT_FALSE(sha.GetDigest(nullptr));
}

TEST(SHA1, AgreesWithSha1sumOnGeneratedFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("zo_sha1_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "data.bin";
  std::string data;
  uint32_t x = 12345;
  // Unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the low bits of such
  // a generator repeat quickly. The length is 4687 blocks plus 33 bytes, so the last block is
  // partial.
  for (int i = 0; i < 300001; ++i) data += char((x = x * 1103515245u + 12345u) >> 24);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before sha1sum reads it.
  std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  const std::string command = "sha1sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool got = fgets(line, sizeof(line), pipe) != nullptr;
  const int rc = pclose(pipe);
  std::filesystem::remove_all(dir);
  if (!got || rc != 0) ZO_SKIP_MISSING() << "sha1sum is not available";
  // sha1sum prints 40 hex digits and then the file name, so the first 40 characters are compared.
  EXPECT_EQ(digestOf(data), std::string(line, 40));
}

}  // namespace
