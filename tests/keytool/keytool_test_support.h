// Fixtures of the key-tool tests: the tool run in this process with its
// output captured, scratch directories below the system root, and the
// process-wide switches put back after each test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "keytool/qorcapicmd_main.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcmd.h"
#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"
#include "test_files.h"
#include "wex/unique_fd.h"

namespace keytool_test {

using qorvex_test::ScratchDir;
using qorvex_test::StdinFrom;

// std::cout and std::cerr into strings while it lives.
class CapturedStreams {
 public:
    CapturedStreams()
        : out_(std::cout.rdbuf(outText_.rdbuf())), err_(std::cerr.rdbuf(errText_.rdbuf())) {}
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;
    ~CapturedStreams() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    std::string out() const { return outText_.str(); }
    std::string err() const { return errText_.str(); }

 private:
    std::ostringstream outText_, errText_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// Descriptor 1 into a file while it lives (what C stdio writes, prompts).
class CapturedStdout {
 public:
    explicit CapturedStdout(std::string path)
        : path_(std::move(path)), saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const wex::UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ::dup2(file.get(), STDOUT_FILENO);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    ~CapturedStdout() { restore(); }
    std::string text() {
        restore();
        return wextest::readFile(path_);
    }

 private:
    void restore() {
        if (!saved_.valid()) return;
        std::fflush(stdout);
        ::dup2(saved_.get(), STDOUT_FILENO);
        saved_.close();
    }
    std::string path_;
    wex::UniqueFd saved_;
};

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// The tool's main flow on these words (the program name is added).
inline ToolRun runTool(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"qor7capicmd"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    CapturedStreams captured;
    const int code = wex::keytool::runQorCapiCmd(static_cast<int>(argv.size()), argv.data());
    return {code, captured.out(), captured.err()};
}

// What open_db made of a command line (program, object and action words
// included): the failure's code and details, or the outputs.
struct Opened {
    int code = 0;
    std::string details;
    uint32_t handle = 0;
    bool cms = false;
    std::string name;
    std::string password;
    std::string out;  // what std::cout got
};

inline Opened openDatabase(wex::keytool::QorCmd& command, const std::vector<std::string>& words,
                           bool target, bool convert) {
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    Opened result;
    CapturedStreams captured;
    try {
        wex::keytool::QorCapiTokenizer tokenizer(static_cast<int>(argv.size()), argv.data());
        QorBuffer password;
        (void)command.open_db(tokenizer, result.handle, &result.cms, &result.name, &password,
                              target, convert);
        result.password = password.c_str();
        EXPECT_TRUE(password.isSensitiveData());
    } catch (const wex::keytool::QORCAPICMDException& e) {
        result.code = e.getError();
        result.details = e.getMessage().str();
    }
    result.out = captured.out();
    return result;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using wextest::readFile;
using wextest::writeFile;

// A new empty database file under the password; the path back.
inline std::string makeDatabase(const std::string& path, const char* password) {
    uint32_t h = 0;
    EXPECT_EQ(QORKM_CreateNewKeyDb(path.c_str(), password, 0, &h), QORKM_OK) << path;
    EXPECT_EQ(QORKM_CloseKeyDb(h), QORKM_OK) << path;
    return path;
}

// Puts back the process-wide switches a command line may set.
class KeyToolTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { ASSERT_EQ(QORKM_Init(), QORKM_OK); }
    void TearDown() override {
        (void)QORKM_SetFIPSOn(0);
        QorCMSGlobal::setT61asLatin1(false);
    }
    ScratchDir dir_{"keytool"};
};

}  // namespace keytool_test
