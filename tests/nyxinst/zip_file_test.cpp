// The package reader over archives built byte by byte: listing by the
// central directory or the local headers, streams, and what a damaged entry
// or an unsafe name gets from the extraction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/zip_file.h"

namespace {

using namespace wex::nyxinst;
using nyx_test::buildZip;
using nyx_test::entryOf;
using nyx_test::FixtureEntry;

// Runs the package reader over archives built in memory, where a single field can be made wrong.
// Each row of readerCases holds an archive with its expected status, listing, entry contents and
// extraction result, and the first test writes it to a numbered scratch file and checks these in
// turn. The Read values separate entries with good bytes, entries that get no stream, and entries
// whose stream reports a failure once it is read. The remaining tests pin down how block reads,
// byte reads and the end of a stream behave.
enum class Read { Data, NoStream, Damaged };

// The data counts for Read::Data alone. A damaged entry may hand out bytes before the failure is
// noticed, so these are not compared.
struct Expect {
    std::string name;
    Read read;
    std::string data;  // Read::Data: the entry's bytes
};

struct ReaderCase {
    const char* what;
    std::string archive;
    int status;                   // readArchive
    std::vector<Expect> entries;  // listed, in order
    // Not looked at when status is other than ZIP_OK, because the test leaves the case before
    // extracting; the FM_OK in such rows just fills the field.
    int extracted;                // extractFiles of everything
};

const std::string kText = "line one\nline two\n";
// Long enough to need many 8192-byte reads, and repetitive enough to deflate to a small part of
// its size.
const std::string kLong(100000, 'x');

// Takes the entry by value and returns the changed copy, so the entries shared by many rows of the
// table stay intact.
template <typename F>
FixtureEntry with(FixtureEntry e, F change) {
    change(e);
    return e;
}

// Most rows change one thing in a good archive. Rows with a status other than ZIP_OK expect an
// empty listing. Unsafe names are no matter for the reader: it lists them and gives their data,
// and the extraction is what refuses them with FM_CANNOT_CREATE.
std::vector<ReaderCase> readerCases() {
    // Neither this directory nor the empty file d/empty has a stream, but the results differ: the
    // directory extracts with FM_OK, the empty file gives FM_CANNOT_OPEN_READ.
    const FixtureEntry dir = entryOf("d/", "", 0);
    const FixtureEntry stored = entryOf("d/stored.txt", kText, 0);
    const FixtureEntry deflated = entryOf("d/long.txt", kLong, 8);
    std::string onlyEnd = buildZip({});
    // The deltas make the headers disagree with the data. d/long.txt inflates to 100000 bytes, so
    // -10 declares 99990 and 10 declares 100010, and both must count as damage. The stored text
    // has 18 bytes, so 1000 more runs past the end of the file. The name with a NUL is built with
    // its length of 5, since a plain literal would end at the NUL.
    return {
        {"stored, deflated and a directory, by the central directory",
         buildZip({dir, stored, deflated}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""},
          {"d/stored.txt", Read::Data, kText},
          {"d/long.txt", Read::Data, kLong}},
         FM_OK},
        {"file comments in the central headers are skipped",
         buildZip({dir, with(stored, [](auto& e) { e.comment = "a comment"; }),
                   with(deflated, [](auto& e) { e.comment = "another"; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""},
          {"d/stored.txt", Read::Data, kText},
          {"d/long.txt", Read::Data, kLong}},
         FM_OK},
        {"an archive comment hides the end record: the local headers list it",
         buildZip({dir, stored, deflated}, "archive comment"),
         ZIP_OK,
         {{"d/", Read::NoStream, ""},
          {"d/stored.txt", Read::Data, kText},
          {"d/long.txt", Read::Data, kLong}},
         FM_OK},
        {"a data descriptor: the central directory has the sizes",
         buildZip({dir, with(deflated, [](auto& e) { e.dataDescriptor = true; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/long.txt", Read::Data, kLong}},
         FM_OK},
        {"a data descriptor found by the local-header scan",
         buildZip({dir, with(deflated, [](auto& e) { e.dataDescriptor = true; })}, "comment"),
         ZIP_DATA_DESCRIPTOR,
         {},
         FM_OK},
        {"method 12 is listed but has no stream",
         buildZip({dir, entryOf("d/bz2", "BZh9 not really", 12)}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/bz2", Read::NoStream, ""}},
         FM_CANNOT_OPEN_READ},
        {"an empty file has no stream",
         buildZip({dir, entryOf("d/empty", "", 0)}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/empty", Read::NoStream, ""}},
         FM_CANNOT_OPEN_READ},
        {"a stored entry with another CRC-32",
         buildZip({dir, with(stored, [](auto& e) { e.crcDelta = 1; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/stored.txt", Read::Damaged, ""}},
         FM_CANNOT_READ},
        {"a deflated entry with another CRC-32",
         buildZip({dir, with(deflated, [](auto& e) { e.crcDelta = -1; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/long.txt", Read::Damaged, ""}},
         FM_CANNOT_READ},
        {"a deflated entry yielding more than its size",
         buildZip({dir, with(deflated, [](auto& e) { e.sizeDelta = -10; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/long.txt", Read::Damaged, ""}},
         FM_CANNOT_READ},
        {"a deflated entry yielding less than its size",
         buildZip({dir, with(deflated, [](auto& e) { e.sizeDelta = 10; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/long.txt", Read::Damaged, ""}},
         FM_CANNOT_READ},
        {"a stored entry longer than the data left in the file",
         buildZip({dir, with(stored, [](auto& e) { e.sizeDelta = 1000; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/stored.txt", Read::Damaged, ""}},
         FM_CANNOT_READ},
        {"deflated data cut short, the directory intact",
         buildZip({dir, with(entryOf("d/noise", std::string(20000, 'n') + kText),
                             [](auto& e) { e.storedBytes = 20; })}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/noise", Read::Damaged, ""}},
         FM_CANNOT_READ},
        {"local headers without a central directory",
         buildZip({dir, stored}, {}, false),
         ZIP_SHORT_HEADER,
         {},
         FM_OK},
        {"only the end record", onlyEnd, ZIP_SHORT_HEADER, {}, FM_OK},
        {"no archive at all", std::string(64, 'z'), ZIP_BAD_SIGNATURE, {}, FM_OK},
        {"a '..' component after the prefix",
         buildZip({dir, entryOf("d/../../escape", kText, 0)}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/../../escape", Read::Data, kText}},
         FM_CANNOT_CREATE},
        {"a line feed in a name would add a line to the index",
         buildZip({dir, entryOf("d/x\n/etc/passwd", kText, 0)}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/x\n/etc/passwd", Read::Data, kText}},
         FM_CANNOT_CREATE},
        {"a NUL in a name",
         buildZip({entryOf(std::string("d/a\0b", 5), kText, 0)}),
         ZIP_OK,
         {{std::string("d/a\0b", 5), Read::Data, kText}},
         FM_CANNOT_CREATE},
        {"'..' inside a longer component is an ordinary name",
         buildZip({dir, entryOf("d/..x", kText, 0), entryOf("d/x..", kText, 0)}),
         ZIP_OK,
         {{"d/", Read::NoStream, ""}, {"d/..x", Read::Data, kText}, {"d/x..", Read::Data, kText}},
         FM_OK},
    };
}

// Reads the whole entry in blocks of the given size.
std::string readAll(InputStream& stream, int block) {
    std::string out;
    std::vector<char> buffer(static_cast<std::size_t>(block));
    // The loop ends on zero and on negative results alike, so a failure looks like the end of the
    // data. The caller has to ask failed() to tell them apart.
    for (int n; (n = stream.read(buffer.data(), block)) > 0;)
        out.append(buffer.data(), static_cast<std::size_t>(n));
    return out;
}

class ZipReader : public nyx_test::ScratchFixture {
 protected:
    // Gives every archive a new name, so one test can write several without replacing a file that
    // a ZipFile was opened on.
    std::string write(const std::string& bytes) {
        const std::string path = at("archive" + std::to_string(++count_) + ".zip");
        nyx_test::writeFile(path, bytes);
        return path;
    }
    int count_ = 0;
};

TEST_F(ZipReader, ListsReadsAndExtractsEachCase) {
    for (const ReaderCase& c : readerCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.archive);
        std::vector<ZipEntry> listed;
        // The archive is listed twice, by the static call and by the constructor below, and the
        // names from both are compared with the row.
        EXPECT_EQ(ZipFile::readArchive(path, listed), c.status);
        const ZipFile zip(path);
        // Fatal on a mismatch, because the loop below uses the same index for the expected and the
        // listed entries.
        ASSERT_EQ(zip.entries().size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Expect& want = c.entries[i];
            const ZipEntry& got = zip.entries()[i];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(listed[i].name, want.name);
            auto stream = zip.getEntryStream(&got);
            if (want.read == Read::NoStream) {
                EXPECT_EQ(stream, nullptr) << want.name;
                continue;
            }
            ASSERT_NE(stream, nullptr) << want.name;
            const std::string data = readAll(*stream, 8192);
            // Checked before the good and damaged cases part: a damaged stream must come to an end
            // as well, even where the size in the header promises more bytes than the file has.
            EXPECT_EQ(stream->read(), -1);
            EXPECT_EQ(stream->available(), 0u);
            if (want.read == Read::Data) {
                EXPECT_FALSE(stream->failed()) << want.name;
                EXPECT_EQ(data, want.data) << want.name;
            } else {
                EXPECT_TRUE(stream->failed()) << want.name;
            }
        }
        if (c.status != ZIP_OK) continue;
        // Everything into a tree of its own: the status of the first failure.
        Installer installer(true);
        // write() has already raised the counter, so tree and archive share a number. From d
        // inside this tree, "../../escape" leads to the scratch directory itself, which is where
        // the check below looks for a stray file.
        const std::string target = scratch_.path("tree" + std::to_string(count_));
        std::filesystem::create_directories(target);
        EXPECT_EQ(extractFiles(installer, zip, "", target, 0644, {}, nullptr), c.extracted);
        // Nothing ever lands outside the target.
        EXPECT_FALSE(std::filesystem::exists(scratch_.path("escape")));
        installer.rollbackEventLog();
    }
}

TEST_F(ZipReader, NoPathOrMissingFileCannotBeOpened) {
    // Starts with one entry to show that a failed call empties the list.
    std::vector<ZipEntry> entries{ZipEntry{}};
    EXPECT_EQ(ZipFile::readArchive("", entries), ZIP_CANNOT_OPEN);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(ZipFile::isValid(scratch_.path("missing.zip")), ZIP_CANNOT_OPEN);
    // Asking for the stream of a null entry gives null, so the result of a getEntry that found
    // nothing can be passed straight on.
    EXPECT_EQ(ZipFile(scratch_.path("missing.zip")).getEntryStream(nullptr), nullptr);
}

TEST_F(ZipReader, StoredEntryReadInSmallBlocks) {
    const ZipFile zip(write(buildZip({entryOf("ten", "0123456789", 0)})));
    auto stream = zip.getEntryStream(zip.getEntry("ten"));
    ASSERT_NE(stream, nullptr);
    char buffer[4];
    std::vector<std::pair<int, std::uint32_t>> steps;
    for (int i = 0; i < 4; ++i) {
        const int n = stream->read(buffer, sizeof buffer);
        steps.emplace_back(n, stream->available());
    }
    // Ten bytes in blocks of four: 4 leaves 6, 4 leaves 2, then a short read of 2 leaves 0. The
    // fourth call is past the end and returns 0, where the single-byte read returns -1.
    EXPECT_EQ(steps, (std::vector<std::pair<int, std::uint32_t>>{{4, 6}, {4, 2}, {2, 0}, {0, 0}}));
    EXPECT_FALSE(stream->failed());
}

TEST_F(ZipReader, ByteReadsGiveFullByteRange) {
    // The length is needed because the second byte is a NUL.
    const std::string bytes("\xff\x00\x7f\x80", 4);
    for (const std::uint16_t method : {kMethodStored, kMethodDeflated}) {
        const ZipFile zip(write(buildZip({entryOf("bytes", bytes, method)})));
        auto stream = zip.getEntryStream(&zip.entries().at(0));
        ASSERT_NE(stream, nullptr);
        // The byte 0xff must come back as 255. Returned through a signed char it would be -1, the
        // value that means the end of the stream.
        EXPECT_EQ(stream->read(), 255);
        EXPECT_EQ(stream->read(), 0);
        EXPECT_EQ(stream->read(), 127);
        EXPECT_EQ(stream->read(), 128);
        EXPECT_EQ(stream->read(), -1);
        EXPECT_FALSE(stream->failed());
    }
}

// Highly compressible data leaves inflate owing output after its last input
// was read: that output still belongs to the entry.
TEST_F(ZipReader, DeflatedEntryYieldsItsSizeInAnyBlockSize) {
    std::string data(1 << 20, 'a');
    // Puts a letter from b to h at every 4093rd byte: b at 0, g at 4093, e at 8186. The distance
    // doesn't match any block size below, so lost, repeated or swapped blocks show up in the
    // comparison.
    for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>('b' + i % 7);
    const ZipFile zip(write(buildZip({entryOf("big", data)})));
    // From single bytes up to the whole entry in one call. Each round opens a new stream on the
    // same ZipFile and must start at the first byte again.
    for (const int block : {1, 7, 4096, 8192, 1 << 20}) {
        SCOPED_TRACE(block);
        auto stream = zip.getEntryStream(&zip.entries().at(0));
        ASSERT_NE(stream, nullptr);
        // Before the first read this is the inflated size, 1048576, and not the much smaller count
        // of compressed bytes.
        EXPECT_EQ(stream->available(), data.size());
        EXPECT_EQ(readAll(*stream, block), data);
        EXPECT_FALSE(stream->failed());
        // A request for no bytes returns 0 even with a null buffer.
        EXPECT_EQ(stream->read(nullptr, 0), 0);
    }
}

}  // namespace
