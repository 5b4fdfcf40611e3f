// Driver of the crash-write walks: prepares a file, or performs one rewrite
// of it with the preloaded crash shim armed around just that call.
//   crash_driver prepare OP DIR   writes the old file(s) for OP into DIR
//   crash_driver run OP DIR       performs OP, printing "rc=R calls=C"
//   crash_driver nyxinst ARGS...  runs the installer's main on ARGS, likewise
// Exit 0 when the operation ran (whatever its result), 2 on a usage or
// set-up error, 3 when the shim is not loaded.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/state/prop_agent.h"
#include "agent/scan/scan_util.h"
#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/common_log_dir.h"
#include "common/conf_templates.h"
#include "common/config_store.h"
#include "common/prop_file.h"
#include "crash_cases.h"
#include "kdb_format_one.h"
#include "nyxinst/file_index.h"
#include "nyxinst/installer.h"
#include "nyxinst/main_flow.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/text_file.h"
#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"
#include "wex/system_root.h"

namespace {

using crash::kDbPassword;
// The older-format database opens under the walk's password.
static_assert(std::string_view(qorvex_test::kFormatOnePassword) == std::string_view(kDbPassword));

// Not derived from std::exception, so main() catches it separately; both handlers end in exit
// status 2.
struct SetupError {
    std::string what;
};

// Throws for a failed preparation step. The armed operations report failure through their return
// value instead, so a failed rewrite appears as rc in the output and a failed set-up as exit
// status 2.
void require(bool ok, const std::string& what) {
    if (!ok) throw SetupError{what};
}

// The stream is closed before it is tested, because a write error on buffered data may only
// surface when the buffer is flushed.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    require(static_cast<bool>(out), "cannot write " + path);
}

// ---- the shim's controls ----

using ArmFn = int (*)();
using DisarmFn = long (*)();

// The shim is looked up by symbol name among the objects already loaded into the process, so the
// driver needs no link-time dependency on it. Without the preload dlsym() returns null, which
// armed() checks before calling either function.
struct Shim {
    ArmFn arm = reinterpret_cast<ArmFn>(dlsym(RTLD_DEFAULT, "wex_crash_arm"));
    DisarmFn disarm = reinterpret_cast<DisarmFn>(dlsym(RTLD_DEFAULT, "wex_crash_disarm"));
};

// Runs op with the shim armed and reports its result and the calls counted.
int armed(const std::function<int()>& op) {
    // Being static, the lookup happens on the first call only and never inside the armed stretch.
    static const Shim shim;
    if (shim.arm == nullptr || shim.disarm == nullptr) {
        std::fprintf(stderr, "crash_driver: the crash shim is not preloaded\n");
        return 3;
    }
    // A refusal to arm is a set-up error: it throws before op has touched any file.
    require(shim.arm() == 0, "the crash shim does not understand its environment");
    // Only op runs between arming and disarming. The result is printed after disarm(), so the
    // report's own output is not part of the count. The operation's rc goes into the text alone;
    // the function returns 0 even when op failed, and that value becomes the exit status.
    const int rc = op();
    const long calls = shim.disarm();
    std::printf("rc=%d calls=%ld\n", rc, calls);
    return 0;
}

// ---- wexagent.ini and the configuration store ----

std::string confFile() {
    std::string text = "# agent configuration\n";
    for (const auto& [key, value] : crash::kBaseKeys) text += key + " = " + value + "\n";
    return text;
}

void loadConf(const std::string& dir) {
    // Both configuration calls return 1 for success, unlike the property and key database calls in
    // this driver, which return 0 or QORKM_OK.
    require(dov_conf_init(wex::systemPath("/tmp").c_str()) == 1, "dov_conf_init");
    const std::string path = dir + "/" + crash::kConfFile;
    require(loadConfFile(path.c_str(), 0, 3) == 1, "cannot load " + path);
}

// Loading comes before the armed call and releasing the variables after it, so the count covers
// just the change of one key.
int setConf(const std::string& dir, int key, const char* value) {
    loadConf(dir);
    const int status = armed([&] { return setConfigurationValue(key, value); });
    deleteConfigurationVariables();
    return status;
}

// ---- property files ----

struct PropListOwner {
    // The list head starts null and is filled in through its address. The destructor frees the
    // list also when require() throws halfway, and on the normal path only after armed() has
    // disarmed the shim.
    PropList* list = nullptr;
    ~PropListOwner() { deletePropList(list); }
};

// With truncate set, the list has to hold everything the file should contain, so the old file is
// read first and one property added: alpha, beta, added. With truncate 0 the list holds only the
// new property, since the existing lines are to stay in the file.
int writeProperties(const std::string& dir, int truncate) {
    const std::string path = dir + "/" + crash::kPropFile;
    PropListOwner props;
    if (truncate != 0) {
        require(createPropList(path.c_str(), &props.list) == 0, "cannot read " + path);
        require(addPropToList(&props.list, "added", "a value of its own") == 0, "addPropToList");
    } else {
        require(addPropToList(&props.list, "appended", "at the end") == 0, "addPropToList");
    }
    return armed([&] { return writeProps(path.c_str(), props.list, truncate); });
}

// ---- configuration templates ----

template <std::size_t N>
void setField(char (&field)[N], const std::string& value) {
    // N counts the terminator, so a field of 4 characters takes at most "abc". A longer value
    // throws instead of being cut, and the copy of size() + 1 bytes brings the terminator along.
    require(value.size() < N, "field too long");
    std::memcpy(field, value.c_str(), value.size() + 1);
}

// The server is the only value that differs between two records. The prepared file ("old.example")
// and the rewritten one ("new.example") can thus be told apart by that value.
std::unique_ptr<MainConfFileParams> templateRecord(const std::string& server) {
    auto p = std::make_unique<MainConfFileParams>();
    // Fields not set below stay zero or empty.
    std::memset(p.get(), 0, sizeof *p);
    setField(p->agent_version, "9.2.0.0");
    p->agentid = 1234567890123;
    setField(p->scan_group, "Sales");
    setField(p->server, server);
    p->port = 9988;
    p->secure_port = 9999;
    p->client_auth_secure_port = 9977;
    p->security_level = 1;
    setField(p->fips_enabled, "n");
    setField(p->path, "/agent/servlet");
    setField(p->organization, "Org");
    setField(p->use_proxy, "n");
    setField(p->proxy, "none");
    p->proxy_port = 3128;
    setField(p->morvel_common_dir, "/var/hollix/morvel/common");
    p->trace_size = 1048576;
    setField(p->trace_level, "MIN");
    p->trace_files = 6;
    p->msglog_size = 2097152;
    p->msglog_files = 4;
    setField(p->agent_base_dir, "/opt/agent");
    setField(p->agent_base_data_dir, "/var/agent");
    setField(p->agent_temp_dir, "/tmp/ulvo");
    setField(p->dsd_enabled, "n");
    return p;
}

int writeLumlogSection(const std::string& dir) {
    // Four entries with the keys wex.trace.CORE0.level to wex.trace.CORE3.level. Even indexes are
    // enabled and odd ones are not, so one write covers both kinds.
    std::vector<LogFilterEntry> entries(4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memset(&entries[i], 0, sizeof entries[i]);
        setField(entries[i].key, "wex.trace.CORE" + std::to_string(i) + ".level");
        setField(entries[i].value, "DEBUG_MIN");
        entries[i].enabled = i % 2 == 0 ? 1 : 0;
    }
    return armed([&] {
        return writeLumlogConfFile((dir + "/").c_str(), entries.data(),
                                   static_cast<int>(entries.size()));
    });
}

// ---- key databases and stash files ----

struct KeyDb {
    // Owns an open database handle for the length of a scope. Copying is deleted because two
    // owners would close the same handle twice. If the constructor throws, the destructor does not
    // run, so a failed open closes nothing.
    uint32_t handle = 0;
    KeyDb(const std::string& path, bool create) {
        const int rc = create ? QORKM_CreateNewKeyDb(path.c_str(), kDbPassword, 0, &handle)
                              : QORKM_OpenKeyDb(path.c_str(), kDbPassword, &handle);
        require(rc == QORKM_OK, "cannot open " + path + ": " + std::to_string(rc));
    }
    KeyDb(const KeyDb&) = delete;
    KeyDb& operator=(const KeyDb&) = delete;
    ~KeyDb() { (void)QORKM_CloseKeyDb(handle); }
};

// Returns the certificate in DER form; callers give each one its own name and serial number.
std::vector<uint8_t> certificate(const std::string& name, long serial) {
    qorvex_test::CertSpec spec;
    spec.cn = name;
    spec.serial = serial;
    return qorvex_test::makeCert(spec).der;
}

// The label serves twice, as the certificate's common name and as its label in the database.
void storeCert(const KeyDb& db, const std::string& label, long serial) {
    const auto der = certificate(label, serial);
    require(QORKM_StoreCACert(db.handle, der.data(), static_cast<uint32_t>(der.size()),
                              label.c_str()) == QORKM_OK,
            "cannot store " + label);
}

// Sets up the add, import and delete operations alike: "first" is the entry kdb-delete removes,
// "added" waits in a file for kdb-add-cert, and "imported" sits in a second database for
// kdb-import. Both databases are closed when the function returns.
void prepareKeyDb(const std::string& dir) {
    const KeyDb db(dir + "/" + crash::kKeyDbFile, true);
    storeCert(db, "first", 1);
    storeCert(db, "second", 2);
    // The certificate the add operation stores, made here so that the
    // walk's runs all add the same one.
    qorvex_test::writeBytes(dir + "/" + crash::kCertFile, certificate("added", 3));
    const KeyDb source(dir + "/" + crash::kSourceDbFile, true);
    storeCert(source, "imported", 4);
}

// The database is opened before the shim is armed and closed after it is disarmed, because db
// outlives the armed() call. Only the calls op makes are counted.
int withKeyDb(const std::string& dir, const std::function<int(uint32_t)>& op) {
    const KeyDb db(dir + "/" + crash::kKeyDbFile, false);
    return armed([&] { return op(db.handle); });
}

// ---- the scanner tool-set installer's files ----

namespace nyx = wex::nyxinst;

// Only the exploiters vary: the prepared file has "8301-K47:" and the rewrite "8301-K47:A1:",
// which tells the old content from the new.
nyx::NyxIni nyxRecord(const std::string& exploiters) {
    nyx::NyxIni ini;
    ini.version = {2, 7, 0, 2042, 0};
    ini.buildDate = "14/06/22";
    ini.exploiters = exploiters;
    ini.homeDirectory = "/opt/morvel/nyx";
    ini.configRootDirectory = "/opt/morvel/nyx";
    return ini;
}

// As the installation flows do: a backup, then commit or roll back.
int saveNyxIni(const std::string& dir) {
    nyx::Installer installer(true);
    const std::string path = dir + "/" + crash::kNyxIniFile;
    // The commit or rollback sits inside the armed call, so its file operations are counted along
    // with the save. The status reported is that of the save.
    return armed([&] {
        const int status = nyx::saveNyxIniToFile(installer, path, nyxRecord("8301-K47:A1:"));
        if (status == 0) installer.commitEventLog();
        else installer.rollbackEventLog();
        return status;
    });
}

int customiseProperties(const std::string& dir) {
    const std::string path = dir + "/" + crash::kNyxPropsFile;
    // Reading is part of the armed call too, and a failed load returns before anything is written.
    // From the prepared file, "home=$(NYX_DestinationDir)" becomes "home=/opt/morvel/nyx", and a
    // build_date line is added at the end.
    return armed([&] {
        nyx::TextLines lines;
        const int loaded = nyx::loadTextFile(lines, path);
        if (loaded != 0) return loaded;
        (void)nyx::searchAndReplaceString(lines, "$(NYX_DestinationDir)", "/opt/morvel/nyx");
        lines.emplace_back("build_date=14/06/22");
        return nyx::saveTextFile(lines, path);
    });
}

int completeIndex(const std::string& dir) {
    const std::string path = dir + "/" + crash::kNyxIndexFile;
    // Only the home directory is filled in; the other fields of the record keep their defaults.
    nyx::NyxIni ini;
    ini.homeDirectory = "/opt/morvel/nyx";
    return armed([&] { return nyx::apply_fix_to_nyx_files(ini, path); });
}

int saveJournal(const std::string& dir) {
    nyx::Installer installer(true);
    // The events are recorded before the shim is armed, so the count covers only the writing of
    // the journal, which already exists with the content "D /old".
    nyx::logEvent(installer.events, nyx::EventLogOp::Directory, "/opt/morvel/nyx/bin");
    nyx::logEvent(installer.events, nyx::EventLogOp::Backup, "/opt/morvel/nyx/bin/probecfg");
    nyx::logEvent(installer.events, nyx::EventLogOp::Created, "/opt/morvel/nyx/bin/probecfg");
    return armed([&] { return installer.saveEventLogToFile(dir + "/" + crash::kNyxJournalFile); });
}

// ---- the key store ----

// The key store directory with a database of the given labels and its stash file.
void prepareKeystore(const std::string& dir, const std::vector<std::string>& labels) {
    const std::string keyDir = dir + "/keydb";
    // mkdir() fails on an existing directory, so each preparation needs a fresh DIR; a second one
    // in the same place ends with exit status 2.
    require(::mkdir(keyDir.c_str(), 0700) == 0, "cannot make " + keyDir);
    const std::string path = dir + "/" + crash::kKeystoreDb;
    {
        // The inner block closes the database before its password is stashed. Serials count up
        // from 10 in label order: "first" gets 10 and "second" 11.
        const KeyDb db(path, true);
        long serial = 10;
        for (const auto& label : labels) storeCert(db, label, serial++);
    }
    // initKeystoreManager() is later given the directory but no password, so the stash has to hold
    // the one the database was created with.
    require(QORKM_StashKeyDbPwd(path.c_str(), kDbPassword) == QORKM_OK, "stash");
}

// The toolkit loaded as the agent loads it, and the key store's paths and password.
void openKeystore(const std::string& dir) {
    // Callers run this before arming, so loading the toolkit and reading the stash stay out of the
    // count. The version text only needs somewhere to go and is not used afterwards.
    std::array<char, 256> version{};
    require(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()) == 0, "loadQorvex");
    require(initKeystoreManager(dir.c_str()) == KEYSTORE_OK, "initKeystoreManager");
}

// ---- scanner files: the catalogue list and a staged scan output ----

void setDir(char* dir, const std::string& path) {
    // dir must point to at least kBaseDirPathSize bytes, as all of them are cleared. The strict
    // comparison leaves one zero byte or more after the path, which is why the copy below needs no
    // terminator.
    require(path.size() < kBaseDirPathSize, "directory path too long");
    std::memset(dir, 0, kBaseDirPathSize);
    std::memcpy(dir, path.c_str(), path.size());
}

void prepareCatalogList(const std::string& dir) {
    // The old list names version 1.0 in another directory, while the run sets the cached version
    // to 1.1, so a rewritten list differs from this one.
    writeText(dir + "/" + crash::kCatalogListFile, "/old/Linux/catalog_1.0.zip\n");
    std::filesystem::create_directories(dir + "/Linux");
    std::filesystem::create_directories(dir + "/cache");
    // Each archive is an empty zip file, just the end record: 4 signature bytes and 18 zero bytes,
    // 22 in all.
    for (const char* zip : {"catalog_1.1.zip", "catalog_1.0.zip"})
        writeText(dir + "/Linux/" + zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

int writeCatalogList(const std::string& dir) {
    using namespace wex::agent;
    // These are globals of the scanner code. They are set before initAgentCache(), so that the
    // cache and the catalogue lookup work below DIR.
    setDir(scannerDir, dir);
    setDir(cacheDir, dir + "/cache");
    require(initAgentCache() == 0, "initAgentCache");
    // Version 1.1 matches catalog_1.1.zip, one of the two archives the preparation made. The cache
    // is changed here, before arming, so the count covers only the list file.
    require(setAgentCacheIntValue(AGENT_CATALOG_MAJOR_VERSION_LINUX, 1) == 0 &&
                setAgentCacheIntValue(AGENT_CATALOG_MINOR_VERSION_LINUX, 1) == 0,
            "catalogue versions");
    return armed([] { return createFileWithCatalogPaths(SCAN_LOCAL_SW); });
}

void prepareStagedOutput(const std::string& dir) {
    std::string bytes(crash::kScanOutputSize, '\0');
    // The bytes run 3, 10, 17 and so on, cut to 8 bits: index 36 gives 255 and index 37 gives 262,
    // stored as 6. As 7 is odd, the pattern repeats only after 256 bytes, so neighbouring bytes
    // always differ.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    writeText(dir + "/" + crash::kScanOutputFile, bytes);
}

int stageOutput(const std::string& dir) {
    const std::string source = dir + "/" + crash::kScanOutputFile;
    const std::string target = dir + "/" + crash::kStagedFile;
    // The preparation writes only the source, so on a first run there is no earlier target to
    // replace.
    return armed([&] { return copyFileAtomically(source.c_str(), target.c_str()); });
}

// ---- the operations ----

struct Operation {
    // Called with DIR and never armed. prepare and run happen in separate processes, so whatever
    // run needs must be left on disk.
    std::function<void(const std::string&)> prepare;
    // Returns the driver's exit status as armed() gives it, not the result of the operation, which
    // is only printed.
    std::function<int(const std::string&)> run;
};

// The table is built on the first call and lives until the program ends, so the iterator main()
// keeps into it stays valid.
const std::map<std::string, Operation>& operations() {
    static const std::map<std::string, Operation> ops = {
        {"conf-set-longer",
         {[](const std::string& dir) { writeText(dir + "/" + crash::kConfFile, confFile()); },
          [](const std::string& dir) {
              return setConf(dir, SERVER, "a.much.longer.server.name.example.com");
          }}},
        {"conf-set-shorter",
         {[](const std::string& dir) { writeText(dir + "/" + crash::kConfFile, confFile()); },
          [](const std::string& dir) { return setConf(dir, SCAN_GROUP, "B"); }}},
        {"conf-set-absent",
         {[](const std::string& dir) { writeText(dir + "/" + crash::kConfFile, confFile()); },
          [](const std::string& dir) { return setConf(dir, USERDATA1, "first user data"); }}},
        {"props-rewrite",
         {[](const std::string& dir) {
              writeText(dir + "/" + crash::kPropFile, "\nalpha=1\nbeta=two words\n");
          },
          [](const std::string& dir) { return writeProperties(dir, 1); }}},
        {"props-append",
         {[](const std::string& dir) {
              writeText(dir + "/" + crash::kPropFile, "\nalpha=1\nbeta=two words\n");
          },
          [](const std::string& dir) { return writeProperties(dir, 0); }}},
        {"template-main",
         {[](const std::string& dir) {
              // This function returns 1 for success, and it gets the directory with a trailing
              // slash, here and in the run.
              require(writeMainConfFile((dir + "/").c_str(), *templateRecord("old.example")) == 1,
                      "writeMainConfFile");
          },
          [](const std::string& dir) {
              // The record is built before arming; the lambda only refers to it.
              const auto record = templateRecord("new.example");
              return armed([&] { return writeMainConfFile((dir + "/").c_str(), *record); });
          }}},
        {"template-lumlog",
         {[](const std::string& dir) {
              writeText(dir + "/" + crash::kLumlogFile,
                        "wex.logger.className=LumLogger\nwex.logger.level=INFO\n");
          },
          [](const std::string& dir) { return writeLumlogSection(dir); }}},
        {"log-properties",
         {[](const std::string&) {
              // A first key line without '=' counts as no directory: the
              // lookup writes the file anew with the default.
              writeText(tcd::logPropFilePath(), "# shared\nmorvel_common_dir\n");
          },
          [](const std::string&) {
              // DIR plays no part in the two log-properties operations: the file's place comes
              // from tcd::logPropFilePath().
              char buffer[tcd::kCommonDirSize] = {};
              return armed([&] { return tcd::MorvelCommonDir(buffer); });
          }}},
        {"log-properties-kept",
         {[](const std::string&) {
              // Here the key line does have a '=' and a directory, the opposite of the case above,
              // so the lookup has a value to find.
              writeText(tcd::logPropFilePath(), "morvel_common_dir=" +
                                                    wex::systemPath("/var/hollix/crash-common"));
          },
          [](const std::string&) {
              char buffer[tcd::kCommonDirSize] = {};
              return armed([&] { return tcd::MorvelCommonDir(buffer); });
          }}},
        {"kdb-create", {[](const std::string&) {},
                        [](const std::string& dir) {
                            const std::string path = dir + "/" + crash::kKeyDbFile;
                            uint32_t handle = 0;
                            // Creating and closing are both counted, since the handle comes into
                            // being inside the armed call. It is closed only if the creation
                            // succeeded, and rc keeps the creation's result.
                            return armed([&] {
                                const int rc =
                                    QORKM_CreateNewKeyDb(path.c_str(), kDbPassword, 0, &handle);
                                if (rc == QORKM_OK) (void)QORKM_CloseKeyDb(handle);
                                return rc;
                            });
                        }}},
        {"kdb-add-cert",
         {prepareKeyDb,
          [](const std::string& dir) {
              // Read before arming, from the file the preparation left, so reading the certificate
              // is not counted.
              const auto der = qorvex_test::readBytes(dir + "/" + crash::kCertFile);
              return withKeyDb(dir, [&](uint32_t handle) {
                  return QORKM_StoreCACert(handle, der.data(), static_cast<uint32_t>(der.size()),
                                           "added");
              });
          }}},
        {"kdb-import",
         {prepareKeyDb,
          [](const std::string& dir) {
              const std::string source = dir + "/" + crash::kSourceDbFile;
              char label[] = "imported";
              // A linked list of one label; the null pointer ends it. Only the entry "imported" is
              // asked for.
              const _qorkm_labelnode labels = {label, nullptr};
              return withKeyDb(dir, [&](uint32_t handle) {
                  return QORKM_ImportKeys(handle, source.c_str(), kDbPassword, &labels);
              });
          }}},
        {"kdb-delete", {prepareKeyDb,
                        [](const std::string& dir) {
                            return withKeyDb(dir, [](uint32_t handle) {
                                // prepareKeyDb() stored "first" and "second", so one entry is left
                                // after the deletion.
                                return QORKM_DeleteKey(handle, "first");
                            });
                        }}},
        // A database of the older format: the save rewrites it in the current one.
        {"kdb-upgrade",
         {[](const std::string& dir) {
              // prepareKeyDb() would create a database in the current format, so the stored bytes
              // of an older one are written instead. withKeyDb() opens it with kDbPassword, which
              // the static_assert at the top ties to this file's password.
              qorvex_test::writeBytes(dir + "/" + crash::kKeyDbFile, qorvex_test::kFormatOneFile);
              qorvex_test::writeBytes(dir + "/" + crash::kCertFile, certificate("added", 3));
          },
          [](const std::string& dir) {
              const auto der = qorvex_test::readBytes(dir + "/" + crash::kCertFile);
              return withKeyDb(dir, [&](uint32_t handle) {
                  return QORKM_StoreCACert(handle, der.data(), static_cast<uint32_t>(der.size()),
                                           "added");
              });
          }}},
        {"nyx-ini",
         {[](const std::string& dir) {
              // The first version is saved without a commit or rollback, unlike in saveNyxIni(),
              // and with the shim unarmed.
              nyx::Installer installer(false);
              const std::string path = dir + "/" + crash::kNyxIniFile;
              require(nyx::saveNyxIniToFile(installer, path, nyxRecord("8301-K47:")) == 0, "nyx.ini");
              // A backup an earlier run left: the save replaces it.
              writeText(path + ".bak", "stale backup\n");
          },
          saveNyxIni}},
        {"nyx-properties",
         {[](const std::string& dir) {
              writeText(dir + "/" + crash::kNyxPropsFile,
                        "# scanner settings\nhome=$(NYX_DestinationDir)\ntrace_level=MIN\n");
          },
          customiseProperties}},
        {"nyx-index",
         {[](const std::string& dir) {
              writeText(dir + "/" + crash::kNyxIndexFile,
                        nyx::indexHeaderLine() + "/opt/morvel/nyx/bin/probecfg\n");
          },
          completeIndex}},
        {"nyx-journal",
         {[](const std::string& dir) { writeText(dir + "/" + crash::kNyxJournalFile, "D /old\n"); },
          saveJournal}},
        {"keystore-backup",
         {[](const std::string& dir) {
              prepareKeystore(dir, {"first", "second"});
              // An older copy, which the backup replaces.
              const KeyDb old(dir + "/" + crash::kKeystoreBackup, true);
              // The label "older" occurs only in this copy, so the contents show whether the
              // backup still is the old one or already holds "first" and "second".
              storeCert(old, "older", 30);
          },
          [](const std::string& dir) {
              openKeystore(dir);
              return armed([] { return backupKeystore(); });
          }}},
        {"keystore-restore",
         {[](const std::string& dir) {
              prepareKeystore(dir, {"first", "second"});
              const KeyDb backup(dir + "/" + crash::kKeystoreBackup, true);
              // The backup holds "first" alone while the database has "second" as well, so the
              // contents show which of the two is in place after the restore.
              storeCert(backup, "first", 10);
          },
          [](const std::string& dir) {
              openKeystore(dir);
              const std::string backup = dir + "/" + crash::kKeystoreBackup;
              // No result of its own: the backup is gone once it took the database's place.
              return armed([&] {
                  // The result is read from the disk: 0 when the backup file is gone, 1 when it is
                  // still there.
                  restoreKeystore();
                  return ::access(backup.c_str(), F_OK) == 0 ? 1 : 0;
              });
          }}},
        {"keystore-remove-client",
         {[](const std::string& dir) {
              // Two entries, with serials 10 and 11, so the database is not emptied by removing
              // one.
              prepareKeystore(dir, {"ULVO_Certificate_20240101000000", kClientCertificateLabel});
          },
          [](const std::string& dir) {
              openKeystore(dir);
              return armed([] { return removeClientCertificate(); });
          }}},
        {"catalog-list", {prepareCatalogList, writeCatalogList}},
        {"stage-output", {prepareStagedOutput, stageOutput}},
        {"stash",
         {[](const std::string& dir) {
              const std::string db = dir + "/" + crash::kKeyDbFile;
              // No database is created for this operation; the call gets just the path one would
              // have. The run stashes a different password, so the old stash and the new one have
              // different contents.
              require(QORKM_StashKeyDbPwd(db.c_str(), "the old password") == QORKM_OK, "stash");
          },
          [](const std::string& dir) {
              const std::string db = dir + "/" + crash::kKeyDbFile;
              return armed([&] { return QORKM_StashKeyDbPwd(db.c_str(), kDbPassword); });
          }}},
    };
    return ops;
}

}  // namespace

int main(int argc, char** argv) {
    // The installer as a whole: every file change of one run is counted.
    if (argc >= 2 && std::strcmp(argv[1], "nyxinst") == 0) {
        // Shifting by one makes "nyxinst" the installer's argv[0] and leaves its own arguments
        // from argv[1] on. This branch comes before the argument count check because it takes any
        // number of them. The installer's status is printed as rc, and the driver still exits with
        // 0.
        const int status = armed([&] { return wex::nyxinst::nyxinstMain(argc - 1, argv + 1); });
        std::fflush(stdout);
        return status;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: crash_driver prepare|run OP DIR\n");
        return 2;
    }
    const std::string action = argv[1];
    // The operation and the action are both checked before anything is written, so a mistyped
    // command leaves DIR untouched.
    const auto it = operations().find(argv[2]);
    if (it == operations().end() || (action != "prepare" && action != "run")) {
        std::fprintf(stderr, "crash_driver: unknown %s %s\n", argv[1], argv[2]);
        return 2;
    }
    try {
        // Needed for both actions, since preparing key databases uses the toolkit as well. It runs
        // before any arming and is not counted.
        require(QORKM_Init() == QORKM_OK, "QORKM_Init");
        if (action == "prepare") {
            it->second.prepare(argv[3]);
            return 0;
        }
        // 0 once the operation ran, or 3 when armed() found no shim.
        const int status = it->second.run(argv[3]);
        std::fflush(stdout);
        return status;
    } catch (const SetupError& e) {
        std::fprintf(stderr, "crash_driver: %s\n", e.what.c_str());
        return 2;
    } catch (const std::exception& e) {
        // Catches what the standard library throws during set-up, such as a filesystem error from
        // create_directories().
        std::fprintf(stderr, "crash_driver: %s\n", e.what());
        return 2;
    }
}
