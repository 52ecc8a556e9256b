// The TeleDisk and CopyQM decoders on hand-made files of one cylinder (a 360 KB disk's first
// two tracks): the checks against plain bit-at-a-time forms of them, every data method and
// run, a sector whose check fails, a file in advanced compression, the expander's bounds, and
// files refused.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "image/copyqm.h"
#include "image/discovery.h"
#include "image/forms.h"
#include "image/geometry.h"
#include "image/lzhuf.h"
#include "image/packed.h"
#include "image/sector_table.h"
#include "image/teledisk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSize = 512;
constexpr std::uint32_t kTrackSectors = 9;
constexpr std::uint32_t kSectors = 2 * kTrackSectors;

std::uint16_t BitwiseTeleCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0) {
  for (const std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

std::uint32_t BytewiseCopyQmCrc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t b : bytes) {
    std::uint32_t t = (b ^ crc) & 0x3F;
    for (int k = 0; k < 8; ++k) t = (t & 1) ? (t >> 1) ^ 0xEDB88320u : t >> 1;
    crc = t ^ (crc >> 8);
  }
  return crc;
}

// The disk: a 360 KB parameter block in sector 0; sectors 3 and 12 (in disk order) of a
// pattern; every other sector its own number throughout.
Bytes Disk() {
  Bytes disk(kSectors * kSize);
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    disk[at] = static_cast<std::uint8_t>(v);
    disk[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(11, 512);
  disk[13] = 2;
  put16(14, 1);
  disk[16] = 2;
  put16(17, 112);
  put16(19, 720);
  disk[21] = 0xFD;
  put16(22, 2);
  put16(24, 9);
  put16(26, 2);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  for (std::uint32_t k = 1; k < kSectors; ++k) {
    for (std::uint32_t i = 0; i < kSize; ++i) {
      disk[k * kSize + i] = static_cast<std::uint8_t>(k == 3 || k == 12 ? k * 37 + i / 7 : k);
    }
  }
  return disk;
}

std::span<const std::uint8_t> SectorOf(const Bytes& disk, std::uint32_t k) {
  return std::span(disk).subspan(k * kSize, kSize);
}

void Append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void Append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// A plain TeleDisk file of the disk: sector k by method k % 3 where it can (the pair method on
// sectors of one byte), the patterned sector 12 by fragments (expanded again when read),
// sector `badCheck` with a wrong check byte.
Bytes TeleFile(const Bytes& disk, std::uint32_t badCheck = kSectors) {
  Bytes out = {'T', 'D', 0, 0xC6, 21, 0, 3, 0, 0, 2};
  const std::uint16_t crc = BitwiseTeleCrc(out);
  Append(out, {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
  for (std::uint8_t head = 0; head < 2; ++head) {
    const Bytes track = {kTrackSectors, 0, head};
    Append(out, track);
    out.push_back(static_cast<std::uint8_t>(BitwiseTeleCrc(track)));
    for (std::uint8_t r = 1; r <= kTrackSectors; ++r) {
      const std::uint32_t k = head * kTrackSectors + r - 1;
      const auto data = SectorOf(disk, k);
      const auto check = static_cast<std::uint8_t>(BitwiseTeleCrc(data) ^ (k == badCheck ? 1 : 0));
      Append(out, {0, head, r, 2, 0, check});
      const bool uniform = std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; });
      if (k % 3 == 1 && uniform) {
        Append(out, {5, 0, 1, 0, 1, data[0], data[0]});  // 256 pairs
      } else if (k % 3 == 2 || k == 12) {
        // Fragments: a literal of 100 bytes, then the rest as literals of 206 bytes.
        constexpr std::uint32_t length = 1 + 2 + 100 + 2 * (2 + 206);
        Append(out, {length & 0xFF, length >> 8, 2, 0, 100});
        Append(out, data.first(100));
        for (std::uint32_t at = 100; at < kSize; at += 206) {
          Append(out, {0, 206});
          Append(out, data.subspan(at, 206));
        }
      } else {
        Append(out, {static_cast<std::uint8_t>((kSize + 1) & 0xFF), static_cast<std::uint8_t>((kSize + 1) >> 8), 0});
        Append(out, data);
      }
    }
  }
  Append(out, {0xFF, 0xFF, 0x34});
  return out;
}

// The same disk by the tests' own compressor, in advanced compression, every sector by the
// fragments method (a stream of 1859 bytes in all, with its 12-byte header).
constexpr std::string_view kAdvancedFile =
    "746400c6150004000002d400cae331381870e371d7f33277f6ee8bba50017acc0bacfe5172c89b298b49ca86b2a00ac0"
    "04b0056001765015401300260052008d004bc26d46de6703646e32ada5d98012963e330994084ab937e00767908b13c1"
    "761fbbd802d22801fd7400ff44007fd700002e000180000500000d800046000158000660001da0008700249c000a7000"
    "2cc00186000d4000720003d00020800114000928004d40028a00155000b28005d40030a00195000d280176000bc0005e"
    "8002f80017e94648ec80224980004c400264001330009a0004d40026c0011c001380009c8005c8002e600174000ba800"
    "5d8002ee00100000808004088020640104200829005090041c80240401212009110048c802598012dc00976004bf002a"
    "980155c00ab60055e3003bf82733bd28ffde4f473f1fe1f7e80e3de94bff16fa8400b93edff177de37ffccddc21f2afb"
    "efedd5ef2d33e86ee10e1ebdf9c7afd3ad992c6210ec6a73cf1e1e69e85e72bec98e614c996b5e1a027bdf9b26410e9b"
    "818c52eede38c1a38c821d3dcf18bcdead3f0696db41af7a003df800fc2003f1800f2a003cb800f12003c58004a40025"
    "60012b0016c800f16001cd001e5d004a2803f1a00795007bf40124a005fa006bd0035a800e1400d4a00f4e801a54006d"
    "a0030d00192803d3a00315001b6800c340064a00f4e800c53a88747081328db40061a00325007a740062a00f36803c4a"
    "0059d00785401e6d00789400b3a00f0a803cda00f12803eba00f0a803cda00f1280383401f8c00520005200052000bd0"
    "00f9800fb000752003ac003f3000b00078b55e550b8e5a60078c00449800ca8d11a2e41a9acee7d2a9b8c97239a50c1a"
    "9ea021df42a525a8c694506b4e80866563de83f56fc506a99e842f854fbde7868a00a5b29f4217ca94888e11d3f948";

Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The header of a CopyQM file of `cylinders` cylinders of 2 x 9 sectors of 512 bytes, whose
// data expand to `expanded`, its check changed by `crcChange`.
Bytes CopyQmHeader(std::span<const std::uint8_t> expanded, std::uint8_t cylinders, std::uint32_t crcChange = 0) {
  Bytes header(kCopyQmHeaderSize);
  header[0] = 'C';
  header[1] = 'Q';
  header[2] = 0x14;
  header[kCopyQmSectorSize + 1] = 2;
  header[kCopyQmSectors] = kTrackSectors;
  header[kCopyQmHeads] = 2;
  header[kCopyQmStoredCylinders] = header[kCopyQmCylinders] = cylinders;
  const std::uint32_t crc = BytewiseCopyQmCrc(expanded) ^ crcChange;
  for (int k = 0; k < 4; ++k) header[kCopyQmCrc + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  std::uint8_t sum = 0;
  for (const std::uint8_t b : header) sum = static_cast<std::uint8_t>(sum + b);
  header[kCopyQmHeaderSize - 1] = static_cast<std::uint8_t>(-sum);
  return header;
}

// A CopyQM file of the disk: the literal bytes of each sector but those of one byte, which are
// one repeat, the last sector's repeat and sector 12's literal bytes split in two; of the first `cut` bytes of the disk alone.
Bytes CopyQmFile(const Bytes& disk, std::size_t cut, std::uint32_t crcChange = 0) {
  const auto expanded = std::span(disk).first(cut);
  Bytes out = CopyQmHeader(expanded, 1, crcChange);
  for (std::size_t at = 0; at < expanded.size(); at += kSize) {
    const auto data = expanded.subspan(at, std::min<std::size_t>(kSize, expanded.size() - at));
    const bool uniform = std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; });
    if (uniform && data.size() == kSize) {
      const std::uint32_t first = at + kSize == disk.size() ? 200 : kSize;
      for (const std::uint32_t n : {first, kSize - first}) {
        if (n == 0) continue;
        const auto count = static_cast<std::uint16_t>(-static_cast<std::int16_t>(n));
        Append(out, {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), data[0]});
      }
    } else {
      // Sector 12 in two runs, which it is gathered from again when read.
      const std::size_t first = at == 12 * kSize ? 100 : data.size();
      for (const auto piece : {data.first(first), data.subspan(first)}) {
        if (piece.empty()) continue;
        const auto n = static_cast<std::uint16_t>(piece.size());
        Append(out, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
        Append(out, piece);
      }
    }
  }
  return out;
}

class PackedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostPath_ = (std::filesystem::temp_directory_path() / ("packed_test_" + std::to_string(getpid()))).string();
    ImagePath = "Z:" + hostPath_;
  }
  void TearDown() override {
    if (ImageHandle != kNoHandle) DosClose(ImageHandle);
    ImageHandle = kNoHandle;
    std::filesystem::remove(hostPath_);
  }

  void Open(const Bytes& bytes) {
    std::ofstream(hostPath_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (ImageHandle != kNoHandle) DosClose(ImageHandle);
    ResetImage();
    ImageHandle = DosOpenRead(ImagePath);
    ASSERT_NE(ImageHandle, kNoHandle);
    ProbeImage();
    ASSERT_TRUE(ImageState.Form == ImageForm::TeleDisk || ImageState.Form == ImageForm::CopyQm);
  }

  // Loads the file, which must be accepted as the disk's first cylinder; every sector of it
  // reads as the disk's but `missing`, which is not there and marks its track.
  void ExpectDisk(const Bytes& file, const Bytes& disk, std::uint32_t missing = kSectors) {
    Open(file);
    ASSERT_EQ(LoadPackedDisk(), Load::Loaded);
    EXPECT_EQ(ImageState.MediaType, Media2D360);
    for (std::uint32_t k = 0; k < kSectors; ++k) {
      SCOPED_TRACE(k);
      Bytes got(kSize);
      EXPECT_EQ(ReadTableSectors(k, got), k != missing);
      if (k != missing) {
        EXPECT_TRUE(std::equal(got.begin(), got.end(), SectorOf(disk, k).begin()));
      }
    }
    for (std::uint32_t t = 0; t < 2; ++t) {
      EXPECT_EQ(ImageState.TrackMap[t], missing / kTrackSectors == t ? kTrackDamaged : kTrackStored);
    }
    EXPECT_EQ(ImageState.TrackMap[2], kTrackAbsent);
  }

  void ExpectRefused(const Bytes& file) {
    Open(file);
    EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadPackedDisk(), Load::Refused); }),
              Sjis("\nこのディスクは使えません.(2) ドライブ ") + ImagePath + "\r\n");
  }

  std::string hostPath_;
};

}  // namespace

TEST(PackedChecks, AgreeWithTheBitAtATimeForms) {
  Bytes bytes(1500);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 3);
  // Every length through the folded and the table ways, with a check carried in.
  for (std::size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const auto part = std::span(bytes).first(n);
    EXPECT_EQ(TeleDiskCrc(part), BitwiseTeleCrc(part));
    EXPECT_EQ(TeleDiskCrc(part, 0xBEEF), BitwiseTeleCrc(part, 0xBEEF));
    EXPECT_EQ(CopyQmCrc(part), BytewiseCopyQmCrc(part));
  }
  EXPECT_EQ(TeleDiskCrc(bytes), BitwiseTeleCrc(bytes));
  EXPECT_EQ(CopyQmCrc(bytes), BytewiseCopyQmCrc(bytes));
  EXPECT_EQ(TeleDiskCrc(std::span(bytes).subspan(700), TeleDiskCrc(std::span(bytes).first(700))), BitwiseTeleCrc(bytes));
}

TEST(LzhExpand, ExpandsAsAskedAndStopsAtItsBounds) {
  const Bytes file = FromHex(kAdvancedFile);
  // The input handed over a byte at a time.
  static std::span<const std::uint8_t> input;
  input = std::span(file).subspan(kTeleHeaderSize);
  const LzhInput reader = [](std::uint32_t at) {
    return at < input.size() ? input.subspan(at, 1) : std::span<const std::uint8_t>{};
  };
  Bytes out(8192);
  LzhStart(reader, out);
  EXPECT_EQ(LzhExpandTo(10), LzhResult::Done);
  EXPECT_GE(LzhExpanded(), 10u);
  EXPECT_LT(LzhExpanded(), 10u + 60);
  EXPECT_EQ(LzhExpandTo(out.size()), LzhResult::Ended);
  // The stream the compressor was given: a track of 9 sectors first, the end mark and the
  // padding (a copy, at most) last.
  const std::size_t expanded = LzhExpanded();
  EXPECT_EQ(out[0], kTrackSectors);
  EXPECT_GE(expanded, 1859u - kTeleHeaderSize);
  EXPECT_LE(expanded, 1859u - kTeleHeaderSize + 2 * 60);
  EXPECT_EQ(out[1859 - kTeleHeaderSize - 3], kTeleEnd);
  // Expanded again into less room than it needs: the same bytes as far as they go.
  Bytes small(100);
  LzhStart(reader, small);
  EXPECT_EQ(LzhExpandTo(small.size() + 1), LzhResult::Overflowed);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), out.begin()));
}

TEST_F(PackedTest, TeleDiskEveryMethodAndABadCheck) {
  const Bytes disk = Disk();
  ExpectDisk(TeleFile(disk), disk);
  ExpectDisk(TeleFile(disk, 13), disk, 13);
}

TEST_F(PackedTest, TeleDiskAdvancedCompression) {
  const Bytes disk = Disk();
  ExpectDisk(FromHex(kAdvancedFile), disk);
  // Cut within the stream: the end mark is never reached.
  Bytes cut = FromHex(kAdvancedFile);
  cut.resize(cut.size() / 2);
  ExpectRefused(cut);
}

TEST_F(PackedTest, TeleDiskRefusals) {
  const Bytes good = TeleFile(Disk());
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  ExpectRefused(with(2, 1));                            // a second volume (its header check fails too)
  ExpectRefused(with(kTeleHeaderSize + 3, 0));          // a track check that fails
  ExpectRefused(Bytes(good.begin(), good.begin() + 11));  // shorter than the header
  // The first sector's block claims 0x4001 bytes.
  ExpectRefused(with(kTeleHeaderSize + kTeleTrackHead + kTeleSectorHead + 1, 0x40));
}

TEST_F(PackedTest, CopyQmRunsOfEveryLength) {
  // A whole 360K disk: sectors of mixed bytes, sectors of one byte, and 60 KB of zeros, cut
  // into runs whose lengths cycle from 1 byte to the longest a count allows, so that runs hold
  // sectors whole, begin and end within them and cross the decoder's chunks of 8 KB; a run
  // of one byte throughout is a repeat, any other literal.
  Bytes disk = Disk();
  disk.resize(720 * kSize);
  for (std::uint32_t k = kSectors; k < 720; ++k) {
    for (std::uint32_t i = 0; i < kSize; ++i) {
      disk[k * kSize + i] = static_cast<std::uint8_t>(k >= 100 && k < 220 ? 0 : k % 7 == 0 ? k : k * 13 + i * i / 11);
    }
  }
  Bytes file = CopyQmHeader(disk, 40);
  constexpr std::array<std::uint32_t, 14> lengths = {3, 16, 1, 17, 700, 12, 5000, 40, 20000, 2, 32767, 511, 513, 15};
  for (std::size_t at = 0, k = 0; at < disk.size(); ++k) {
    const auto piece = std::span(disk).subspan(at, std::min<std::size_t>(lengths[k % lengths.size()], disk.size() - at));
    const auto n = static_cast<std::int16_t>(piece.size());
    if (std::all_of(piece.begin(), piece.end(), [&](std::uint8_t b) { return b == piece[0]; })) {
      const auto count = static_cast<std::uint16_t>(-n);
      Append(file, {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), piece[0]});
    } else {
      Append(file, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
      Append(file, piece);
    }
    at += piece.size();
  }
  Open(file);
  ASSERT_EQ(LoadPackedDisk(), Load::Loaded);
  EXPECT_EQ(ImageState.MediaType, Media2D360);
  EXPECT_EQ(ImageState.Complete, 1);
  Bytes got(720 * kSize);
  ASSERT_TRUE(ReadTableSectors(0, got));
  EXPECT_TRUE(got == disk);
  // One by one, backwards: each sector gathered by itself.
  for (std::uint32_t k = 720; k-- > 0;) {
    SCOPED_TRACE(k);
    Bytes one(kSize);
    ASSERT_TRUE(ReadTableSectors(k, one));
    EXPECT_TRUE(std::equal(one.begin(), one.end(), SectorOf(disk, k).begin()));
  }
}

TEST_F(PackedTest, CopyQmRunsCutsAndChecks) {
  const Bytes disk = Disk();
  ExpectDisk(CopyQmFile(disk, disk.size()), disk);
  // Cut within sector 13, the check over what is there: the rest of its track is not there.
  Open(CopyQmFile(disk, 13 * kSize + 100));
  ASSERT_EQ(LoadPackedDisk(), Load::Loaded);
  for (std::uint32_t k = 0; k < kSectors; ++k) {
    Bytes got(kSize);
    EXPECT_EQ(ReadTableSectors(k, got), k < 13) << k;
  }
  EXPECT_EQ(ImageState.TrackMap[1], kTrackDamaged);
  ExpectRefused(CopyQmFile(disk, disk.size(), 1));  // the check of the data fails
  Bytes zero = CopyQmFile(disk, disk.size());
  zero.insert(zero.begin() + kCopyQmHeaderSize, {0, 0});  // a count of 0
  ExpectRefused(zero);
}
