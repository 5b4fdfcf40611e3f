// The key tool's main flow.
#include "keytool/qorcapicmd_main.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmd_help.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcapitokenizer.h"
#include "keytool/qorcmd.h"
#include "keytool/qorhelpcmd.h"

namespace wex::keytool {
namespace {

// Options no command read, one line each; passwords masked. True when any.
bool warnUnused(QorCapiTokenizer& tokenizer) {
    bool any = false;
    // Each call takes one key out of the unused set, so the loop ends when the set is empty. The
    // pointer stays good across getParam(), which changes the set but not the stored options the
    // key belongs to.
    while (const char* key = tokenizer.nextArg()) {
        if (!any) std::cerr << "\nWarning!\n";
        any = true;
        // If a password option is followed by "-Xy1", the tokenizer stores that word as a key of
        // its own. It would be printed here as an unused option, so the key itself is masked as
        // well as its value.
        const bool secretKey = tokenizer.isSecretKey(key);
        std::cerr << "unused argument: " << (secretKey ? QORCAPICMD_MASKED_SECRET : key);
        if (const char* value = tokenizer.getParam(key, nullptr); value != nullptr)
            std::cerr << " "
                      << (QorCapiCmdUtilities::isSensitiveData(key) || secretKey
                              ? QORCAPICMD_MASKED_SECRET
                              : value);
        std::cerr << "\n";
    }
    if (any) std::cerr << "\n";
    return any;
}

// The error report goes to standard output and the usage text to standard error. A help id of 0
// means that no usage belongs to the error.
void report(const QORCAPICMDException& e, const QorHelpMap& help) {
    e.dump(std::cout);
    if (e.getHelp() != 0) std::cerr << lookupHelpText(help, e.getHelp()) << "\n";
}

}  // namespace

// Sets up the toolkit and the help, parses the words, runs one command and turns whatever is
// thrown into a report and an exit code. The help map and the tokenizer are declared outside the
// try block because the handlers and the cleanup after them still use them.
int runQorCapiCmd(int count, const char* const* words) {
    int result = QORCAPICMD_OK;
    QorHelpMap help;
    std::unique_ptr<QorCapiTokenizer> tokenizer;
    try {
        if (const int rc = QORKM_Init(); rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
        bool traceStarted = false;
        if (const char* file = std::getenv("QORCAPICMD_TRACE_FILE"); file != nullptr) {
            (void)QORKM_StartTrace("qorcapicmd_dump", file, 0, 0);
            traceStarted = true;
        }
        initCapiHelpMessages(help);
        // The help command gets a pointer to the local map, so this has to happen before a command
        // runs and be undone before the map goes away.
        QorHelpCmd::setCapiHelpMsgs(&help);
        tokenizer = std::make_unique<QorCapiTokenizer>(count, words);
        // Asked before the command is created, so the mode is on for all its work. The query also
        // marks the option as read, which keeps warnUnused() from listing it.
        if (tokenizer->isPresent(QORCAPICMD_TAG_FIPS)) {
            if (const int rc = QORKM_SetFIPSOn(1); rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, "");
        }
        if (tokenizer->isPresent(QORCAPICMD_TAG_T61_LATIN)) QorCMSGlobal::setT61asLatin1(true);
        {
            // Released on every way out; only a normal end runs finish().
            const std::unique_ptr<QorCmd> command =
                QorCmd::create(tokenizer->getCmd(), tokenizer->getAction());
            runCommand(*command, *tokenizer);
        }
        // The command has already finished here. A leftover option changes the exit code but does
        // not undo what was done.
        if (warnUnused(*tokenizer)) result = QORCAPICMD_TOKENIZING_FAILURE;
        if (traceStarted) QORKM_StopTrace();
    } catch (const QORCAPICMDException& e) {
        report(e, help);
        result = e.getError();
    } catch (const QorException& e) {
        // A toolkit class failed below a command: reported like the tool's own.
        const QORCAPICMDException own(e.getFile(), e.getLine(), e.getError(), 0, e.getMessage());
        report(own, help);
        result = e.getError();
    } catch (const std::bad_alloc&) {
        const QORCAPICMDException own(__FILE__, __LINE__, QORKM_ERR_MEMORY_ALLOCATE, 0, "");
        report(own, help);
        result = QORKM_ERR_MEMORY_ALLOCATE;
    } catch (const std::exception& e) {
        const QORCAPICMDException own(__FILE__, __LINE__, 1, 0, e.what());
        report(own, help);
        result = 1;
    }
    // The stored option values, passwords among them, are released before the function returns.
    tokenizer.reset();
    QorHelpCmd::setCapiHelpMsgs(nullptr);
    return result;
}

}  // namespace wex::keytool
