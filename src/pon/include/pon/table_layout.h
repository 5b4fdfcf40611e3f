// Text services: the binary layout of code-set table files, shared by the
// library that reads them and the generator that writes them. Numbers are in
// the host's byte order; row and node numbers count 4-byte units of the
// mapping area, prefix numbers 16-byte units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pon::table {

// Header and fixed arrays.
inline constexpr std::size_t kOffArea = 0;  // u32: offset of the mapping area
inline constexpr std::size_t kOffSignature = 8;
inline constexpr char kSignature[] = "ucv";
inline constexpr std::size_t kSignatureSize = 3;
inline constexpr std::size_t kOffName = 16;  // NUL-terminated within kNameSize
inline constexpr std::size_t kNameSize = 32;
inline constexpr std::size_t kOffType = 48;
inline constexpr std::size_t kOffSubtype = 50;
inline constexpr std::size_t kOffWord56 = 56;   // copied into handles, not interpreted
inline constexpr std::size_t kOffSubUcs = 58;   // UCS-2 value of the substitution character
inline constexpr std::size_t kOffSubByte = 60;  // its byte in the code set
inline constexpr std::size_t kOffWord62 = 62;   // copied into handles, not interpreted
inline constexpr std::size_t kOffBytes64 = 64;  // 16 bytes, copied into handles
inline constexpr std::size_t kBytes64Size = 16;
inline constexpr std::size_t kOffFromUcsRows = 224;  // 256 u16: row per high byte of UCS-2
inline constexpr std::size_t kOffToUcs = 736;        // 256 u16, per byte value
inline constexpr std::size_t kOffClasses = 1248;     // 256 bytes, per byte value
inline constexpr std::size_t kHeaderSize = 1760;     // shorter files are alias files

inline constexpr std::uint16_t kSubtypeEbcdicSbcs = 0x1100;
inline constexpr std::size_t kOffGbSection = 38;  // u16: offset of the GB18030 section
inline constexpr std::size_t kGbNameEnd = 38;     // a GB18030 table's name ends before it

// GB18030 section: six u32 starts, counted in u16 units from the array that
// follows the section's 32-byte head. A range is four u16 (first, last,
// kind, value); an index holds, per block of 512 keys, the number of the
// first range to examine (range k at ranges + 4 * k). The value of a kind-1
// range is a position in its direction's value list.
inline constexpr std::size_t kGbEncodeRanges = 0;
inline constexpr std::size_t kGbEncodeIndex = 4;
inline constexpr std::size_t kGbEncodeValues = 8;
inline constexpr std::size_t kGbDecodeRanges = 16;
inline constexpr std::size_t kGbDecodeIndex = 20;
inline constexpr std::size_t kGbDecodeValues = 24;
inline constexpr std::size_t kGbHeadSize = 32;
inline constexpr std::size_t kGbRangeUnits = 4;
inline constexpr unsigned kGbBlockShift = 9;
inline constexpr std::size_t kGbIndexBlocks = 0x10000 >> kGbBlockShift;
inline constexpr std::uint16_t kGbKindFixed = 0;   // encoding: one byte, value + offset
inline constexpr std::uint16_t kGbKindList = 1;    // a value list
inline constexpr std::uint16_t kGbKindLinear = 2;  // value + offset

// GB18030 linear indexes of two- and four-byte sequences.
inline constexpr std::uint32_t kGbFourByteBase = 24067;         // first four-byte index
inline constexpr std::uint32_t kGbSupplementaryBase = 213067;   // index of U+10000
inline constexpr std::uint32_t kGbSupplementaryLast = 1261642;  // index of U+10FFFF

inline constexpr std::size_t kRowUnit = 4;
inline constexpr std::size_t kPrefixUnit = 16;
inline constexpr std::size_t kOffPrefixCount = 14;  // u16 count after up to 14 prefix bytes
inline constexpr std::size_t kMaxPrefix = 14;
inline constexpr std::uint16_t kNone = 0xFFFF;  // no mapping, no row, no prefix

// Byte classes of double-byte tables; any other value is invalid.
inline constexpr std::uint8_t kDbcsSingle = 1;
inline constexpr std::uint8_t kDbcsLead = 2;
// Byte classes of multi-byte tables: the sequence length, or invalid.
inline constexpr std::uint8_t kMbcsInvalid = 255;

}  // namespace pon::table
