// -test -textfile: each line of the script is a command line; its result
// goes to the log as SUCCESS or ERROR with the line (passwords masked).
#include "keytool/qortesttextcmd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorscriptline.h"

namespace wex::keytool {
namespace {

// Marks a script as running for as long as it runs.
class Running {
 public:
    Running(std::vector<std::pair<dev_t, ino_t>>& running, std::pair<dev_t, ino_t> file)
        : running_(running) {
        running_.push_back(file);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { running_.pop_back(); }

 private:
    std::vector<std::pair<dev_t, ino_t>>& running_;
};

// One line up to its line feed (dropped). False when nothing was left.
// Only the first kMaxLine + 1 characters are kept, so an overlong line is
// seen as such without being held whole.
bool readLine(std::istream& in, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') return true;
        if (line.size() <= QorScriptLine::kMaxLine) line += static_cast<char>(c);
    }
}

// The tokenizer of one line; a line the splitter refuses is a tokenizing
// failure.
std::unique_ptr<QorCapiTokenizer> tokenizeLine(const std::string& line) {
    if (line.size() > QorScriptLine::kMaxLine)
        QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, "line longer than 511 characters");
    std::vector<QorScriptLine::Word> words;
    switch (QorScriptLine::split(line, words)) {
        case QorScriptLine::Status::TooManyWords:
            QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, "more than 31 words");
        case QorScriptLine::Status::UnclosedQuote:
            QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, "quote not closed");
        case QorScriptLine::Status::Ok:
            break;
    }
    std::vector<const char*> argv{"qorcapicmd"};
    for (const QorScriptLine::Word& w : words) argv.push_back(w.text.c_str());
    return std::make_unique<QorCapiTokenizer>(static_cast<int>(argv.size()), argv.data());
}

void logLine(std::ostream& log, const std::string& head, const std::string& line,
             uint32_t number) {
    log << head << " COMMAND: " << QorScriptLine::masked(line) << " LINE NUMBER: " << number
        << "\n";
}

}  // namespace

void QorTestTextCmd::execute(QorCapiTokenizer& tokenizer) {
    const char* scriptName = tokenizer.getParam(QORCAPICMD_TAG_FILE, nullptr);
    if (scriptName == nullptr) QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, 0, QORCAPICMD_TAG_FILE);
    std::ifstream script(scriptName, std::ios::binary);
    struct stat scriptStat {};
    if (!script || ::stat(scriptName, &scriptStat) != 0)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, scriptName);
    // A script that runs itself (or its caller) must end.
    if (running_.size() >= kMaxDepth) QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, scriptName);
    const Running running(running_, {scriptStat.st_dev, scriptStat.st_ino});

    const char* logName = tokenizer.getParam(QORCAPICMD_TAG_LOG_FILE, nullptr);
    if (logName == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, 0, QORCAPICMD_TAG_LOG_FILE);
    // Opening the log empties it: it must not be a script that is being read.
    if (struct stat logStat {}; ::stat(logName, &logStat) == 0 &&
                                std::find(running_.begin(), running_.end(),
                                          std::pair{logStat.st_dev, logStat.st_ino}) !=
                                    running_.end())
        QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, logName);
    std::ofstream log(logName, std::ios::binary | std::ios::trunc);
    if (!log) QORCAPICMD_THROW(QORCAPICMD_ERROR_FILE_OPEN, 0, logName);

    int32_t result = QORCAPICMD_OK;
    uint32_t number = 0;
    std::string line;
    while (readLine(script, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        bool continueOnError = false;
        try {
            const std::unique_ptr<QorCapiTokenizer> words = tokenizeLine(line);
            continueOnError = words->isPresent(QORCAPICMD_TAG_CONTINUE_ON_ERROR);
            const std::unique_ptr<QorCmd> command = QorCmd::create(words->getCmd(), words->getAction());
            runCommand(*command, *words);
        } catch (const QORCAPICMDException& e) {
            logLine(log, "ERROR: " + std::to_string(static_cast<uint32_t>(e.getError())), line,
                    number);
            if (!continueOnError) throw;
            result = QORCAPICMD_ERROR_IDENTIFIED;
            continue;
        }
        logLine(log, "SUCCESS:", line, number);
    }
    log.close();
    if (result != QORCAPICMD_OK) QORCAPICMD_THROW(result, 0, "");
}

}  // namespace wex::keytool
