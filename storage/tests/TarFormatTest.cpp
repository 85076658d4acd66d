#include "storage/TarFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace q7::storage {
namespace {

using Block = std::array<std::uint8_t, kTarBlock>;

Block header(const std::string& prefix, const std::string& name, std::uint64_t size, char type = '0') {
  Block block{};
  writeTarHeader(block, prefix, name.data(), name.size(), size, type, 0x12345678);
  return block;
}

std::string field(const Block& block, std::size_t offset, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(block.data()) + offset, size);
}

TEST(TarFormat, HeaderFieldsAndChecksum) {
  const Block block = header("run1.rec", "g0000.rec", 3632);
  EXPECT_EQ(field(block, 0, 10), std::string("g0000.rec\0", 10));
  EXPECT_EQ(field(block, 100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(field(block, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(block, 116, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(block, 124, 12), std::string("00000007060\0", 12));
  EXPECT_EQ(field(block, 136, 12), std::string("02215053170\0", 12));
  EXPECT_EQ(block[156], '0');
  EXPECT_EQ(field(block, 257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(field(block, 345, 9), std::string("run1.rec\0", 9));
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  char expected[8];
  std::snprintf(expected, sizeof expected, "%06o", sum);
  EXPECT_EQ(field(block, 148, 8), std::string(expected, 6) + std::string("\0 ", 2));
}

TEST(TarFormat, LongNamesAreCutAndLargeSizesLeftToPax) {
  const Block full = header("", std::string(100, 'n'), 0);
  EXPECT_EQ(field(full, 0, 100), std::string(100, 'n'));
  EXPECT_EQ(full[100], '0'); // the mode follows without a NUL
  const Block cut = header(std::string(160, 'p'), std::string(101, 'm'), 0);
  EXPECT_EQ(field(cut, 0, 100), std::string(100, 'm'));
  EXPECT_EQ(field(cut, 345, 155), std::string(155, 'p'));
  EXPECT_EQ(field(header("", "a", 8589934591ull), 124, 12), std::string("77777777777\0", 12));
  EXPECT_EQ(field(header("", "a", 8589934592ull), 124, 12), std::string("00000000000\0", 12));
}

TEST(TarFormat, PaxSizeRecordCountsItsOwnLength) {
  EXPECT_EQ(paxSizeRecord(8589934592ull), "19 size=8589934592\n");
  EXPECT_EQ(paxSizeRecord(10000000000ull), "20 size=10000000000\n");
  EXPECT_EQ(paxSizeRecord(1000000000000ull).size(), 22u);
  EXPECT_EQ(paxSizeRecord(1000000000000ull).substr(0, 3), "22 ");
  EXPECT_EQ(paxSizeRecord(5), "9 size=5\n");
  EXPECT_EQ(paxSizeRecord(12345).size(), 14u); // "14 size=12345\n"
}

class TarBuilder {
public:
  void member(const std::string& name, const std::string& contents, char type = '0',
              std::uint64_t sizeField = UINT64_MAX) {
    Block block = header("dir.rec", name, sizeField == UINT64_MAX ? contents.size() : sizeField, type);
    bytes.insert(bytes.end(), block.begin(), block.end());
    bytes.insert(bytes.end(), contents.begin(), contents.end());
    bytes.resize(bytes.size() + (kTarBlock - contents.size() % kTarBlock) % kTarBlock, 0);
  }
  void end() { bytes.resize(bytes.size() + 2 * kTarBlock, 0); }
  // After a header at `at` was changed by hand: its checksum made anew.
  void reseal(std::size_t at) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) sum += i >= 148 && i < 156 ? ' ' : bytes[at + i];
    std::snprintf(reinterpret_cast<char*>(bytes.data() + at + 148), 8, "%06llo", static_cast<unsigned long long>(sum));
  }
  Result<TarMembers> read() const { return readTarMembers(bytes.data(), bytes.size(), "A"); }
  std::string contents(const PackedEntry& entry) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + entry.offset), entry.size);
  }

  std::vector<std::uint8_t> bytes;
};

TEST(TarFormat, MembersAreKeyedByTheirLastComponent) {
  TarBuilder tar;
  tar.member("meta.json", "{}");
  tar.member("a/g0000.rec", "first");
  tar.member("dir", "", '5');
  tar.member("b\\g0000.rec", "second");
  tar.member("empty", "");
  tar.end();
  auto members = tar.read();
  ASSERT_TRUE(members.ok()) << members.error().message;
  ASSERT_EQ(members.value().entries.size(), 3u);
  EXPECT_EQ(tar.contents(members.value().entries.at("meta.json")), "{}");
  EXPECT_EQ(tar.contents(members.value().entries.at("g0000.rec")), "second");
  EXPECT_EQ(members.value().entries.at("empty").size, 0u);
}

// The end of an archive is its first zero blocks, however many follow: a
// tar written with a large blocking factor pads its last record with zeros,
// and zeros appended later do not damage it. Zeros are damage only where a
// valid header follows them.
TEST(TarFormat, TrailingZerosEndTheArchive) {
  struct Case {
    const char* what;
    std::size_t zeroBlocks; // after the members
    bool headerAfter;
  };
  const Case cases[] = {
      {"two zero blocks", 2, false},
      {"a blocking factor of 20", 20, false},
      {"a blocking factor of 64", 64, false},
      {"40 KiB of zeros appended", 2 + 80, false},
      {"4 MiB of zeros and more", 8200, false},
      {"a header after 40 KiB of zeros", 80, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarBuilder tar;
    tar.member("meta.json", "{}");
    tar.member("g0000.rec", std::string(700, 'r'));
    tar.bytes.resize(tar.bytes.size() + c.zeroBlocks * kTarBlock, 0);
    const std::size_t after = tar.bytes.size();
    if (c.headerAfter) {
      tar.member("g0000.tix", "index");
      tar.end();
    }
    const Result<TarMembers> result = tar.read();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(tar.contents(result.value().entries.at("g0000.rec")), std::string(700, 'r'));
    if (!c.headerAfter) {
      EXPECT_EQ(result.value().entries.size(), 2u);
      EXPECT_TRUE(result.value().damage.empty()) << result.value().damage.front();
      continue;
    }
    EXPECT_EQ(tar.contents(result.value().entries.at("g0000.tix")), "index");
    EXPECT_EQ(result.value().damage,
              std::vector<std::string>{"A: the packed recording is damaged after member g0000.rec: zeros "
                                       "where a tar header should be at offset 2560; read on from the next tar "
                                       "header at offset " + std::to_string(after)});
  }
}

TEST(TarFormat, PaxRecordsSetSizeAndNameOfTheNextMember) {
  TarBuilder tar;
  // A path record that happens to contain " size=" must not count as one.
  const std::string pax = "32 path=dir/x size=99/g0001.rec\n" "9 size=7\n" "16 mtime=1.5 x=\n";
  tar.member("PaxHeaders/g0001.rec", pax, 'x');
  tar.member("truncated-name", "payload", '0', 0);
  tar.member("next", "n");
  tar.end();
  auto members = tar.read();
  ASSERT_TRUE(members.ok()) << members.error().message;
  ASSERT_TRUE(members.value().entries.count("g0001.rec"));
  EXPECT_EQ(tar.contents(members.value().entries.at("g0001.rec")), "payload");
  EXPECT_EQ(tar.contents(members.value().entries.at("next")), "n");
}

TEST(TarFormat, GnuLongNamesAndBase256Sizes) {
  TarBuilder tar;
  const std::string longName = std::string(120, 'd') + "/meta.json";
  tar.member("././@LongLink", longName + '\0', 'L');
  tar.member(longName.substr(0, 100), "{}");
  tar.end();
  // The size field in base-256: flag bit, then a big-endian number.
  tar.bytes[124] = 0x80;
  std::memset(tar.bytes.data() + 125, 0, 11);
  tar.bytes[135] = static_cast<std::uint8_t>(longName.size() + 1);
  tar.reseal(0);
  auto members = tar.read();
  ASSERT_TRUE(members.ok()) << members.error().message;
  EXPECT_EQ(tar.contents(members.value().entries.at("meta.json")), "{}");
}

TEST(TarFormat, BrokenArchives) {
  TarBuilder noMagic;
  noMagic.member("meta.json", "{}");
  noMagic.bytes[257] = 'x';
  auto result = noMagic.read();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "A is not a packed recording (no tar archive)");

  // A damaged header: its checksum no longer holds, and the member is named;
  // the members before it and after it are read.
  TarBuilder damaged;
  damaged.member("meta.json", "{}");
  damaged.member("g0000.rec", "records");
  damaged.member("g0000.tix", "index");
  damaged.end();
  damaged.bytes[kTarBlock * 2 + 124 + 10] ^= 1; // a digit of the second member's size
  result = damaged.read();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().entries.size(), 2u);
  EXPECT_EQ(damaged.contents(result.value().entries.at("g0000.tix")), "index");
  EXPECT_EQ(result.value().damage,
            std::vector<std::string>{"A: the packed recording is damaged after member meta.json: the tar header of "
                                     "member \"dir.rec/g0000.rec\" has a bad checksum at offset 1024; read on from "
                                     "the next tar header at offset 2048"});
  // Bytes put into a member: the next header is not where its size says,
  // and it is found where they moved it.
  TarBuilder moved;
  moved.member("meta.json", "{}");
  moved.member("g0000.rec", std::string(512, 'r'));
  moved.member("g0000.tix", "index");
  moved.end();
  moved.bytes.insert(moved.bytes.begin() + 3 * kTarBlock + 100, 16, 'r');
  result = moved.read();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().entries.size(), 3u);
  EXPECT_EQ(moved.contents(result.value().entries.at("g0000.tix")), "index");
  EXPECT_EQ(result.value().damage,
            std::vector<std::string>{"A: the packed recording is damaged after member g0000.rec: no tar header at "
                                     "offset 2048; read on from the next tar header at offset 2064"});
  // A header of zeros, as a zeroed page leaves it: the walk goes on after
  // it (as tar --ignore-zeros does), since a valid header follows.
  TarBuilder zeroed;
  zeroed.member("meta.json", "{}");
  zeroed.member("g0000.rec", std::string(10000, 'r'));
  zeroed.member("g0000.tix", "index");
  zeroed.end();
  std::fill_n(zeroed.bytes.begin() + kTarBlock * 2, kTarBlock, 0);
  result = zeroed.read();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().entries.count("g0000.rec"), 0u);
  EXPECT_EQ(zeroed.contents(result.value().entries.at("g0000.tix")), "index");
  EXPECT_EQ(result.value().damage,
            std::vector<std::string>{"A: the packed recording is damaged after member meta.json: zeros where a tar "
                                     "header should be at offset 1024; read on from the next tar header at offset "
                                     "11776"});
  // Zeros to the end look like an archive's end, however many: what they
  // hold is missing from the members, which the recording's reader names.
  std::fill(zeroed.bytes.begin() + kTarBlock * 2, zeroed.bytes.end(), 0);
  result = zeroed.read();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().entries.size(), 1u);
  EXPECT_TRUE(result.value().damage.empty());
  // The sum of signed bytes, as old writers made it, holds as well.
  TarBuilder signedSum;
  signedSum.member("\xC3\xA9.json", "{}");
  signedSum.end();
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i)
    sum += i >= 148 && i < 156 ? ' ' : static_cast<std::int8_t>(signedSum.bytes[i]);
  std::snprintf(reinterpret_cast<char*>(signedSum.bytes.data() + 148), 8, "%06llo",
                static_cast<unsigned long long>(sum));
  EXPECT_TRUE(signedSum.read().ok());

  // Cut by the end of the file: the member holds what is there.
  TarBuilder cut;
  cut.member("meta.json", std::string(600, 'j'));
  cut.bytes.resize(512 + 599);
  result = cut.read();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().entries.at("meta.json").size, 599u);
  EXPECT_EQ(result.value().damage, std::vector<std::string>{"A: the packed recording is incomplete: member "
                                                            "meta.json at offset 512 holds 599 of its 600 bytes"});

  // Without end blocks, or with a short tail, the walk simply ends.
  TarBuilder open;
  open.member("meta.json", std::string(512, 'j'));
  open.bytes.resize(open.bytes.size() + 100, 0xFF);
  result = open.read();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().entries.at("meta.json").size, 512u);

  // The end blocks and a tar writer's padding of zeros after them end it.
  TarBuilder ended;
  ended.member("meta.json", "{}");
  ended.end();
  ended.bytes.resize(20 * kTarBlock, 0);
  result = ended.read();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().damage.empty());
}

} // namespace
} // namespace q7::storage
