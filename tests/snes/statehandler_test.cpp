/*
 * Exercises the state stream, in which the same handler calls either write fields to a growing
 * byte buffer or read them back, depending on the flag given to sh_init. The round-trip tests save
 * first, then hand the saver's data and offset to a second handler and repeat the calls in the
 * same order, since the expected stream holds only field bytes, with no names or type tags. The
 * other tests feed hand-made bytes to pin down short input, skipped arrays, buffer growth and
 * integers placed at a fixed position. Each handler obtained from sh_init is released with
 * sh_free.
 */
#include "snes/statehandler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The defaults are all zero while the saving test sets non-zero values, so a field that a load
// fails to fill shows up as a mismatch.
struct Fields {
  bool flag = false;
  u8 byte = 0;
  i8 sbyte = 0;
  u16 word = 0;
  i16 sword = 0;
  u32 dword = 0;
  i32 sdword = 0;
  u64 qword = 0;
  float real = 0;
  double dreal = 0;
  u8 bytes[3] = {};
  u16 words[2] = {};
};

// Used for both directions, so the save and load order cannot drift apart. The scalar calls take a
// list of pointers closed by nullptr; the array calls take an element count instead, so the 2 for
// words means four bytes.
void handleAll(StateHandler* sh, Fields& f) {
  sh_handleBools(sh, &f.flag, nullptr);
  sh_handleBytes(sh, &f.byte, nullptr);
  sh_handleBytesS(sh, &f.sbyte, nullptr);
  sh_handleWords(sh, &f.word, nullptr);
  sh_handleWordsS(sh, &f.sword, nullptr);
  sh_handleInts(sh, &f.dword, nullptr);
  sh_handleIntsS(sh, &f.sdword, nullptr);
  sh_handleLongLongs(sh, &f.qword, nullptr);
  sh_handleFloats(sh, &f.real, nullptr);
  sh_handleDoubles(sh, &f.dreal, nullptr);
  sh_handleByteArray(sh, f.bytes, 3);
  sh_handleWordArray(sh, f.words, 2);
}

// While saving, offset is the number of bytes written so far; the allocation behind data is larger
// and its tail is not part of the stream.
std::vector<u8> streamOf(const StateHandler* sh) {
  return std::vector<u8>(sh->data, sh->data + sh->offset);
}

TEST(StateHandler, EveryFieldKindIsStoredLittleEndianAtItsOwnWidthAndReadBack) {
  Fields in;
  in.flag = true;
  in.byte = 0xAB;
  in.sbyte = -2;
  in.word = 0x1234;
  in.sword = -3;
  in.dword = 0xDEADBEEF;
  in.sdword = -4;
  in.qword = 0x0102030405060708ull;
  in.real = 1.5f;       // bit pattern 0x3FC00000
  in.dreal = -2.0;      // bit pattern 0xC000000000000000
  in.bytes[0] = 9; in.bytes[1] = 8; in.bytes[2] = 7;
  in.words[0] = 0xBEEF; in.words[1] = 0x0102;

  StateHandler* save = sh_init(true, nullptr, 0);
  handleAll(save, in);
  // The fields lie back to back without padding, 42 bytes in all. Negative values appear in two's
  // complement: -3 as i16 is 0xFFFD, stored as FD FF.
  const std::vector<u8> expected = {
      0x01,                                            // bool
      0xAB,                                            // u8
      0xFE,                                            // i8
      0x34, 0x12,                                      // u16
      0xFD, 0xFF,                                      // i16
      0xEF, 0xBE, 0xAD, 0xDE,                          // u32
      0xFC, 0xFF, 0xFF, 0xFF,                          // i32
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // u64
      0x00, 0x00, 0xC0, 0x3F,                          // float
      0, 0, 0, 0, 0, 0, 0x00, 0xC0,                    // double
      9, 8, 7,                                         // byte array
      0xEF, 0xBE, 0x02, 0x01,                          // word array
  };
  EXPECT_EQ(streamOf(save), expected);

  StateHandler* load = sh_init(false, save->data, save->offset);
  Fields out;
  handleAll(load, out);
  // The load must consume exactly as many bytes as the save produced.
  EXPECT_EQ(load->offset, static_cast<int>(expected.size()));
  EXPECT_EQ(out.flag, in.flag);
  EXPECT_EQ(out.byte, in.byte);
  EXPECT_EQ(out.sbyte, in.sbyte);
  EXPECT_EQ(out.word, in.word);
  EXPECT_EQ(out.sword, in.sword);
  EXPECT_EQ(out.dword, in.dword);
  EXPECT_EQ(out.sdword, in.sdword);
  EXPECT_EQ(out.qword, in.qword);
  EXPECT_EQ(out.real, in.real);
  EXPECT_EQ(out.dreal, in.dreal);
  EXPECT_EQ(std::memcmp(out.bytes, in.bytes, 3), 0);
  EXPECT_EQ(std::memcmp(out.words, in.words, sizeof in.words), 0);
  sh_free(load);
  sh_free(save);
}

TEST(StateHandler, ListsAreHandledInOrderAndAnyNonZeroByteIsTrue) {
  const u8 input[] = {0x00, 0x02, 0xFF, 0x11, 0x22};
  StateHandler* sh = sh_init(false, input, sizeof input);
  // Each variable starts at the opposite of its expected result, so a call that wrote nothing
  // would fail.
  bool a = true, b = false, c = false;
  u8 x = 0, y = 0;
  sh_handleBools(sh, &a, &b, &c, nullptr);
  sh_handleBytes(sh, &x, &y, nullptr);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);
  EXPECT_EQ(x, 0x11);
  EXPECT_EQ(y, 0x22);
  sh_free(sh);
}

TEST(StateHandler, SavingGrowsTheBufferByDoublingAndKeepsEveryByte) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  EXPECT_EQ(sh->allocSize, 1024);
  std::vector<u8> block(1500);
  // Multiplying by 7 modulo 256 repeats only every 256 bytes, so bytes lost or shifted during a
  // growth step are likely to show.
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<u8>(i * 7);
  u32 marker = 0xCAFEF00D;
  sh_handleInts(sh, &marker, nullptr);
  sh_handleByteArray(sh, block.data(), static_cast<int>(block.size()));
  for (int i = 0; i < 600; i++) {
    u16 w = static_cast<u16>(i);
    sh_handleWords(sh, &w, nullptr);
  }
  EXPECT_EQ(sh->offset, 4 + 1500 + 1200);
  // The block brings the stream to 1504 bytes, past 1024, so the buffer becomes 2048; the words
  // take it to 2704, so it becomes 4096.
  EXPECT_EQ(sh->allocSize, 4096);

  StateHandler* load = sh_init(false, sh->data, sh->offset);
  u32 m = 0;
  std::vector<u8> back(1500);
  sh_handleInts(load, &m, nullptr);
  sh_handleByteArray(load, back.data(), 1500);
  EXPECT_EQ(m, marker);
  EXPECT_EQ(back, block);
  for (int i = 0; i < 600; i++) {
    u16 w = 0;
    sh_handleWords(load, &w, nullptr);
    ASSERT_EQ(w, i);
  }
  sh_free(load);
  sh_free(sh);
}

TEST(StateHandler, ReadingPastTheEndYieldsZerosWithoutMovingOffset) {
  const u8 input[] = {0x11, 0x22, 0x33};
  StateHandler* sh = sh_init(false, input, sizeof input);
  u16 first = 0;
  sh_handleWords(sh, &first, nullptr);
  EXPECT_EQ(first, 0x2211);
  u16 last = 0xFFFF;  // only its low byte is left in the stream
  sh_handleWords(sh, &last, nullptr);
  EXPECT_EQ(last, 0x0033);
  EXPECT_EQ(sh->offset, 3);
  EXPECT_TRUE(sh->overrun);  // the load asked for more than the input holds
  // Non-zero starting values prove that a read beyond the end stores zeros rather than leaving the
  // variable alone.
  u32 beyond = 0xFFFFFFFF;
  bool flag = true;
  u8 array[4] = {1, 2, 3, 4};
  sh_handleInts(sh, &beyond, nullptr);
  sh_handleBools(sh, &flag, nullptr);
  sh_handleByteArray(sh, array, 4);
  EXPECT_EQ(beyond, 0u);
  EXPECT_FALSE(flag);
  // The OR is zero only if all four elements are.
  EXPECT_EQ(array[0] | array[1] | array[2] | array[3], 0);
  EXPECT_EQ(sh->offset, 3);
  sh_free(sh);

  // An array that runs past the end keeps the bytes that exist.
  sh = sh_init(false, input, sizeof input);
  u8 longer[5] = {9, 9, 9, 9, 9};
  sh_handleByteArray(sh, longer, 5);
  const u8 expect[5] = {0x11, 0x22, 0x33, 0, 0};
  EXPECT_EQ(std::memcmp(longer, expect, 5), 0);
  sh_free(sh);

  // A word array cut at any byte keeps the words that exist, the low byte of a cut word,
  // and zeros after; the offset stops at the end of the input. Stepped over instead
  // (skipArrays), it leaves the array alone and ends at the same offset, with the
  // same overrun.
  const u8 words[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  // Every cut is below the 8 bytes requested, so each one overruns. With cut 3 the words are
  // 0x0201, 0x0003, 0 and 0.
  for (int cut = 0; cut <= 7; cut++) {
    sh = sh_init(false, words, cut);
    u16 out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    sh_handleWordArray(sh, out, 4);
    for (int w = 0; w < 4; w++) {
      const int lo = 2 * w < cut ? words[2 * w] : 0;
      const int hi = 2 * w + 1 < cut ? words[2 * w + 1] : 0;
      EXPECT_EQ(out[w], lo | hi << 8) << "cut " << cut << ", word " << w;
    }
    EXPECT_EQ(sh->offset, cut);
    EXPECT_TRUE(sh->overrun);  // four words need 8 bytes
    sh_free(sh);
    for (bool bytes : {false, true}) {
      sh = sh_init(false, words, cut);
      // Has to be set between sh_init and the array call, as it changes how that call treats its
      // destination.
      sh->skipArrays = true;
      u16 kept[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
      u8 keptBytes[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
      if (bytes) {
        sh_handleByteArray(sh, keptBytes, 8);
      } else {
        sh_handleWordArray(sh, kept, 4);
      }
      EXPECT_EQ(sh->offset, cut);
      EXPECT_TRUE(sh->overrun);
      // The AND keeps the full pattern only if both the first and the last element still hold it.
      EXPECT_EQ(kept[0] & kept[3], 0xAAAA);
      EXPECT_EQ(keptBytes[0] & keptBytes[7], 0xAA);
      sh_free(sh);
    }
  }
  sh = sh_init(false, words, 7);
  u8 seven[7];
  sh_handleByteArray(sh, seven, 7);
  // Reaching the end is not an overrun; only asking for more than remains is.
  EXPECT_FALSE(sh->overrun);  // exactly what the input holds
  sh_free(sh);

  // An empty input is a valid, all-zero stream.
  sh = sh_init(false, nullptr, 0);
  u64 v = 5;
  sh_handleLongLongs(sh, &v, nullptr);
  EXPECT_EQ(v, 0u);
  sh_free(sh);
}

TEST(StateHandler, LoadingWorksOnAPrivateCopyOfTheInput) {
  u8 input[] = {0x42};
  StateHandler* sh = sh_init(false, input, 1);
  // Changed after sh_init but before the read, so 0x42 can only come from the handler's own copy.
  input[0] = 0;
  u8 v = 0;
  sh_handleBytes(sh, &v, nullptr);
  EXPECT_EQ(v, 0x42);
  sh_free(sh);
}

TEST(StateHandler, PlaceIntOverwritesInsideTheStreamAndPadsAShortOne) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  u32 a = 0x11111111, b = 0x22222222, c = 0x33333333;
  sh_handleInts(sh, &a, &b, &c, nullptr);
  // The position is a byte offset, so 4 is where b starts. Overwriting there leaves a, c and the
  // write offset as they were.
  sh_placeInt(sh, 4, 0xA1B2C3D4);
  EXPECT_EQ(sh->offset, 12);
  EXPECT_EQ(streamOf(sh), (std::vector<u8>{0x11, 0x11, 0x11, 0x11, 0xD4, 0xC3, 0xB2, 0xA1,
                                           0x33, 0x33, 0x33, 0x33}));
  sh_free(sh);

  sh = sh_init(true, nullptr, 0);
  u8 one = 0x77;
  sh_handleBytes(sh, &one, nullptr);
  // The stream is one byte long, so bytes 1 and 2 are filled with zeros and the offset moves to 7,
  // just after the placed integer.
  sh_placeInt(sh, 3, 0x04030201);
  EXPECT_EQ(sh->offset, 7);
  EXPECT_EQ(streamOf(sh), (std::vector<u8>{0x77, 0, 0, 0x01, 0x02, 0x03, 0x04}));
  // Padding past the first kilobyte goes through the same growth.
  sh_placeInt(sh, 2000, 0xFFFFFFFF);
  EXPECT_EQ(sh->offset, 2004);
  // Index 1999 is the last padding byte and 2003 the last byte of the integer placed at 2000.
  EXPECT_EQ(sh->data[1999], 0);
  EXPECT_EQ(sh->data[2003], 0xFF);
  sh_free(sh);
}

}  // namespace
