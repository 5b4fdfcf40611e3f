// Communication control over a scripted service execution: the server
// address by security level and client certificate, the mapping of every
// outcome to an agent result (clock, unknown agent, rescans), the rescans a
// plug-in or upload asks for, settings changes and the signed downloads.
// Service execution, the toolkit status, the rescans and the plug-in cycle
// are linked to the fakes below.
#include "agent/services/comm_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "agent/state/prop_agent.h"
#include "agent/state/taskmgr.h"
#include "agent_test_support.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "agent/services/service_exec.h"
#include "security/download_signature.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using wex::isValidTime;
using wex::setValidTimeStatus;

// Copies of the strings rather than the Url pointer, so a test can compare them after the call
// that owned the Url has returned. The -1 defaults mean that no URL was seen.
struct UrlSeen {
    int protocol = -1;
    std::string host;
    int port = -1;
    std::string path;
};

// A null URL yields the defaults, so protocol -1 in a test means either that the fake was not
// called or that it was handed no URL.
UrlSeen seen(const Url* url) {
    if (url == nullptr) return {};
    return {url->protocol, url->host, url->port, url->path};
}

// What the fakes answer and what they saw.
struct Fakes {
    // executeService
    int code = SCP_OK;
    // Copied whole into the caller's structure by the executeService fake. Tests fill it through
    // call(), or set ok themselves when they need to pass their own arguments.
    ServiceControlData control{};
    int executeCalls = 0;
    UrlSeen executeUrl;
    int executeService = 0;
    List* executeUploads = nullptr;
    // initServices / changeDefaultSettings
    int initResult = 1;
    UrlSeen servicesUrl;
    bool servicesProxy = false;
    // The -1 start value differs from the identifiers the tests use, so a start that skipped
    // initServices cannot look like a match.
    std::int64_t servicesAgentId = -1;
    std::string servicesOrganization;
    std::string servicesDownloadPath;
    int changeResult = 0;
    int changeCalls = 0;
    UrlSeen changedUrl;
    std::int64_t changedAgentId = -1;
    // Toolkit and client certificate
    int certPresent = 0;
    std::int64_t certAgentId = 0;
    int certStart = 0;
    int certEnd = 0;
    // retrieveFile: URL path -> body (absent: HTTP error)
    std::map<std::string, std::string> files;
    // Requested URL paths in call order, including those answered with an error.
    std::vector<std::string> retrieved;
    bool signatureValid = true;
    // Rescans and the plug-in cycle
    int hwRescans = 0;
    int swRescans = 0;
    int hwResult = 0;
    int heldAtRescan = -1;  // holders of the plug-in and upload tasks then
    int pluginCalls = 0;
    // The cached AGENT_STATE at the moment of the plug-in call, which shows whether the reset came
    // before the call and not merely at some time.
    std::int64_t stateAtPlugin = -1;
};
// Global because the link-time replacements below have no parameter through which a test could
// reach them. SetUp assigns a fresh value, so nothing carries over between tests.
Fakes fakes;

}  // namespace

extern "C" {

// The linker's --wrap option sends calls of a symbol to __wrap_ followed by that symbol. The rest
// of the name is therefore the mangled C++ signature, and extern "C" keeps it from being mangled
// again. If a parameter type of the real function changes, this name must change with it, or the
// calls no longer arrive here.
int __wrap__Z14executeServicePK3UrlPK5ProxyiPvP4ListS5_P18ServiceControlDatat(
    const Url* url, const Proxy*, int serviceId, void*, List* uploads, void*,
    ServiceControlData* control, uint16_t) {
    ++fakes.executeCalls;
    fakes.executeUrl = seen(url);
    fakes.executeService = serviceId;
    // The pointer itself is kept, not the list, so a test can check that its own list was passed
    // through.
    fakes.executeUploads = uploads;
    *control = fakes.control;
    return fakes.code;
}

// Records the default URL and identity chosen at the start. The scripted result of 1 is the answer
// with which start() returns 0 in these tests.
int __wrap__Z12initServicesPK3UrlPK5ProxylPKcS6_S6_(const Url* url, const Proxy* proxy,
                                                       int64_t agentId, const char* organization,
                                                       const char*, const char* downloadPath) {
    fakes.servicesUrl = seen(url);
    fakes.servicesProxy = proxy != nullptr;
    fakes.servicesAgentId = agentId;
    // Assigning to std::string needs a non-null pointer, so the caller has to pass both the
    // organization and the download path.
    fakes.servicesOrganization = organization;
    fakes.servicesDownloadPath = downloadPath;
    return fakes.initResult;
}

int __wrap__Z21changeDefaultSettingsPK3UrlPK5ProxyPKlPKcS8_S8_(const Url* url, const Proxy*,
                                                                 const int64_t* agentId,
                                                                 const char*, const char*,
                                                                 const char*) {
    ++fakes.changeCalls;
    fakes.changedUrl = seen(url);
    // A null pointer stands for "identifier unchanged" and is recorded as -1, which the settings
    // test tells apart from a real identifier such as 77.
    fakes.changedAgentId = agentId != nullptr ? *agentId : -1;
    return fakes.changeResult;
}

// Nothing to release, since the initServices fake allocates nothing.
void __wrap__Z13closeServicesv() {}

// Writes the scripted body under the path, appending the URL's last
// component as the real download does for a one-component path.
int __wrap__Z12retrieveFilePK3UrlPK5ProxyPciti(const Url* url, const Proxy*, char* path,
                                                int pathSize, uint16_t, int appendName) {
    const std::string urlPath = url->path;
    // Recorded before the lookup, so a request for an absent file counts too and an empty list
    // proves that nothing was asked for.
    fakes.retrieved.push_back(urlPath);
    const auto found = fakes.files.find(urlPath);
    if (found == fakes.files.end()) return SCP_HTTP_ERROR;
    // The bound leaves one byte for the terminator. The name is added to the caller's buffer, so
    // the caller learns where the file went: "dir/" and "/agent.tar" give "dir//agent.tar", which
    // POSIX resolves like a single slash.
    if (appendName != 0) std::strncat(path, urlPath.c_str(), pathSize - 1 - std::strlen(path));
    // The temporary stream is flushed and closed at the end of this statement, so the code under
    // test can open the finished file as soon as the call returns.
    std::ofstream(path, std::ios::binary) << found->second;
    return SCP_OK;
}

// Looks at neither the file nor the signature. A refusal while signatureValid is true must
// therefore come from a check made elsewhere, such as the one on the signature's length.
int __wrap__Z15verifySignatureP8_IO_FILEPKh(FILE*, const unsigned char*) {
    return fakes.signatureValid ? 0 : -1;
}

// A missing certificate is told through present, not through the return value, which stays 0. The
// validity limits are in seconds since the epoch, comparable with std::time.
int __wrap__Z17getClientCertInfoPiPlPciS_S_(int* present, int64_t* agentId, char* organization,
                                             int size, int* start, int* end) {
    *present = fakes.certPresent;
    *agentId = fakes.certAgentId;
    // Even an empty name needs one byte for its terminator, so a buffer of size 0 is left
    // untouched.
    if (size > 0) organization[0] = '\0';
    *start = fakes.certStart;
    *end = fakes.certEnd;
    return 0;
}

}  // extern "C"

namespace {

// The agent's calls, handed down as the daemon does at start-up.
int fakeHwRescan() {
    // The sum is 0 when neither task is held and 1 when one of them is. It is taken inside the
    // rescan because the caller's permission may be gone by the time the test looks.
    ++fakes.hwRescans;
    fakes.heldAtRescan = is_running(TASK_PLUGIN) + is_running(TASK_UPLOAD);
    return fakes.hwResult;
}

int fakeSwRescan() {
    ++fakes.swRescans;
    fakes.heldAtRescan = is_running(TASK_PLUGIN) + is_running(TASK_UPLOAD);
    return 0;
}

// Reads the state from the cache during the call. SetUp stored 1, so a 0 seen here must come from
// the reset made before the agent plugs in again.
void fakeUnknownAgent() {
    ++fakes.pluginCalls;
    (void)getAgentCacheIntValue(AGENT_STATE, &fakes.stateAtPlugin);
}

// Three different ports, so the port in a URL tells by itself which connection mode was chosen.
constexpr int kPlainPort = 9988;
constexpr int kSecurePort = 9999;
constexpr int kClientAuthPort = 9977;

// A test normally runs configure(), then start(), then call() or ctrlCommService. SetUp prepares
// the scratch directory, caches, tasks and temporary path, and TearDown closes the communication
// if start() succeeded and the test has not closed it itself.
class CommControlTest : public agenttest::CacheDirTest {
 protected:
    // The base class goes first because it provides root_, which the temporary path below is built
    // from.
    void SetUp() override {
        CacheDirTest::SetUp();
        fakes = Fakes{};
        // Static storage, because the calls are used long after SetUp has returned; a local table
        // would be gone if its address is what is kept.
        static constexpr AgentCalls kCalls{fakeHwRescan, fakeSwRescan, fakeUnknownAgent};
        setAgentCalls(&kCalls);
        ASSERT_EQ(init_taskmgr(), 0);
        ASSERT_EQ(initAgentCache(), 0);
        // A non-zero starting state makes a later reset to 0 visible.
        ASSERT_EQ(setAgentCacheIntValue(AGENT_STATE, 1), 0);
        // tempDir is global to the process. It is saved here and put back in TearDown, so later
        // tests do not inherit a path into a deleted scratch tree.
        std::memcpy(savedTempDir_, tempDir, sizeof savedTempDir_);
        setPath(tempDir, (root_ / "tmp").string());
        (void)setValidTimeStatus(0);
    }
    void TearDown() override {
        // Closing is tied to started_, since some tests never start and one closes the
        // communication itself and clears the flag.
        if (started_) {
            EXPECT_EQ(closeCommunication(), 0);
        }
        deleteConfigurationVariables();
        (void)init_taskmgr();
        (void)setValidTimeStatus(0);
        std::memcpy(tempDir, savedTempDir_, sizeof savedTempDir_);
        CacheDirTest::TearDown();
    }

    // The strict limit leaves at least one of the zeroed bytes behind the text as its terminator,
    // so the longest value accepted has kBaseDirPathSize - 1 characters.
    static void setPath(char* buffer, const std::string& value) {
        ASSERT_LT(value.size(), kBaseDirPathSize);
        std::memset(buffer, 0, kBaseDirPathSize);
        std::memcpy(buffer, value.data(), value.size());
    }

    // Loads a configuration of the given security level; overrides replace
    // or add keys.
    void configure(int level, const std::map<std::string, std::string>& overrides = {},
                   const std::string& agentId = "42") {
        // The store has to be initialised before the file is loaded into it. A test that calls
        // configure() in a loop deletes the variables between rounds.
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        config_ = root_ / "wexagent.ini";
        std::map<std::string, std::string> keys = {
            {"agentid", agentId},
            {"organization", "Org"},
            {"server", "server.example"},
            {"path", "/wex/agent"},
            {"port", std::to_string(kPlainPort)},
            {"secure_port", std::to_string(kSecurePort)},
            {"client_auth_secure_port", std::to_string(kClientAuthPort)},
            {"security_level", std::to_string(level)},
            {"use_proxy", "n"},
        };
        // Runs after the defaults are in place, so an override wins over the default of the same
        // key.
        for (const auto& [key, value] : overrides) keys[key] = value;
        std::string text;
        for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
        agenttest::writeFile(config_, text);
        (void)loadConfFile(config_.c_str(), 0, kConfModeAgent);
    }

    // A caller that does not care about the polling flag may omit it; the local flag then receives
    // it. started_ follows the result, so a failed start is not closed in TearDown.
    int start(int* polling = nullptr) {
        int flag = -1;
        const int rc = initCommunication(polling != nullptr ? polling : &flag);
        started_ = rc == 0;
        return rc;
    }

    // One call of a service answered with the scripted outcome.
    int call(int serviceId, int code, int ok, int status, std::int64_t number = 0) {
        fakes.code = code;
        // Starts from an empty answer, so a number or status scripted for an earlier call cannot
        // leak into this one.
        fakes.control = ServiceControlData{};
        fakes.control.ok = ok;
        fakes.control.code = status;
        fakes.control.number = number;
        std::strcpy(fakes.control.message, "message");
        // The ping service takes a pointer to this flag as its input, and 1 makes the ping go out.
        // Other services get a null input here.
        int pingNeeded = 1;
        return ctrlCommService(nullptr, serviceId,
                               serviceId == SERVICE_PING ? static_cast<void*>(&pingNeeded) : nullptr,
                               nullptr, 30);
    }

    fs::path config_;
    bool started_ = false;

 private:
    char savedTempDir_[kBaseDirPathSize] = {};
};

// The default URL and the polling flag per security level and client
// certificate; the identifier taken from the certificate when none is set.
TEST_F(CommControlTest, StartChoosesTheAddressBySecurityLevelAndCertificate) {
    // Whole seconds, like the certificate limits. The margins of 100 seconds in the table keep the
    // verdicts stable however slowly the test runs.
    const int now = static_cast<int>(std::time(nullptr));
    struct Case {
        const char* what;
        int level;
        int present, certStart, certEnd;
        int protocol, port, polling;
    };
    // Level 2 needs a certificate that is present and within its validity period. When that fails,
    // the expected address is the server-authentication port and polling becomes 1, for instance
    // with a certificate that ran from now - 200 to now - 100.
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, HTTP_PROTOCOL, kPlainPort, 0},
        {"server authentication", 1, 0, 0, 0, HTTPS_PROTOCOL, kSecurePort, 0},
        {"client authentication", 2, 1, now - 100, now + 100, HTTPS_PROTOCOL, kClientAuthPort, 0},
        {"no client certificate", 2, 0, 0, 0, HTTPS_PROTOCOL, kSecurePort, 1},
        {"expired certificate", 2, 1, now - 200, now - 100, HTTPS_PROTOCOL, kSecurePort, 1},
        {"certificate not yet valid", 2, 1, now + 100, now + 200, HTTPS_PROTOCOL, kSecurePort, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes.certPresent = c.present;
        fakes.certStart = c.certStart;
        fakes.certEnd = c.certEnd;
        configure(c.level);
        int polling = -1;
        ASSERT_EQ(start(&polling), 0);
        EXPECT_EQ(polling, c.polling);
        EXPECT_EQ(fakes.servicesUrl.protocol, c.protocol);
        EXPECT_EQ(fakes.servicesUrl.port, c.port);
        EXPECT_EQ(fakes.servicesUrl.host, "server.example");
        EXPECT_EQ(fakes.servicesUrl.path, "/wex/agent");
        EXPECT_EQ(fakes.servicesAgentId, 42);
        EXPECT_EQ(fakes.servicesOrganization, "Org");
        // The configured temporary directory has no trailing slash; the start adds it before
        // handing the path to the services.
        EXPECT_EQ(fakes.servicesDownloadPath, (root_ / "tmp").string() + "/");
        EXPECT_FALSE(fakes.servicesProxy);
        // The level in force, not the configured one: 0 for plain HTTP, 1 when level 2 had to give
        // way (polling 1), otherwise the configured level. "No client certificate" is configured
        // as 2 and expected as 1, while "client authentication" stays 2.
        EXPECT_EQ(currentSecurityLevel(), c.protocol == HTTP_PROTOCOL ? 0 : c.polling ? 1 : c.level);
        // Each row needs a start of its own, so the communication is closed and the configuration
        // dropped within the loop. Clearing started_ then stops TearDown from closing a second
        // time.
        EXPECT_EQ(closeCommunication(), 0);
        started_ = false;
        deleteConfigurationVariables();
    }
}

TEST_F(CommControlTest, IdentifierFromTheCertificateIsWrittenToTheConfiguration) {
    const int now = static_cast<int>(std::time(nullptr));
    fakes.certPresent = 1;
    // Larger than a 32-bit integer can hold (4,294,967,295 at most), so a narrowing anywhere on
    // the way to the services, the store or the file would show.
    fakes.certAgentId = 987654321012;
    fakes.certStart = now - 10;
    fakes.certEnd = now + 10;
    // An identifier of "0" counts as not set, which is what lets the certificate's identifier take
    // its place.
    configure(2, {}, "0");
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(fakes.servicesAgentId, 987654321012);
    char value[64] = "";
    ASSERT_EQ(getConfigurationValue(AGENTID, value, sizeof value), kConfOk);
    EXPECT_STREQ(value, "987654321012");
    // The store alone would lose the identifier when the process ends, so the file on disk is
    // checked as well.
    EXPECT_NE(agenttest::readFile(config_).find("987654321012"), std::string::npos);
}

// The store replaces invalid ports and levels by their defaults; the
// communication start refuses what it is handed all the same.
TEST_F(CommControlTest, StartRefusesBadSettings) {
    CommSettings settings{};
    std::strcpy(settings.serverHost, "server.example");
    settings.port = kPlainPort;
    settings.securePort = kSecurePort;
    settings.clientAuthPort = kClientAuthPort;
    // 3 and -1 lie just outside the levels 0 to 2. The settings go straight to
    // initHttpCommunication because the configuration store would already have replaced them.
    settings.securityLevel = 3;
    CommStartInfo info{};
    EXPECT_EQ(initHttpCommunication(&settings, &info), 2);
    settings.securityLevel = -1;
    EXPECT_EQ(initHttpCommunication(&settings, &info), 2);
    // Still the default of the fakes: the level is checked before initServices is called.
    EXPECT_EQ(fakes.servicesUrl.protocol, -1) << "no service defaults made";
    // Without a start the services lock does not exist: no call gets through.
    EXPECT_EQ(call(SERVICE_PLUGIN, SCP_OK, 1, 0), SERVICE_FAILED);
    EXPECT_EQ(fakes.executeCalls, 0);
}

// Every outcome of the exchange and every server verdict, mapped to the
// agent's result.
TEST_F(CommControlTest, OutcomesAndVerdictsMapToAgentResults) {
    configure(0);
    ASSERT_EQ(start(), 0);
    (void)setValidTimeStatus(1);
    struct Case {
        int code, ok, status, result;
    };
    // The rows leave out status -1 and status 6, whose side effects on the agent state and the
    // clock have their own tests. The last rows use statuses without a mapping of their own, such
    // as 7 and -7, which end as 2.
    const Case cases[] = {
        {SCP_CONNECT_ERROR, 0, 0, 1}, {SCP_HTTP_ERROR, 0, 0, 2},
        {SCP_IO_ERROR, 0, 0, 1},      {SCP_DATA_FORMAT_ERROR, 0, 0, 2},
        {SCP_PROTOCOL_NOT_SUPPORTED, 0, 0, 2}, {SCP_INTERNAL_ERROR, 0, 0, 2},
        {SCP_OLD_CATALOG, 0, 0, 2},   {SCP_OK, 0, 0, 2},  // RC not 0: remote error
        {SCP_OK, 0, 510, 2},
        {SCP_OK, 1, 0, 0},     {SCP_OK, 1, 1, 17},    {SCP_OK, 1, -2, 18},
        {SCP_OK, 1, -3, 19},   {SCP_OK, 1, -4, 33},   {SCP_OK, 1, -5, 49},
        {SCP_OK, 1, -6, 50},   {SCP_OK, 1, -8, 0},    {SCP_OK, 1, -9, 20},
        {SCP_OK, 1, -10, 21},  {SCP_OK, 1, -11, 22},  {SCP_OK, 1, -499, 2},
        {SCP_OK, 1, -501, 22}, {SCP_OK, 1, -503, 34}, {SCP_OK, 1, -506, 2},
        {SCP_OK, 1, -600, 2},  {SCP_OK, 1, -601, 2},  {SCP_OK, 1, -602, 2},
        {SCP_OK, 1, -603, 2},  {SCP_OK, 1, -604, 2},  {SCP_OK, 1, -800, 2},
        {SCP_OK, 1, -802, 84}, {SCP_OK, 1, -804, 83}, {SCP_OK, 1, -999, 2},
        {SCP_OK, 1, 510, 0},   {SCP_OK, 1, 511, 85},  {SCP_OK, 1, 512, 0},
        {SCP_OK, 1, 7, 2},     {SCP_OK, 1, -7, 2},    {SCP_OK, 1, 3, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(SERVICE_PLUGIN, c.code, c.ok, c.status), c.result)
            << "code " << c.code << " ok " << c.ok << " status " << c.status;
    }
    // One exchange for each row, failed ones included: a connection error is reported to the
    // caller, not retried within the call.
    EXPECT_EQ(fakes.executeCalls, static_cast<int>(std::size(cases)));
    // Status 510 occurs in two rows but causes one rescan, because with ok 0 the answer is a
    // remote error and its status starts nothing.
    EXPECT_EQ(fakes.hwRescans, 1);
    EXPECT_EQ(fakes.swRescans, 1);
    EXPECT_EQ(fakes.pluginCalls, 0);
}

TEST_F(CommControlTest, UnknownAgentResetsTheStateAndPlugsInAgain) {
    configure(0);
    ASSERT_EQ(start(), 0);
    // Status -1 is the server's "unknown agent". The result tells the caller that the plug-in has
    // to be repeated.
    EXPECT_EQ(call(SERVICE_DOWNLOAD_PARAMETERS, SCP_OK, 1, -1), SERVICE_PLUG_IN_AGAIN);
    EXPECT_EQ(fakes.pluginCalls, 1);
    EXPECT_EQ(fakes.stateAtPlugin, 0);
}

// Before the agent handed its calls down, the answers still map as always;
// the rescans and the unknown-agent plug-in are left undone, not run half.
TEST_F(CommControlTest, AnswersNeedingTheAgentWithoutItsCalls) {
    // Undoes what SetUp handed down, which gives the situation before the agent has registered its
    // functions.
    setAgentCalls(nullptr);
    configure(0);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(call(SERVICE_DOWNLOAD_PARAMETERS, SCP_OK, 1, -1), SERVICE_PLUG_IN_AGAIN);
    // Starts at -1 so that the 0 expected below has to come from the cache. The reset of the state
    // does not depend on the agent's calls.
    std::int64_t state = -1;
    EXPECT_EQ(getAgentCacheIntValue(AGENT_STATE, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(call(SERVICE_PLUGIN, SCP_OK, 1, 510), SERVICE_OK);
    EXPECT_EQ(call(SERVICE_PLUGIN, SCP_OK, 1, 512), SERVICE_OK);
    // The counters cannot be negative, so a sum of 0 means that none of the three functions ran.
    EXPECT_EQ(fakes.pluginCalls + fakes.hwRescans + fakes.swRescans, 0);
}

// The server's time in milliseconds sets the clock; only the first setting
// of an unsynchronised clock reports 8. An answer "ok" marks the clock
// synchronised.
TEST_F(CommControlTest, ServerTimeSetsTheClockOnceAndThenFails) {
    configure(0);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(isValidTime(), 0);
    // 1,700,000,002,500 ms is 1,700,000,002.5 s, so the clock should read at least 1,700,000,002
    // afterwards. The upper limit of 5 seconds more allows for the time the test itself takes.
    EXPECT_EQ(call(SERVICE_PLUGIN, SCP_OK, 1, 6, 1'700'000'002'500), SERVICE_CLOCK_SET);
    int valid = 0;
    const std::int64_t now = wex::getDovAbsTimeWithOffset(0, &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_GE(now, 1'700'000'002);
    EXPECT_LE(now, 1'700'000'002 + 5);
    std::int64_t offset = 0;
    // The offset in force in memory and the one stored in the cache must agree.
    ASSERT_EQ(getAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, &offset), 0);
    EXPECT_EQ(offset, wex::getAgentServerTimeOffset());
    // The clock is already valid, so the same status now yields SERVICE_FAILED. The time is taken
    // over nevertheless, as the next check shows with 1,800,000,000 seconds.
    EXPECT_EQ(call(SERVICE_PLUGIN, SCP_OK, 1, 6, 1'800'000'000'000), SERVICE_FAILED);
    EXPECT_GE(wex::getDovAbsTimeWithOffset(0, &valid), 1'800'000'000);

    (void)setValidTimeStatus(0);
    // The status was just set back to 0, so the valid clock seen afterwards is due to this plain
    // "ok" answer, which carries no time.
    EXPECT_EQ(call(SERVICE_PING, SCP_OK, 1, 0), SERVICE_OK);
    EXPECT_EQ(isValidTime(), 1);
}

TEST_F(CommControlTest, PingNotNeededSendsNothing) {
    configure(0);
    ASSERT_EQ(start(), 0);
    // Calls ctrlCommService directly because call() sets this flag to 1.
    int pingNeeded = 0;
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_PING, &pingNeeded, nullptr, 30),
              SERVICE_PING_NOT_NEEDED);
    EXPECT_EQ(fakes.executeCalls, 0);
}

TEST_F(CommControlTest, UploadListGoesToTheMultipartBody) {
    configure(0);
    ASSERT_EQ(start(), 0);
    List* uploads = createList(sizeof(UploadFileEntry));
    ASSERT_NE(uploads, nullptr);
    fakes.control.ok = 1;
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_UPLOAD_DATA, uploads, nullptr, 30), SERVICE_OK);
    // Compares addresses: the list is passed on as it is, so it has to stay alive for the whole
    // call. It still belongs to the test, which deletes it at the end.
    EXPECT_EQ(fakes.executeUploads, uploads);
    EXPECT_EQ(fakes.executeService, SERVICE_UPLOAD_DATA);
    // A service other than the upload must not present its input as a list of files, so the
    // pointer recorded by the call before has to be replaced by null.
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_PLUGIN, nullptr, nullptr, 30), SERVICE_OK);
    EXPECT_EQ(fakes.executeUploads, nullptr);
    deleteList(uploads);
}

// A rescan asked for during a plug-in or an upload runs once the caller's
// task permission is released (it would wait on the caller otherwise); a
// caller without a conflicting permission gets it at once.
TEST_F(CommControlTest, RescanWaitsForTheCallersOwnTaskOnly) {
    configure(0);
    ASSERT_EQ(start(), 0);
    struct Case {
        const char* what;
        int held;  // task the caller holds, -1 none
        int status;
        bool deferred;
    };
    // A hardware rescan conflicts with both the plug-in and the upload, a software rescan with the
    // upload alone. That is why the last row runs at once although a task is held.
    const Case cases[] = {
        {"hardware rescan, no task held", -1, 510, false},
        {"hardware rescan during a plug-in", TASK_PLUGIN, 510, true},
        {"hardware rescan during an upload", TASK_UPLOAD, 510, true},
        {"software rescan during an upload", TASK_UPLOAD, 512, true},
        {"software rescan during a plug-in", TASK_PLUGIN, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes.hwRescans = fakes.swRescans = 0;
        fakes.heldAtRescan = -1;
        // An arbitrary non-zero rescan result, to show that the outcome of a rescan does not
        // change the SERVICE_OK returned for the exchange.
        fakes.hwResult = 63;
        if (c.held >= 0) {
            ASSERT_EQ(acquire_task_permissions(c.held, 0), TASK_GRANTED);
        }
        EXPECT_EQ(call(c.held == TASK_PLUGIN ? SERVICE_PLUGIN : SERVICE_UPLOAD_DATA, SCP_OK, 1,
                       c.status),
                  SERVICE_OK);
        // A reference, so the checks before and after the release read the live counter.
        int& runs = c.status == 510 ? fakes.hwRescans : fakes.swRescans;
        EXPECT_EQ(runs, c.deferred ? 0 : 1);
        if (c.held >= 0) {
            // Releasing the permission is what starts a deferred rescan. The count of 1 checked
            // next holds for both kinds of row, so an immediate rescan is not run again here.
            ASSERT_EQ(release_task_permissions(c.held), 0);
        }
        EXPECT_EQ(runs, 1);
        // A deferred rescan must see 0 holders, which proves that it runs after the permission is
        // given up. The software rescan during a plug-in sees 1, the plug-in still held, and the
        // row without a task sees 0.
        EXPECT_EQ(fakes.heldAtRescan, c.deferred ? 0 : c.held >= 0 ? 1 : 0);
    }
}

// A settings change gives the default URL the port of the new level and
// replaces the identifier when one is given.
TEST_F(CommControlTest, SettingsChangeFollowsTheLevel) {
    configure(0);
    ASSERT_EQ(start(), 0);
    CommSettings settings{};
    // The ports in these settings stay 0. The ports expected below are those from the start, so a
    // change carries the level and, if given, the identifier.
    settings.securityLevel = 2;
    std::strcpy(settings.agentId, "77");
    ASSERT_EQ(changeCommSettings(&settings), 0);
    EXPECT_EQ(fakes.changedUrl.protocol, HTTPS_PROTOCOL);
    EXPECT_EQ(fakes.changedUrl.port, kClientAuthPort);
    EXPECT_EQ(fakes.changedAgentId, 77);
    EXPECT_EQ(currentSecurityLevel(), 2);

    settings = CommSettings{};
    settings.securityLevel = 2;
    // Counts afresh, because the change to level 2 above has already called the service once.
    fakes.changeCalls = 0;
    ASSERT_EQ(changeCommSettings(&settings), 0);
    EXPECT_EQ(fakes.changeCalls, 0) << "same level, no identifier: nothing to change";

    settings.securityLevel = 0;
    ASSERT_EQ(changeCommSettings(&settings), 0);
    EXPECT_EQ(fakes.changedUrl.protocol, HTTP_PROTOCOL);
    EXPECT_EQ(fakes.changedUrl.port, kPlainPort);
    // No identifier was given, so a null pointer reaches the services and the agent keeps the one
    // it has.
    EXPECT_EQ(fakes.changedAgentId, -1);

    settings.securityLevel = 5;
    EXPECT_EQ(changeCommSettings(&settings), 2);
    // The level takes effect after the services have accepted the change. With this failure
    // scripted, the request for level 1 returns 2 and the level in force stays 0.
    fakes.changeResult = 8;
    settings.securityLevel = 1;
    EXPECT_EQ(changeCommSettings(&settings), 2) << "a failed change is not reported done";
    EXPECT_EQ(currentSecurityLevel(), 0);
}

// A given server record is called on the port of the level in force, TLS
// staying TLS whatever the toolkit status.
TEST_F(CommControlTest, GivenRecordUsesTheLevelsPort) {
    configure(1);
    ASSERT_EQ(start(), 0);
    ServerRecord record{};
    std::strcpy(record.host, "other.example");
    std::strcpy(record.path, "servlet");
    // Ports 1, 2 and 3 show which field was taken: at level 1 it must be securePort, so 2.
    record.port = 1;
    record.securePort = 2;
    record.clientAuthPort = 3;
    fakes.control.ok = 1;
    EXPECT_EQ(ctrlCommService(&record, SERVICE_PLUGIN, nullptr, nullptr, 30), SERVICE_OK);
    EXPECT_EQ(fakes.executeUrl.protocol, HTTPS_PROTOCOL);
    EXPECT_EQ(fakes.executeUrl.host, "other.example");
    EXPECT_EQ(fakes.executeUrl.port, 2);
    // The record's path was given as "servlet"; the slash is added when the URL is built.
    EXPECT_EQ(fakes.executeUrl.path, "/servlet");
    // Without a record a null URL is passed on, which seen() turns into protocol -1.
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_PLUGIN, nullptr, nullptr, 30), SERVICE_OK);
    EXPECT_EQ(fakes.executeUrl.protocol, -1) << "the default URL of service execution";
}

// Signed downloads: the file and its signature, both removed on any
// failure; certificates ("S" paths) come without signature.
TEST_F(CommControlTest, SignedDownloadKeepsOnlyVerifiedFiles) {
    configure(0);
    ASSERT_EQ(start(), 0);
    const fs::path dir = root_ / "download";
    fs::create_directories(dir);
    const std::string good(kDovSignatureSize, 's');
    struct Case {
        const char* what;
        const char* serverPath;
        std::map<std::string, std::string> files;
        bool valid;
        int result;
        bool kept;
    };
    // The 63 and 65 byte signatures fail although the fake would verify them, so their length
    // decides. The certificate row succeeds with verification set to fail, so no signature is
    // consulted. Its path "Scert.arm" is requested as "/cert.arm", without the leading S.
    const Case cases[] = {
        {"verified", "agent.tar", {{"/agent.tar", "data"}, {"/agent.tar.sign2", good}}, true, 0,
         true},
        {"bad signature", "agent.tar", {{"/agent.tar", "data"}, {"/agent.tar.sign2", good}},
         false, 2, false},
        {"short signature", "agent.tar",
         {{"/agent.tar", "data"}, {"/agent.tar.sign2", std::string(63, 's')}}, true, 2, false},
        {"long signature", "agent.tar",
         {{"/agent.tar", "data"}, {"/agent.tar.sign2", std::string(65, 's')}}, true, 2, false},
        {"no signature", "agent.tar", {{"/agent.tar", "data"}}, true, 2, false},
        {"no file", "agent.tar", {}, true, 2, false},
        {"certificate", "Scert.arm", {{"/cert.arm", "cert"}}, false, 0, true},
        {"certificate missing", "Scert.arm", {}, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty directory for each row, so whatever is listed afterwards was left by this
        // download.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fakes.files = c.files;
        fakes.signatureValid = c.valid;
        ServerRecord record{};
        std::strcpy(record.host, "server.example");
        std::strcpy(record.path, c.serverPath);
        // Holds the target directory on entry, and the download appends the file name to it. The
        // trailing slash marks it as a directory.
        char local[1024] = "";
        std::strcpy(local, (dir.string() + "/").c_str());
        EXPECT_EQ(dovGetSignedFile(&record, local, sizeof local, FILE_FROM_SERVER), c.result);
        // Lists the whole directory rather than testing for one file, so a signature left behind
        // fails the test too, after a successful download as well.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir))
            left.push_back(entry.path().filename().string());
        const std::string name = c.serverPath[0] == 'S' ? "cert.arm" : "agent.tar";
        EXPECT_EQ(left, c.kept ? std::vector<std::string>{name} : std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("a path without room for the signature name");
        // Its URL fits, the name with ".sign2" does not: nothing is fetched,
        // never a signature under a cut name.
        ServerRecord record{};
        std::strcpy(record.host, "server.example");
        // With a path field of N bytes the name has N - 5 characters and fits with its terminator.
        // Adding ".sign2" makes N + 1 characters, which does not fit.
        const std::string name(sizeof record.path - 5, 'a');
        std::strcpy(record.path, name.c_str());
        // Cut to N - 1 characters, the signature name would end in ".sig". Offering a good
        // signature under that name means a truncated request would succeed and be noticed.
        fakes.files = {{"/" + name, "data"}, {"/" + name + ".sig", good}};
        fakes.signatureValid = true;
        // Drops the requests of the rows above, so the empty list expected below speaks for this
        // call alone.
        fakes.retrieved.clear();
        char local[1024] = "";
        std::strcpy(local, (dir.string() + "/").c_str());
        EXPECT_EQ(dovGetSignedFile(&record, local, sizeof local, FILE_FROM_SERVER), 2);
        EXPECT_EQ(fakes.retrieved, std::vector<std::string>{});
    }
    ServerRecord record{};
    char local[1024] = "x";
    // 3 is not an accepted source for the file, so the call is refused with 2.
    EXPECT_EQ(dovGetSignedFile(&record, local, sizeof local, 3), 2);
}

TEST_F(CommControlTest, PlainDownloadUsesTheLevelWithoutFallback) {
    configure(1);
    ASSERT_EQ(start(), 0);
    fakes.files = {{"/file.bin", "x"}};
    ServerRecord record{};
    std::strcpy(record.host, "server.example");
    std::strcpy(record.path, "file.bin");
    char local[1024] = "";
    std::strcpy(local, (root_.string() + "/").c_str());
    EXPECT_EQ(dovGetFile(&record, local, sizeof local, 1), 0);
    // local now holds the full file name, because the download completed it in place, so it can be
    // opened directly.
    EXPECT_EQ(agenttest::readFile(local), "x");
    std::strcpy(record.path, "missing.bin");
    EXPECT_EQ(dovGetFile(&record, local, sizeof local, 1), 2);
}

}  // namespace
