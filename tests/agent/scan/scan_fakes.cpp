// The scan chains' scripted neighbours, behind the wrapped symbols.
#include "scan_fakes.h"

#include <mutex>

#include "agent/schedule/command_queue.h"

using wex::agent::CommandRequest;

extern "C" {
// The linker's wrap option binds a __real_ name to the agent's own definition and sends calls of
// the plain name to the __wrap_ function below. The names carry mangled parameter types, so a
// changed signature in the agent needs both names changed here.
int __real__ZN3wex5agent22dovAgentGetNodeCommandEPNS0_14CommandRequestEPv(CommandRequest*, void*);
int __real__ZN3wex5agent25dovAgentUploadDataCommandEPNS0_14CommandRequestEPv(CommandRequest*,
                                                                            void*);
int __real__ZN3wex5agent10uploadDataEiPKci(int, const char*, int);
int __real__ZN3wex5agent17execResetNyxcacheEv();
}

namespace scanfakes {

namespace {

// One mutex guards the scripts and the counts together, as a scan chain may call from its own
// thread while the test reads.
struct State {
    std::mutex mutex;
    std::function<int()> plugin;
    std::function<int()> uploadCommand;
    std::function<int()> uploadData;
    std::function<int()> cacheReset;
    Calls calls;
};

// Built on first use, which the language makes thread-safe, so a wrapped call finds it ready
// whenever it comes.
State& state() {
    static State s;
    return s;
}

// The script's answer, or the real function's when there is none.
template <typename Real>
int answer(std::function<int()> State::*script, int Calls::*count, Real real) {
    // The script is copied under the lock but called after its release. It may therefore block, or
    // call reset() or calls(), without deadlocking, and replacing it does not destroy the copy
    // being run.
    std::function<int()> scripted;
    {
        const std::lock_guard<std::mutex> hold(state().mutex);
        // Counted before the result is known, so a call still running and one passed on to the
        // real function count too.
        ++(state().calls.*count);
        scripted = state().*script;
    }
    return scripted ? scripted() : real();
}

void set(std::function<int()> State::*script, std::function<int()> result) {
    const std::lock_guard<std::mutex> hold(state().mutex);
    state().*script = std::move(result);
}

}  // namespace

void scriptPlugin(std::function<int()> result) {
    set(&State::plugin, std::move(result));
}
void scriptUploadCommand(std::function<int()> result) {
    set(&State::uploadCommand, std::move(result));
}
void scriptUploadData(std::function<int()> result) {
    set(&State::uploadData, std::move(result));
}
void scriptCacheReset(std::function<int()> result) {
    set(&State::cacheReset, std::move(result));
}

// A call that has already copied its script still finishes with it. The two recorded arguments go
// back to -1.
void reset() {
    const std::lock_guard<std::mutex> hold(state().mutex);
    state().plugin = nullptr;
    state().uploadCommand = nullptr;
    state().uploadData = nullptr;
    state().cacheReset = nullptr;
    state().calls = Calls{};
}

Calls calls() {
    const std::lock_guard<std::mutex> hold(state().mutex);
    return state().calls;
}

}  // namespace scanfakes

extern "C" {

int __wrap__ZN3wex5agent22dovAgentGetNodeCommandEPNS0_14CommandRequestEPv(CommandRequest* r,
                                                                          void* a) {
    return scanfakes::answer(&scanfakes::State::plugin, &scanfakes::Calls::plugin, [&] {
        return __real__ZN3wex5agent22dovAgentGetNodeCommandEPNS0_14CommandRequestEPv(r, a);
    });
}

int __wrap__ZN3wex5agent25dovAgentUploadDataCommandEPNS0_14CommandRequestEPv(CommandRequest* r,
                                                                            void* a) {
    return scanfakes::answer(&scanfakes::State::uploadCommand, &scanfakes::Calls::uploadCommand, [&] {
        return __real__ZN3wex5agent25dovAgentUploadDataCommandEPNS0_14CommandRequestEPv(r, a);
    });
}

int __wrap__ZN3wex5agent10uploadDataEiPKci(int type, const char* directory, int rename) {
    {
        // This lock ends with its block because answer() takes the same mutex, which is not
        // recursive.
        const std::lock_guard<std::mutex> hold(scanfakes::state().mutex);
        scanfakes::state().calls.uploadDataType = type;
        scanfakes::state().calls.uploadDataRename = rename;
    }
    return scanfakes::answer(&scanfakes::State::uploadData, &scanfakes::Calls::uploadData, [&] {
        return __real__ZN3wex5agent10uploadDataEiPKci(type, directory, rename);
    });
}

int __wrap__ZN3wex5agent17execResetNyxcacheEv() {
    return scanfakes::answer(&scanfakes::State::cacheReset, &scanfakes::Calls::cacheReset,
                             [] { return __real__ZN3wex5agent17execResetNyxcacheEv(); });
}

}
