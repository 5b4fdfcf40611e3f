// Crash-write walks: every rewrite of a file the system keeps is run in a
// child under the crash shim, killed (or failed) at its 1st, 2nd, ... change
// of a file until it completes. After a kill the file must hold its old or its
// new content and its reader must accept it; after a failure the call must
// say so, the old file must be untouched and no temporary file may be left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/common_log_dir.h"
#include "common/config_store.h"
#include "common/list.h"
#include "common/prop_file.h"
#include "crash_cases.h"
#include "crash_run.h"
#include "lumlog/cx_text.h"
#include "lumlog/lum_properties.h"
#include "nyxinst/file_index.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/text_file.h"
#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using crash::Outcome;
using crash::runDriver;

// ---- the files and their operations ----

enum class Reader {
    Conf, Props, Lumlog, LogProp, KeyDb, Stash, NyxIni, NyxText, NyxIndex, NyxJournal, CatalogList,
    Copy
};

struct Case {
    const char* op;            // the driver's operation
    const char* file;          // the file it rewrites in the run directory; none: log.properties
    Reader reader;             // the file's own reader
    std::vector<int> done;     // results of a completed operation
    std::vector<int> failed;   // results that report a failure
    bool reproducible;         // the new content is the same bytes every run
    bool rewrites = true;      // false: the operation must leave the file as it is
    bool opensOrWrites = true;  // false: one rename, which the write and open walks never meet
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"conf-set-longer", crash::kConfFile, Reader::Conf, {1}, {-2}, true},
        {"conf-set-shorter", crash::kConfFile, Reader::Conf, {1}, {-2}, true},
        {"conf-set-absent", crash::kConfFile, Reader::Conf, {1}, {-1, -2}, true},
        {"props-rewrite", crash::kPropFile, Reader::Props, {PROP_OK}, {PROP_READ_ERROR}, true},
        {"props-append", crash::kPropFile, Reader::Props, {PROP_OK}, {PROP_READ_ERROR}, true},
        {"template-main", crash::kConfFile, Reader::Conf, {1}, {0}, true},
        {"template-lumlog", crash::kLumlogFile, Reader::Lumlog, {1}, {0}, true},
        // Low space is reported after the file was written.
        {"log-properties", nullptr, Reader::LogProp, {tcd::TCD_OK, tcd::TCD_NO_SPACE},
         {tcd::TCD_PROP_FILE_FAILURE}, true},
        // A usable file is only read, and never replaced because a read failed.
        {"log-properties-kept", nullptr, Reader::LogProp, {tcd::TCD_OK, tcd::TCD_NO_SPACE},
         {tcd::TCD_PROP_FILE_FAILURE}, true, false},
        // Salt and nonce are new on every save: the content is compared as read.
        {"kdb-create", crash::kKeyDbFile, Reader::KeyDb, {QORKM_OK}, {QORKM_ERR_DATABASE_CREATE},
         false},
        {"kdb-add-cert", crash::kKeyDbFile, Reader::KeyDb, {QORKM_OK},
         {QORKM_ERR_DATABASE_READ, QORKM_ERR_FILE_OPEN_TO_WRITE, QORKM_ERR_FILE_WRITE}, false},
        {"kdb-import", crash::kKeyDbFile, Reader::KeyDb, {QORKM_OK},
         {QORKM_ERR_DATABASE_READ, QORKM_ERR_FILE_OPEN_TO_WRITE, QORKM_ERR_FILE_WRITE}, false},
        {"kdb-delete", crash::kKeyDbFile, Reader::KeyDb, {QORKM_OK},
         {QORKM_ERR_DATABASE_READ, QORKM_ERR_FILE_OPEN_TO_WRITE, QORKM_ERR_FILE_WRITE}, false},
        {"kdb-upgrade", crash::kKeyDbFile, Reader::KeyDb, {QORKM_OK},
         {QORKM_ERR_DATABASE_READ, QORKM_ERR_FILE_OPEN_TO_WRITE, QORKM_ERR_FILE_WRITE}, false},
        // The key store's rewrites: a copy renamed into place, a rename over
        // the database, a delete in the database.
        {"keystore-backup", crash::kKeystoreBackup, Reader::KeyDb, {0}, {-1}, true},
        {"keystore-restore", crash::kKeystoreDb, Reader::KeyDb, {0}, {1}, true, true, false},
        {"keystore-remove-client", crash::kKeystoreDb, Reader::KeyDb, {0}, {-2}, false},
        {"stash", crash::kStashFile, Reader::Stash, {QORKM_OK},
         {QORKM_ERR_FILE_OPEN_TO_WRITE, QORKM_ERR_FILE_WRITE}, true},
        // The installer's status codes: 1 and 2 cannot open, 5 and 6 cannot write.
        {"nyx-ini", crash::kNyxIniFile, Reader::NyxIni, {0}, {1, 2, 5, 6}, true},
        {"nyx-properties", crash::kNyxPropsFile, Reader::NyxText, {0}, {1, 5, 6}, true},
        // An index that cannot be read is left alone, not rewritten short.
        {"nyx-index", crash::kNyxIndexFile, Reader::NyxIndex, {0}, {1, 2, 5, 6}, true},
        {"nyx-journal", crash::kNyxJournalFile, Reader::NyxJournal, {0}, {2, 5, 6}, true},
        // The list names paths in the run's own directory: compared as read.
        {"catalog-list", crash::kCatalogListFile, Reader::CatalogList, {0}, {-1}, false},
        // A staged scan output is there whole or not at all.
        {"stage-output", crash::kStagedFile, Reader::Copy, {0}, {-1}, true},
    };
    return table;
}

// ---- the ways a rewrite is interrupted ----

struct Walk {
    const char* name;
    const char* mode;   // WEX_CRASH_MODE
    const char* error;  // WEX_CRASH_ERRNO
};

constexpr std::array<Walk, 5> kWalks = {{
    {"Kill", "kill", ""},          // killed at the Nth change of a file
    {"Enospc", "fail", "ENOSPC"},  // the Nth change fails: disk full
    {"Eio", "fail", "EIO"},        // the Nth change fails: I/O error
    {"DiskFills", "short", ""},    // the Nth write is cut short, every later one fails
    {"Emfile", "emfile", ""},      // the Nth open fails: no descriptor left
}};

// ---- readers: what each file's own reader makes of it ----

std::string confSummary(const std::string& path) {
    static const int init = dov_conf_init(wex::systemPath("/tmp").c_str());
    if (init != 1) return "dov_conf_init failed";
    deleteConfigurationVariables();
    std::string out = "load=" + std::to_string(loadConfFile(path.c_str(), 0, 3));
    for (int key = 0; key < 30; ++key) {
        char value[1024] = {};
        if (getConfigurationValue(key, value, sizeof value) == 1)
            out += ";" + std::to_string(key) + "=" + value;
    }
    deleteConfigurationVariables();
    return out;
}

std::string propsSummary(const std::string& path) {
    PropList* list = nullptr;
    std::string out = "read=" + std::to_string(createPropList(path.c_str(), &list));
    for (void* p = list != nullptr ? getNext(list, nullptr) : nullptr; p != nullptr;
         p = getNext(list, p)) {
        const auto* e = static_cast<const PropEntry*>(p);
        out += std::string(";") + e->key + "=" + e->value;
    }
    deletePropList(list);
    return out;
}

std::string lumlogSummary(const std::string& path) {
    CxPropList list{};
    std::string out = "read=" + std::to_string(lumDoReadProps(path.c_str(), &list));
    for (CxPropListIter it = CxPropListIterator(&list); CxPropListIterHasNext(it) != 0;
         it = CxPropListIterNext(it))
        out += std::string(";") + CxPropListIterPeekKey(it) + "=" + CxPropListIterPeekVal(it);
    CxPropListDiscard(&list);
    return out;
}

std::string logPropSummary() {
    char buffer[tcd::kCommonDirSize] = {};
    const int rc = tcd::OpenLogPropFile(buffer);
    return "open=" + std::to_string(rc) + ";" + buffer;
}

std::string keyDbSummary(const std::string& path) {
    uint32_t handle = 0;
    const int rc = QORKM_OpenKeyDb(path.c_str(), crash::kDbPassword, &handle);
    std::string out = "open=" + std::to_string(rc);
    if (rc != QORKM_OK) return out;
    _qorkm_labelnode* labels = nullptr;
    out += ";list=" + std::to_string(QORKM_GetKeyDbLabelList(handle, &labels));
    std::vector<std::string> names;
    for (const _qorkm_labelnode* n = labels; n != nullptr; n = n->next) names.emplace_back(n->label);
    QORKM_FreeLabelList(labels);
    (void)QORKM_CloseKeyDb(handle);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) out += ";" + name;
    return out;
}

std::string stashSummary(const std::string& path) {
    std::string password;
    const int rc = qorvex::kdb::readStash(path, password);
    return "read=" + std::to_string(rc) + ";" + password;
}

std::string nyxIniSummary(const std::string& path) {
    wex::nyxinst::NyxIni ini;
    const int rc = wex::nyxinst::loadNyxIniFromFile(path, &ini);
    return "load=" + std::to_string(rc) + ";" + wex::nyxinst::getVersionString(ini.version) + ";" +
           ini.buildDate + ";" + ini.homeDirectory + ";" + ini.exploiters + ";" +
           ini.configRootDirectory;
}

std::string nyxTextSummary(const std::string& path) {
    wex::nyxinst::TextLines lines;
    std::string out = "load=" + std::to_string(wex::nyxinst::loadTextFile(lines, path));
    for (const auto& line : lines) out += ";" + line;
    return out;
}

std::string nyxIndexSummary(const std::string& path) {
    // The index's reader takes any file; its head line shows a whole one.
    const auto bytes = qorvex_test::readBytes(path);
    const std::string header = wex::nyxinst::indexHeaderLine();
    const bool headed = bytes.size() >= header.size() &&
                        std::equal(header.begin(), header.end(), bytes.begin());
    std::string out = std::string("read=") + (headed ? "0" : "1");
    wex::nyxinst::IndexSet set;
    (void)wex::nyxinst::load_indexed_files(path, set);
    for (const auto& entry : set) out += ";" + entry;
    return out;
}

std::string nyxJournalSummary(const std::string& path) {
    wex::nyxinst::Installer installer(false);
    std::string out = "load=" + std::to_string(installer.loadEventLogFromFile(path));
    for (const auto& e : installer.events)
        out += ";" + std::to_string(static_cast<int>(e.op)) + " " + e.path;
    return out;
}

std::optional<std::vector<uint8_t>> contentOf(const std::string& path);

// The catalogue zips a list names (their file names), when every line is
// complete.
std::string catalogListSummary(const std::string& path) {
    const auto bytes = contentOf(path);
    if (!bytes) return "read=1";
    const std::string text(bytes->begin(), bytes->end());
    if (!text.empty() && text.back() != '\n') return "read=2";
    std::string out = "read=0";
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        out += ";" + fs::path(text.substr(start, end - start)).filename().string();
        start = end + 1;
    }
    return out;
}

// A staged copy against its source beside it.
std::string copySummary(const std::string& path) {
    const auto bytes = contentOf(path);
    if (!bytes) return "read=1";
    const auto source = contentOf(fs::path(path).parent_path() / crash::kScanOutputFile);
    return std::string(bytes == source ? "read=0" : "read=2") + ";size=" +
           std::to_string(bytes->size());
}

std::string summary(Reader reader, const std::string& path) {
    switch (reader) {
        case Reader::Conf: return confSummary(path);
        case Reader::Props: return propsSummary(path);
        case Reader::Lumlog: return lumlogSummary(path);
        case Reader::LogProp: return logPropSummary();
        case Reader::KeyDb: return keyDbSummary(path);
        case Reader::Stash: return stashSummary(path);
        case Reader::NyxIni: return nyxIniSummary(path);
        case Reader::NyxText: return nyxTextSummary(path);
        case Reader::NyxIndex: return nyxIndexSummary(path);
        case Reader::NyxJournal: return nyxJournalSummary(path);
        case Reader::CatalogList: return catalogListSummary(path);
        case Reader::Copy: return copySummary(path);
    }
    return "unknown reader";
}

// How a summary starts when the reader took the file.
std::string accepted(Reader reader) {
    switch (reader) {
        case Reader::Conf: return "load=1";
        case Reader::Props: return "read=0";
        case Reader::Lumlog: return "read=1";
        case Reader::LogProp: return "open=0";
        case Reader::KeyDb: return "open=0";
        case Reader::Stash: return "read=0";
        case Reader::NyxIni: return "load=0";
        case Reader::NyxText: return "load=0";
        case Reader::NyxIndex: return "read=0";
        case Reader::NyxJournal: return "load=0";
        case Reader::CatalogList: return "read=0";
        case Reader::Copy: return "read=0";
    }
    return "unknown reader";
}

// ---- files ----

// The file's bytes; none when it does not exist.
std::optional<std::vector<uint8_t>> contentOf(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    return qorvex_test::readBytes(path);
}

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// ---- the walk ----

bool contains(const std::vector<int>& codes, int rc) {
    return std::find(codes.begin(), codes.end(), rc) != codes.end();
}

class CrashWalk : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
    const Case& theCase() const { return cases()[std::get<0>(GetParam())]; }
    const Walk& walk() const { return kWalks[std::get<1>(GetParam())]; }

    std::string target(const std::string& runDir) const {
        return theCase().file != nullptr ? runDir + "/" + theCase().file
                                         : std::string(tcd::logPropFilePath());
    }
    std::string targetDir(const std::string& runDir) const {
        return fs::path(target(runDir)).parent_path().string();
    }

    // A fresh copy of the prepared files, the shared file put back as it was.
    std::string freshRun(const std::string& name) {
        const std::string dir = scratch_.path(name);
        fs::copy(pristine_, dir, fs::copy_options::recursive);
        if (theCase().file == nullptr) {
            // What an earlier kill left beside the shared file goes too.
            for (const auto& extra : leftovers(dir)) fs::remove(targetDir(dir) + "/" + extra);
            if (old_) qorvex_test::writeBytes(tcd::logPropFilePath(), *old_);
            else fs::remove(tcd::logPropFilePath());
        }
        return dir;
    }

    void SetUp() override {
        ASSERT_EQ(::access(WEX_CRASH_DRIVER, X_OK), 0) << WEX_CRASH_DRIVER << " is missing";
        ASSERT_EQ(::access(WEX_CRASH_SHIM, R_OK), 0) << WEX_CRASH_SHIM << " is missing";
        if (theCase().file == nullptr) fs::create_directories(targetDir(""));
        pristine_ = scratch_.path("pristine");
        fs::create_directories(pristine_);
        const Outcome prepared = runDriver({"prepare", theCase().op, pristine_}, {});
        ASSERT_EQ(prepared.exitCode, 0) << "prepare " << theCase().op;
        old_ = contentOf(target(pristine_));
        oldSummary_ = summary(theCase().reader, target(pristine_));
        before_ = namesIn(targetDir(pristine_));

        // The operation once without interruption gives the new content.
        const std::string dir = freshRun("reference");
        const Outcome ref = runDriver({"run", theCase().op, dir}, {"WEX_CRASH_MODE=none"});
        ASSERT_EQ(ref.exitCode, 0) << "reference run of " << theCase().op;
        ASSERT_TRUE(contains(theCase().done, ref.rc)) << "reference result " << ref.rc;
        new_ = contentOf(target(dir));
        ASSERT_TRUE(new_.has_value());
        newSummary_ = summary(theCase().reader, target(dir));
        ASSERT_EQ(newSummary_.rfind(accepted(theCase().reader), 0), 0u) << newSummary_;
        if (theCase().rewrites) {
            ASSERT_NE(newSummary_, oldSummary_);
        } else {
            ASSERT_EQ(newSummary_, oldSummary_);
        }
    }

    // The reader's verdict on the old and the new bytes was taken in SetUp;
    // the same bytes get the same verdict, so only other bytes are read again.
    bool isOld(const std::string& path) const { return contentOf(path) == old_; }
    bool isNew(const std::string& path) const {
        if (contentOf(path) == new_) return true;
        return !theCase().reproducible && summary(theCase().reader, path) == newSummary_;
    }
    // Names in the directory that neither were there nor are the target.
    std::vector<std::string> leftovers(const std::string& runDir) const {
        std::vector<std::string> extra;
        const std::string own = fs::path(target(runDir)).filename();
        for (const auto& name : namesIn(targetDir(runDir)))
            if (before_.count(name) == 0 && name != own) extra.push_back(name);
        return extra;
    }

    qorvex_test::ScratchDir scratch_{"crash"};
    std::string pristine_;
    std::optional<std::vector<uint8_t>> old_;
    std::optional<std::vector<uint8_t>> new_;
    std::string oldSummary_;
    std::string newSummary_;
    std::set<std::string> before_;
};

// Far more steps than any rewrite takes: a walk that gets here never ends.
constexpr long kMaxSteps = 200;

TEST_P(CrashWalk, EndsWithOldOrNewFile) {
    const Case& c = theCase();
    const Walk& w = walk();
    long interrupted = 0;
    long leftBehind = 0;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, kMaxSteps) << "the walk does not end";
        SCOPED_TRACE(std::string(c.op) + " " + w.name + " at call " + std::to_string(n));
        const std::string dir = freshRun("run" + std::to_string(n));
        const Outcome out = runDriver({"run", c.op, dir},
                                      {std::string("WEX_CRASH_MODE=") + w.mode,
                                       "WEX_CRASH_AT=" + std::to_string(n),
                                       std::string("WEX_CRASH_ERRNO=") + w.error});
        const std::string file = target(dir);
        if (out.killed) {
            ASSERT_STREQ(w.mode, "kill") << "the driver died";
            EXPECT_TRUE(isOld(file) || isNew(file))
                << "neither old nor new: " << summary(c.reader, file);
            // Nothing can clean up after a kill; counted for the record.
            leftBehind += static_cast<long>(leftovers(dir).size());
            ++interrupted;
            fs::remove_all(dir);
            continue;
        }
        ASSERT_EQ(out.exitCode, 0) << "the driver failed";
        ASSERT_GE(out.calls, 0);
        if (out.calls < n) {
            // Completed before the Nth call: the walk is over.
            EXPECT_TRUE(contains(c.done, out.rc)) << "result " << out.rc;
            EXPECT_TRUE(isNew(file));
            EXPECT_TRUE(leftovers(dir).empty());
            break;
        }
        ASSERT_STRNE(w.mode, "kill") << "not killed at the call";
        ++interrupted;
        const auto extra = leftovers(dir);
        EXPECT_TRUE(extra.empty()) << "left behind: " << extra.front();
        // A failure the code may ride out (the directory sync after the
        // rename) ends with the new file and success; any other is reported.
        if (contains(c.done, out.rc)) {
            EXPECT_TRUE(isNew(file)) << "success reported, but " << summary(c.reader, file);
        } else {
            EXPECT_TRUE(contains(c.failed, out.rc)) << "unexpected result " << out.rc;
            EXPECT_TRUE(isOld(file)) << "failure reported, but the file changed to "
                                     << summary(c.reader, file);
        }
        fs::remove_all(dir);
    }
    // An operation that only reads opens files, and changes none.
    const bool writeOrOpenWalk =
        std::strcmp(w.mode, "short") == 0 || std::strcmp(w.mode, "emfile") == 0;
    if ((c.rewrites || std::strcmp(w.mode, "emfile") == 0) &&
        (c.opensOrWrites || !writeOrOpenWalk)) {
        EXPECT_GT(interrupted, 0) << "the shim never saw the operation's calls";
    }
    RecordProperty("interrupted", static_cast<int>(interrupted));
    RecordProperty("temporary_files_left_by_kills", static_cast<int>(leftBehind));
}

std::string caseName(const testing::TestParamInfo<CrashWalk::ParamType>& info) {
    std::string name = cases()[std::get<0>(info.param)].op;
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_" + kWalks[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Files, CrashWalk,
                         testing::Combine(testing::Range<std::size_t>(0, cases().size()),
                                          testing::Range<std::size_t>(0, kWalks.size())),
                         caseName);

}  // namespace
