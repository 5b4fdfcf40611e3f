// Toolkit loading against this build's toolkit libraries and a toolkit copy
// whose key-management library lacks a symbol.
#include "security/qorvex_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "security_test_support.h"

namespace {

// Every slot of a function table, as raw words (all slots are pointers).
template <typename Table>
std::array<void*, sizeof(Table) / sizeof(void*)> slotsOf(const Table& table) {
    // The array length is a division that rounds down, while the copy below takes the full
    // sizeof(Table). A table whose size is not a whole number of pointers would therefore make
    // memcpy write past the end of slots, so such a table is rejected at compile time.
    static_assert(sizeof(Table) % sizeof(void*) == 0);
    std::array<void*, sizeof(Table) / sizeof(void*)> slots{};
    std::memcpy(slots.data(), &table, sizeof(Table));
    return slots;
}

// Works for tables of different types by way of slotsOf. A result of 0 means that the table was
// cleared completely, and a slot that a load left null lowers the number, so tests compare it with
// a literal count. Adding a pointer to a table means raising that literal as well.
template <typename Table>
int setSlots(const Table& table) {
    int count = 0;
    for (void* slot : slotsOf(table)) count += slot != nullptr ? 1 : 0;
    return count;
}

// The search goes on one character after each match rather than after its end, so overlapping
// matches count too: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

bool libraryIsLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the library is already mapped and does not load it
    // otherwise. A successful probe still adds a reference, which the dlclose below gives back;
    // without that the probe itself would keep the library in the process.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

const std::string kToolkitDir = QORVEX_TOOLKIT_DIR;
const std::string kBadKmDir = BADKM_TOOLKIT_DIR;
const std::string kBadVyrDir = BADVYR_TOOLKIT_DIR;
const std::string kBadKjniDir = BADKJNI_TOOLKIT_DIR;

class QorvexLoader : public ::testing::Test {
 protected:
    // Runs after a failed ASSERT as well, so the global function tables do not carry libraries
    // over into the next test. Some tests have already unloaded by then, so both calls have to
    // accept that nothing is loaded.
    void TearDown() override {
        unloadQorvex();
        unloadVYR();
    }
};

TEST_F(QorvexLoader, LoadsTheToolkitWithEverySymbolAndUnloadsIt) {
    ::unsetenv("VYR_IGNORE_FIPS");
    std::array<char, 128> version{};
    ASSERT_EQ(loadQorvex(kToolkitDir.c_str(), version.data(), version.size()), 0);
    // The three numbers are the filled slots expected after a full load. One symbol that is not
    // resolved makes the count fall short.
    EXPECT_EQ(setSlots(qorSsl), 17);
    EXPECT_EQ(setSlots(qorKm), 27);
    EXPECT_EQ(setSlots(qorKjni), 1);
    EXPECT_NE(version[0], '\0');
    // The version is expected as one line of text without its line ending, so that it can be put
    // into a message as it is.
    EXPECT_EQ(std::string(version.data()).find_first_of("\r\n"), std::string::npos);
    // The variable was removed at the start of the test, so the value found here can only have
    // been set by the load.
    const char* ignoreFips = std::getenv("VYR_IGNORE_FIPS");
    ASSERT_NE(ignoreFips, nullptr);
    EXPECT_STREQ(ignoreFips, "yes");

    // The mark is taken after the load, so the searches below see only what the unload wrote.
    const std::size_t mark = sectest::logMark();
    unloadQorvex();
    EXPECT_EQ(setSlots(qorSsl) + setSlots(qorKm) + setSlots(qorKjni), 0);
    const std::string log = sectest::logSince(mark);
    const auto kjni = log.find("kjni library unloaded");
    const auto km = log.find("km library unloaded");
    const auto ssl = log.find("SSL library unloaded");
    // Only the SSL position needs a check of its own. npos is the largest value of its type, so a
    // missing kjni line fails the first comparison below and a missing km line fails the second.
    ASSERT_NE(ssl, std::string::npos) << log;
    EXPECT_LT(kjni, km);
    EXPECT_LT(km, ssl);

    // A second load after an unload works again.
    ASSERT_EQ(loadQorvex(kToolkitDir.c_str(), version.data(), version.size()), 0);
    // The unload had brought this count to 0, so the second load must have resolved the symbols
    // anew.
    EXPECT_EQ(setSlots(qorKm), 27);
}

TEST_F(QorvexLoader, LoadsTheCryptoLibraryAlone) {
    ASSERT_EQ(loadVYR(kToolkitDir.c_str()), 0);
    EXPECT_EQ(setSlots(qorVyr), 31);
    // The crypto library has its own table and its own load call, so loading it must not bring in
    // the TLS library. This also relies on the preceding test's TearDown having emptied qorSsl.
    EXPECT_EQ(setSlots(qorSsl), 0);
    // The two purposes of one library function share its address.
    EXPECT_EQ(qorVyr.qorvyr_evp_digest_init, qorVyr.qorvyr_evp_verify_init);
    EXPECT_EQ(qorVyr.qorvyr_cleanup, qorVyr.qorvyr_cleanup_context);
    const std::size_t mark = sectest::logMark();
    unloadVYR();
    EXPECT_EQ(setSlots(qorVyr), 0);
    EXPECT_NE(sectest::logSince(mark).find("VYR library unloaded"), std::string::npos);
}

TEST_F(QorvexLoader, MissingKeyManagementSymbolUndoesTheWholeLoad) {
    const std::size_t mark = sectest::logMark();
    std::array<char, 128> version{};
    // This toolkit's TLS library loads and its key-management library opens, but one look-up in
    // the latter fails. The call has to report -1 and leave none of the three tables partly
    // filled, because callers could otherwise use pointers into a closed library.
    EXPECT_EQ(loadQorvex(kBadKmDir.c_str(), version.data(), version.size()), -1);
    EXPECT_EQ(setSlots(qorSsl), 0);
    EXPECT_EQ(setSlots(qorKm), 0);
    EXPECT_EQ(setSlots(qorKjni), 0);
    // The TLS library was closed (the log says so); it may stay mapped when it
    // holds unique symbols, so only the key-management stub's absence is checked.
    EXPECT_FALSE(libraryIsLoaded(kBadKmDir + "/lib/" + kQorKmLibName));
    const std::string log = sectest::logSince(mark);
    EXPECT_NE(log.find(std::string("ERROR - dlsym for ") + BADKM_MISSING_SYMBOL), std::string::npos)
        << log;
    // The look-up stops at the first missing symbol of the table.
    EXPECT_EQ(log.find(BADKM_LATER_MISSING_SYMBOL), std::string::npos) << log;
    EXPECT_NE(log.find("hasn't been loaded."), std::string::npos) << log;
    // The TLS library was opened before the failing one, so this line shows that the failed load
    // also took back its earlier step.
    EXPECT_NE(log.find("SSL library unloaded"), std::string::npos) << log;
    // The libraries are loaded in the order SSL, km, kjni. A failure at km ends the load, so the
    // third one is not even tried.
    EXPECT_EQ(log.find("Loading kjni library"), std::string::npos) << log;

    // The real toolkit still loads afterwards.
    EXPECT_EQ(loadQorvex(kToolkitDir.c_str(), version.data(), version.size()), 0);
}

TEST_F(QorvexLoader, MissingLibraryLoadsNothing) {
    // The fresh directory has no lib directory in it, so the first library of each load is already
    // missing.
    sectest::TempDir empty;
    const std::size_t mark = sectest::logMark();
    std::array<char, 128> version{};
    EXPECT_EQ(loadQorvex(empty.path().c_str(), version.data(), version.size()), -1);
    EXPECT_EQ(loadVYR(empty.path().c_str()), -1);
    // No count can be negative, so a sum of 0 means that each of the four tables is empty.
    EXPECT_EQ(setSlots(qorSsl) + setSlots(qorKm) + setSlots(qorKjni) + setSlots(qorVyr), 0);
    const std::string log = sectest::logSince(mark);
    // A missing TLS library is only traced: the line is not repeated on the error trace.
    EXPECT_EQ(occurrences(log, "WARNING - No " + empty.path().string() + "/lib/" + kQorSslLibName),
              1u)
        << log;
    EXPECT_NE(log.find("The SSL library ("), std::string::npos) << log;
    EXPECT_NE(log.find("The VYR library ("), std::string::npos) << log;
}

// A load that fails after the TLS library is open closes what it opened, newest
// first, and logs the failure as an error (the test routes the component and
// the error trace into one file, so an error line shows twice).
TEST_F(QorvexLoader, LaterFailuresUnloadWhatWasOpened) {
    // The two directories stop the load at different depths: the first lacks the km library, the
    // second only the kjni library.
    sectest::TempDir onlySsl;
    sectest::TempDir sslAndKm;
    const std::string realLib = QORVEX_LIB_DIR;
    for (const auto* dir : {&onlySsl, &sslAndKm}) {
        std::filesystem::create_directories(dir->path() / "lib");
    }
    // Links to the real libraries let the earlier load steps succeed, so the failure comes from
    // the one name that was left out.
    std::filesystem::create_symlink(realLib + "/" + kQorSslLibName,
                                    onlySsl.path() / "lib" / kQorSslLibName);
    for (const char* name : {kQorSslLibName, kQorKmLibName}) {
        std::filesystem::create_symlink(realLib + "/" + name, sslAndKm.path() / "lib" / name);
    }
    // One failing load: the directory, the error text, the load step's closing line (empty when no
    // such line is expected), and the kinds of library that must be reported as unloaded.
    struct Case {
        std::string dir;
        std::string error;
        std::string failed;  // the load step's own line
        std::vector<std::string> unloaded;
    };
    const std::string noKm = onlySsl.path().string() + "/lib/" + kQorKmLibName;
    const std::string noKjni = sslAndKm.path().string() + "/lib/" + kQorKjniLibName;
    // Each case gets one step further than the one before. With only SSL present, SSL alone is
    // undone; with km added, km and SSL are undone; in the last case all three libraries are open
    // and the version cannot be retrieved, so all three are undone. The texts must match the log
    // exactly, including the second one, which has no blank between "file" and the path.
    const Case cases[] = {
        {onlySsl.path().string(),
         "WARNING - No " + noKm + " library file loaded, error message: ",
         "The km library (" + noKm + ") hasn't been loaded.",
         {"SSL"}},
        {sslAndKm.path().string(),
         "Cannot load library file" + noKjni + ", error message: ",
         "The kjni library (" + noKjni + ") hasn't been loaded.",
         {"km", "SSL"}},
        {kBadKjniDir, "Couldn't retrieve qorversion", "", {"kjni", "km", "SSL"}},
    };
    for (const Case& c : cases) {
        const std::size_t mark = sectest::logMark();
        std::array<char, 128> version{};
        version.fill('#');
        EXPECT_EQ(loadQorvex(c.dir.c_str(), version.data(), version.size()), -1) << c.dir;
        EXPECT_EQ(setSlots(qorSsl) + setSlots(qorKm) + setSlots(qorKjni), 0) << c.dir;
        const std::string log = sectest::logSince(mark);
        // Two occurrences mean one message on the component trace and one on the error trace. A
        // message that was only traced would count once and fail here.
        EXPECT_EQ(occurrences(log, c.error), 2u) << log;
        // An empty text matches at every position of the log, so the count would be far from 2;
        // the case without a step line has to skip the check.
        if (!c.failed.empty()) {
            EXPECT_EQ(occurrences(log, c.failed), 2u) << log;
        }
        // Holds the log position of the latest unload line found so far. The loop goes through the
        // kinds in the required order, so each line found must not come before this position.
        std::size_t previous = 0;
        for (const char* kind : {"kjni", "km", "SSL"}) {
            // The leading blank makes the kind match as a whole word and not as the tail of a
            // longer one.
            const std::string line = std::string(" ") + kind + " library unloaded";
            const bool expected =
                std::find(c.unloaded.begin(), c.unloaded.end(), kind) != c.unloaded.end();
            const auto at = log.find(line);
            EXPECT_EQ(at != std::string::npos, expected) << kind << log;
            // A kind that is absent must not reach the assignment below: npos stored in previous
            // would make the following kinds fail the order check.
            if (at == std::string::npos) continue;
            EXPECT_GE(at, previous) << kind << log;  // kjni, km, then SSL
            previous = at;
        }
    }
    // Checked for the toolkit whose three libraries had all been opened: after the failed load its
    // kjni library must no longer be mapped.
    EXPECT_FALSE(libraryIsLoaded(kBadKjniDir + "/lib/" + kQorKjniLibName));
    std::array<char, 128> version{};
    // Three failed loads in a row must leave no state behind that stops a good toolkit from
    // loading.
    EXPECT_EQ(loadQorvex(kToolkitDir.c_str(), version.data(), version.size()), 0);
}

// A missing crypto symbol is reported under the agent's name for the pointer.
TEST_F(QorvexLoader, MissingCryptoSymbolIsNamedAfterTheAgentsPointer) {
    const std::size_t mark = sectest::logMark();
    EXPECT_EQ(loadVYR(kBadVyrDir.c_str()), -1);
    EXPECT_EQ(setSlots(qorVyr), 0);
    EXPECT_FALSE(libraryIsLoaded(kBadVyrDir + "/lib/" + kQorVyrLibName));
    const std::string log = sectest::logSince(mark);
    // The line break in the searched text ends the name, so a longer name that merely begins with
    // qorvyr_evp_digest_update does not satisfy the check.
    EXPECT_NE(log.find("ERROR - LOAD_SYMBOL for qorvyr_evp_digest_update\n"), std::string::npos)
        << log;
    // The name used inside the library begins with VYR_ and must not appear in the message; the
    // agent's pointer name stands there instead.
    EXPECT_EQ(log.find("LOAD_SYMBOL for VYR_"), std::string::npos) << log;
    // The load ends at the failed look-up for digest_update, so the verify pointer must not be
    // reported as well.
    EXPECT_EQ(log.find("qorvyr_evp_verify_update"), std::string::npos) << log;
    EXPECT_NE(log.find("The VYR library ("), std::string::npos) << log;
    // The failed load must leave the crypto table ready to be filled by a good toolkit.
    EXPECT_EQ(loadVYR(kToolkitDir.c_str()), 0);
}

// Library paths are bounded at 1023 characters; the directory itself at 1024
// bytes with "/lib" and the zero.
TEST_F(QorvexLoader, TooLongToolkitDirectoryIsRefused) {
    struct Case {
        std::size_t dirLength;
        const char* message;
    };
    // The lengths hit two different limits. With 1010 the directory check still passes, as 1010 +
    // 4 + 1 = 1015 bytes fit into 1024, and only the longer path with the library name fails. With
    // 1020 the directory itself is refused, so no library path is built.
    const Case cases[] = {
        {1010, "Couldn't build directories for the QORVEX libraries"},  // 1014 + 15 > 1023
        {1020, "Couldn't retrieve Qorvex installation directory"},      // 1024 + 1 > 1024
    };
    for (const Case& c : cases) {
        // The slash counts as one character, so the string is exactly dirLength long.
        const std::string dir = "/" + std::string(c.dirLength - 1, 'd');
        const std::size_t mark = sectest::logMark();
        std::array<char, 128> version{};
        EXPECT_EQ(loadQorvex(dir.c_str(), version.data(), version.size()), -1) << c.dirLength;
        EXPECT_EQ(loadVYR(dir.c_str()), -1) << c.dirLength;
        const std::string log = sectest::logSince(mark);
        const auto first = log.find(c.message);
        EXPECT_NE(first, std::string::npos) << c.dirLength << log;
        // Both load calls above were refused, so the message must be there at least twice. The
        // search restarts one character after the first match; if there was none, npos + 1 wraps
        // to 0 and the search fails again from the start.
        EXPECT_NE(log.find(c.message, first + 1), std::string::npos) << c.dirLength;
        // The refusal has to come before the first library is tried.
        EXPECT_EQ(log.find("Loading SSL library"), std::string::npos) << c.dirLength;
    }
}

TEST(QorLibDir, AppendsLibWithinTheBuffer) {
    // Nine bytes are just enough for "/opt/lib", which has 8 characters and the terminating zero.
    // With "/opt1" the result would need 10 bytes.
    std::array<char, 9> buffer{};
    EXPECT_EQ(getQORLibDir("/opt", buffer.data(), buffer.size()), 0);
    EXPECT_STREQ(buffer.data(), "/opt/lib");
    EXPECT_EQ(getQORLibDir("/opt1", buffer.data(), buffer.size()), -1);  // zero does not fit
    // A failed call leaves an empty string, so the "/opt/lib" of the call before cannot be
    // mistaken for a result.
    EXPECT_STREQ(buffer.data(), "");
    EXPECT_EQ(getQORLibDir(nullptr, buffer.data(), buffer.size()), -1);
}

TEST(QorVersion, TakesTheTextAfterTheMarker) {
    // The size is what the function is told, not the real size of the buffer, which is 64 bytes in
    // each case. That lets one case test a limit of 4: three characters, "1.0", and the zero.
    struct Case {
        const char* text;
        std::size_t size;
        int result;
        const char* version;
    };
    const Case cases[] = {
        {"@(#)ProductVersion:  1.0.2.31\r\n", 64, 0, "1.0.2.31"},  // two blanks, CR before LF
        {"head\n@(#)ProductVersion:\t7.1.2", 64, 0, "7.1.2"},        // no LF: up to the end
        {"@(#)ProductVersion: 1.2\nnext line", 64, 0, "1.2"},
        {"@(#)ProductVersion: 1.\r2\r\n", 64, 0, "1.2"},   // every CR is left out
        {"@(#)ProductVersion: 1.0.2.31\n", 4, 0, "1.0"},  // at most size - 1
        {"@(#)ProductVersion:\n", 64, 0, ""},
        {"ProductVersion: 8.0\n", 64, -1, ""},  // no marker
        {"", 64, -1, ""},
    };
    for (const Case& c : cases) {
        std::array<char, 64> buffer{};
        EXPECT_EQ(getQorVersionFromSCCSInfo(c.text, buffer.data(), c.size), c.result) << c.text;
        // After a refusal only the return value is compared, so the cases with -1 promise nothing
        // about the buffer's contents.
        if (c.result == 0) {
            EXPECT_STREQ(buffer.data(), c.version) << c.text;
        }
    }
}

TEST(SslHandlesLock, IsCreatedAndFreed) {
    ASSERT_EQ(initSslHandlesLock(), 0);
    // An ASSERT, because the lock calls below would otherwise be given a null lock.
    ASSERT_NE(ssl_handles_lock, nullptr);
    EXPECT_EQ(readLock(ssl_handles_lock), 0);
    EXPECT_EQ(releaseLock(ssl_handles_lock), 0);
    closeSslHandlesLock();
    // Closing must also reset the global pointer, so that code testing it does not find a lock
    // that has been freed.
    EXPECT_EQ(ssl_handles_lock, nullptr);
}

}  // namespace
