// The scripted server calls and module calls behind the wrapped symbols, and
// the parameter tests' fixture.
#include "params_fakes.h"

#include <cstring>
#include <fstream>

#include "agent/state/cache.h"
#include "agent/services/comm_service.h"
#include "agent/commands/params.h"
#include "agent/state/prop_agent.h"
#include "agent/schedule/scheduler.h"
#include "agent/state/taskmgr.h"
#include "agent/schedule/time_source.h"
#include "command_queue_internal.h"
#include "common/base_dir.h"
#include "agent/services/service_exec.h"

namespace paramfakes {

namespace {

// One global State holds both the scripted answers and the record of calls, and the __wrap_
// functions at the end of the file read and fill it. Service calls either replay a parameter list
// or go to downloadFile(), which writes a real file for the code under test to pick up; the other
// wrappers just record their argument or count. The fixture resets this state, installs its clock
// and builds a fresh cache and command queue before each test. There is no lock, so the fakes
// belong to tests that run on one thread.
State fakeState;

std::int64_t readClock() { return fakeState.clock; }
void pauseClock(int seconds) { fakeState.clock += seconds; }
const wex::agent::AgentTimeSource kClock = {readClock, pauseClock};

// A null list and a missing key both give an empty string, so a std::string is never built from a
// null pointer.
std::string valueOf(PropList* list, const char* key) {
    const char* value = list != nullptr ? getPropValueNoTrace(list, key) : nullptr;
    return value != nullptr ? value : "";
}

// The queue state of a process that has not started its commands thread.
void forgetCommandQueue() {
    auto& q = wex::agent::detail::commandQueue;
    // The queue is a process-wide object, so its flag, block, backups and startup value are all
    // put back by hand; otherwise the next test would inherit them.
    q.created.store(false);
    q.block = wex::agent::CommandQueueBlock{};
    q.backups.reset();
    q.startup = 0;
}

// Answers are used in order and the last one repeats: with two scripted answers, the third request
// gets index min(3, 2) - 1 = 1.
int downloadFile(PropList* request, PropList** answer) {
    FileRequest sent{valueOf(request, "FileVersion"), valueOf(request, "FileHash"),
                     valueOf(request, "osName"), valueOf(request, "fileType"),
                     valueOf(request, "fileDestinationPath")};
    // Recorded before any early return, so requests that fail are counted as well.
    fakeState.fileRequests.push_back(sent);
    // Without this check the index below would wrap around on an empty list.
    if (fakeState.fileAnswers.empty()) return wex::agent::SERVICE_FAILED;
    const std::size_t at = std::min(fakeState.fileRequests.size(), fakeState.fileAnswers.size()) - 1;
    const FileAnswer& reply = fakeState.fileAnswers[at];
    if (reply.result != wex::agent::SERVICE_OK) return reply.result;
    // As the communication layer does: the file under the type's prefix and
    // the answered version, its path in the answer.
    char prefix[::kScpNameBufferSize] = {};
    // The request must carry a numeric fileType, as std::stoi throws on anything else.
    if (::getDownloadedFileName(std::stoi(sent.fileType), prefix) != 0)
        return wex::agent::SERVICE_FAILED;
    const std::string path = sent.destination + "/" + prefix + reply.version + "." + reply.extension;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path goes into the answer.
    std::ofstream(path) << "downloaded " << reply.version;
    if (addPropToList(answer, "fileDestinationPath", path.c_str()) != 0 ||
        addPropToList(answer, "FileVersion", reply.version.c_str()) != 0 ||
        addPropToList(answer, "FileHash", reply.hash.c_str()) != 0)
        return wex::agent::SERVICE_FAILED;
    return wex::agent::SERVICE_OK;
}

}  // namespace

State& state() { return fakeState; }

// Drops all scripts and records, after which a file download fails until fileAnswers is filled.
void reset(std::int64_t now) {
    fakeState = State{};
    fakeState.clock = now;
}

// The caller owns the list and has to release it with deletePropList().
PropList* makeList(const std::map<std::string, std::string>& values) {
    PropList* list = createList(sizeof(PropEntry));
    for (const auto& [key, value] : values) EXPECT_EQ(addPropToList(&list, key.c_str(), value.c_str()), 0);
    return list;
}

// A complete set of parameters with scans and updates switched off. It is returned by value, so a
// test can erase or change keys freely.
std::map<std::string, std::string> quietParameters() {
    return {
        {"catalogMajorVersion", "0"},      {"catalogMinorVersion", "0"},
        {"useSignaturesVersion", "0"},     {"hwScanConfigVersion", "0"},
        {"fullHwScanConfigVersion", "0"},  {"swScanConfigVersion", "0"},
        {"remoteSwScanConfigVersion", "0"}, {"swInvStartDate", "0"},
        {"swInvRateType", "0"},            {"swInvRateValue", "1"},
        {"hwScanEnabled", "no"},           {"serviceTimeout", "180"},
        {"sysConfUpdatePeriod", "1800"},   {"uploadDataPeriod", "50400"},
        {"pingPeriod", "360"},             {"paramPeriod", "600"},
        {"remoteScanEnabled", "0"},        {"updateEnabled", "no"},
        {"updatePeriod", "21600"},         {"updateStart", "0"},
        {"updateIntervalInHours", "1"},    {"useScanEnabled", "0"},
        {"serverGUID", "guid-1"},          {"dependencyScanEnabled", "no"},
    };
}

// Order matters: the clock is set before it is installed, scannerDir is saved before it is
// overwritten, and the old queue is forgotten before the commands are initialised on the new
// cache.
void ParamsTest::SetUp() {
    CacheDirTest::SetUp();
    reset(kT0);
    wex::agent::setAgentTimeSource(&kClock);
    wex::agent::detail::resetFullHwScanScheduled();
    std::memcpy(savedScannerDir_, scannerDir, sizeof savedScannerDir_);
    scanner_ = root_ / "scanner";
    local_ = root_ / "drop";
    std::filesystem::create_directories(scanner_);
    std::filesystem::create_directories(local_);
    const std::string text = scanner_.string();
    // The strict comparison leaves room for the terminating zero that the memset below provides.
    ASSERT_LT(text.size(), sizeof savedScannerDir_);
    std::memset(scannerDir, 0, sizeof savedScannerDir_);
    std::memcpy(scannerDir, text.data(), text.size());
    forgetCommandQueue();
    ASSERT_EQ(wex::agent::init_taskmgr(), 0);
    ASSERT_EQ(wex::agent::createCache(), 0);
    ASSERT_EQ(wex::agent::dovAgentInitCommands(), 0);
}

// Undoes SetUp: the commands are cleaned before the queue is wiped, and the global clock and
// scannerDir are put back before the base class tears down.
void ParamsTest::TearDown() {
    (void)wex::agent::dovAgentCleanCommands();
    forgetCommandQueue();
    wex::agent::setAgentTimeSource(nullptr);
    wex::agent::detail::resetFullHwScanScheduled();
    std::memcpy(scannerDir, savedScannerDir_, sizeof savedScannerDir_);
    CacheDirTest::TearDown();
}

std::int64_t ParamsTest::value(int id) {
    std::int64_t v = 0;
    EXPECT_EQ(wex::agent::getAgentCacheIntValue(id, &v), 0);
    return v;
}

// A failed ASSERT here leaves only this helper; the calling test goes on.
void ParamsTest::setValue(int id, std::int64_t v) {
    ASSERT_EQ(wex::agent::setAgentCacheIntValue(id, v), 0);
}

// Gives direct access to the live slot, so writes through the reference change the queue. The id
// is not checked.
wex::agent::CommandSlot& ParamsTest::slot(int id) {
    return wex::agent::detail::commandQueue.block.slots[static_cast<std::size_t>(id)];
}

}  // namespace paramfakes

using paramfakes::fakeState;

extern "C" int __wrap__ZN3wex5agent15ctrlCommServiceEPNS0_12ServerRecordEiPvS3_s(
    wex::agent::ServerRecord*, int serviceId, void* payload, void* answer, std::int16_t timeout) {
    // Stored for every service, so it holds the timeout of the latest call of any kind.
    fakeState.lastTimeout = timeout;
    auto** list = static_cast<PropList**>(answer);
    if (serviceId == wex::agent::SERVICE_DOWNLOAD_FILE)
        return paramfakes::downloadFile(static_cast<PropList*>(payload), list);
    if (serviceId == wex::agent::SERVICE_DOWNLOAD_PARAMETERS) {
        ++fakeState.parametersCalls;
        // The parameters are added before the scripted result is returned, so a failing result can
        // still come with a filled list.
        for (const auto& [key, value] : fakeState.parameters)
            if (addPropToList(list, key.c_str(), value.c_str()) != 0) return wex::agent::SERVICE_FAILED;
        return fakeState.parametersResult;
    }
    return wex::agent::SERVICE_FAILED;
}

// Nothing is scheduled; the delay is kept for the test to inspect and success is reported.
extern "C" int __wrap__ZN3wex5agent14schedulePluginEi(int seconds) {
    fakeState.pluginDelays.push_back(seconds);
    return 0;
}
extern "C" void __wrap__ZN3wex5agent18scheduleResetCacheEi(int seconds) {
    fakeState.resetCacheDelays.push_back(seconds);
}
extern "C" void __wrap__ZN3wex5agent31executeInvalidCatalogProcessingEl(std::int64_t reason) {
    fakeState.invalidCatalogReasons.push_back(reason);
}
// The result comes from the state, so a test can make this setup step fail.
extern "C" int __wrap__ZN3wex5agent15useSetupExecuteEv() {
    ++fakeState.useSetupCalls;
    return fakeState.useSetupResult;
}
extern "C" int __wrap__ZN3wex5agent22dependencySetupExecuteEv() {
    ++fakeState.dependencySetupCalls;
    return fakeState.dependencySetupResult;
}
