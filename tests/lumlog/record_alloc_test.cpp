// The heap traffic of a logged record: once a thread has logged a few records
// through a file handler, further records of the same shapes take no block
// from the heap. The binary counts every malloc, calloc and realloc of the
// process by standing in for them in front of the C library's allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "catalogue_compiler.h"
#include "lumlog/lum_handler.h"
#include "output_fixture.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
}

namespace {
std::atomic<long> gBlocksTaken{0};
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    gBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    gBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
    gBlocksTaken.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(memory, size);
}
void free(void* memory) {
    __libc_free(memory);
}
}

namespace {

using lumtest::Object;

class RecordAllocTest : public lumtest::OutputTest {
 protected:
    void TearDown() override {
        logger_.reset();
        handler_.reset();
        formatter_.reset();
        OutputTest::TearDown();
    }

    // Logger, file handler and formatter of the given formatter class.
    void chain(const char* formatterClass) {
        formatter_ = object("alloc.fmt", formatterClass);
        handler_ = object("alloc.handler", "lum_filehandler");
        ASSERT_TRUE(formatter_ && handler_);
        LumSetObjProp(handler_.get(), "fileName", (root_ / "alloc.log").c_str());
        LumSetObjProp(handler_.get(), "maxFileBytes", "100000000");
        LumSetObjProp(handler_.get(), "formatterName", "alloc.fmt");
        logger_ = object("alloc.logger", "lum_basiclogger");
        ASSERT_NE(logger_, nullptr);
        LumSetObjProp(logger_.get(), "level", "DEBUG_MAX");
        LumAddListener(logger_.get(), handler_.get());
    }

    // Blocks taken from the heap by `records` records of each shape.
    template <typename LogOne>
    long blocksFor(int records, LogOne logOne) {
        const long before = gBlocksTaken.load();
        for (int i = 0; i < records; ++i) logOne(i);
        return gBlocksTaken.load() - before;
    }

    Object formatter_;
    Object handler_;
    Object logger_;
};

struct Shape {
    const char* what;
    void (*log)(LumObject* logger, int i);
};

const std::string kPayload(70, 'x');

constexpr Shape kShapes[] = {
    {"plain text with a string",
     [](LumObject* logger, int) {
         LumLogText(logger, "%s", LUM_PARM_STRING, kPayload.c_str(), LUM_PARM_END);
     }},
    {"trace with source position and numbers",
     [](LumObject* logger, int i) {
         LumLogDebugMin(logger, "agent/main/scheduler.c", "runDueCommands", 412,
                        "command %s rc=%d after %ld ms", LUM_PARM_STRING, "uploadData",
                        LUM_PARM_INT, i, LUM_PARM_LONG, 1500 + i, LUM_PARM_END);
     }},
    {"message text with position arguments",
     [](LumObject* logger, int i) {
         LumLogMsg(logger, nullptr, 0, 0, "HALVO017I Upload %1$s finished (%2$d files).",
                   LUM_PARM_STRING, "hardware", LUM_PARM_INT, i, LUM_PARM_END);
     }},
};

TEST_F(RecordAllocTest, SteadyStateRecordsTakeNothingFromTheHeap) {
    for (const char* formatterClass : {"lum_basicformatter", "lum_mrvtraceformatter"}) {
        SCOPED_TRACE(formatterClass);
        chain(formatterClass);
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(shape.what);
            // The first records fill the thread's caches and open the file.
            blocksFor(20, [&](int i) { shape.log(logger_.get(), i); });
            EXPECT_EQ(blocksFor(200, [&](int i) { shape.log(logger_.get(), i); }), 0);
        }
        LumFileHandlerFClose(handler_.get());
        const std::string written = lumtest::readFile(root_ / "alloc.log");
        EXPECT_NE(written.find(kPayload), std::string::npos);
        EXPECT_NE(written.find("uploadData rc=199"), std::string::npos);
        EXPECT_NE(written.find("Upload hardware finished (199 files)."), std::string::npos);
        TearDown();
        SetUp();
    }
}

// Messages from a catalogue, found by name through NLSPATH and by path. The
// suite compiles the catalogue with the catalogue compiler, a process.
class RecordAllocThreaded : public RecordAllocTest {
 protected:
    void TearDown() override {
        if (hadNlspath_) {
            ::setenv("NLSPATH", oldNlspath_.c_str(), 1);
        } else {
            ::unsetenv("NLSPATH");
        }
        RecordAllocTest::TearDown();
    }

    void searchRoot() {
        const char* old = std::getenv("NLSPATH");
        hadNlspath_ = old != nullptr;
        if (hadNlspath_) oldNlspath_ = old;
        ::setenv("NLSPATH", (root_ / "%N.cat").c_str(), 1);
    }

    bool hadNlspath_ = false;
    std::string oldNlspath_;
};

TEST_F(RecordAllocThreaded, CatalogueMessagesTakeNothingFromTheHeap) {
    const std::string path = lumtest::compileCatalogue(
        root_, "allocmsg", "$set 1\n7 Hochgeladen: %1$s (%2$d Dateien).\n");
    searchRoot();
    chain("lum_basicformatter");
    const char* const catalogues[] = {"allocmsg", path.c_str()};
    for (const char* catalogue : catalogues) {
        SCOPED_TRACE(catalogue);
        const auto logOne = [&](int i) {
            LumLogMsg(logger_.get(), catalogue, 1, 7, "Upload %1$s finished (%2$d files).",
                      LUM_PARM_STRING, "hardware", LUM_PARM_INT, i, LUM_PARM_END);
        };
        blocksFor(20, logOne);
        EXPECT_EQ(blocksFor(200, logOne), 0);
    }
    LumFileHandlerFClose(handler_.get());
    const std::string written = lumtest::readFile(root_ / "alloc.log");
    EXPECT_NE(written.find("Hochgeladen: hardware (199 Dateien)."), std::string::npos);
    EXPECT_EQ(written.find("Upload hardware"), std::string::npos);
}

// The counter sees the library's blocks: without the caches in the way, a
// record whose text is longer than any cached block still takes from the heap.
TEST_F(RecordAllocTest, CounterSeesTheLibrarysBlocks) {
    chain("lum_basicformatter");
    const std::string large(8000, 'y');
    blocksFor(5, [&](int) {
        LumLogText(logger_.get(), "%s", LUM_PARM_STRING, large.c_str(), LUM_PARM_END);
    });
    EXPECT_GT(blocksFor(10,
                        [&](int) {
                            LumLogText(logger_.get(), "%s", LUM_PARM_STRING, large.c_str(),
                                       LUM_PARM_END);
                        }),
              0);
}

}  // namespace
