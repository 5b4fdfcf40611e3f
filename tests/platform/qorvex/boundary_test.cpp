// The toolkit's C entry points when C++ allocations fail below them: each
// must return its library's memory code (and leave nothing allocated), never
// let the exception cross the C boundary. This binary replaces the global
// allocation functions, so a test can make the n-th and every later
// allocation fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"

namespace {

// Allocations left before every further one fails; -1: none fails.
long gAllocationsLeft = -1;

// Every replaced form of operator new ends up here, so one counter governs them all. With 2
// allocations left, two calls succeed and lower it to 1 and 0, and the third throws. The counter
// then stays at 0, so later calls fail too, until a test sets it anew. A negative counter is never
// changed.
void* allocate(std::size_t size) {
    if (gAllocationsLeft == 0) throw std::bad_alloc();
    if (gAllocationsLeft > 0) --gAllocationsLeft;
    // malloc may return null for size 0, but operator new must return a usable pointer, so one
    // byte is asked for instead.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

// Shares the counter with the throwing form, so a nothrow allocation is also made to fail in its
// turn, but gives null. Letting the exception out of a noexcept function would end the program.
void* allocateNoThrow(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// Replacements must stand at global scope, so the unnamed namespace is closed around them. They
// serve the whole program, GoogleTest included, which is why the counter may be set only around
// the call under test.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size);
}
// Memory from allocate comes from malloc, so each form of delete must end in free, which also
// accepts null.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
// The compiler may choose this form when it knows the size. free does not need it.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
// This form is called when a constructor throws after a nothrow new.
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

using qorvex_test::makeCert;
using qorvex_test::ScratchDir;
using qorvex_test::TestCert;

// An upper bound, so that a call which never succeeds ends in a test failure instead of an endless
// loop.
constexpr int kMaxAttempts = 100000;

// Runs call with the n-th and every later allocation failing, for n = 0, 1,
// ... until it succeeds. Every failing run must give memoryCode; the first
// must fail (the call allocates), the last succeeds and is undone.
void failEachAllocation(const char* what, int okCode, int memoryCode,
                        const std::function<int(int attempt)>& call,
                        const std::function<void()>& undo = [] {}) {
    SCOPED_TRACE(what);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // For a call that needs three allocations, attempts 0, 1 and 2 each stop it at a different
        // one, and attempt 3 lets it through. So every allocation gets its turn as the first to
        // fail.
        gAllocationsLeft = attempt;
        const int rc = call(attempt);
        // Failures are switched off before the result is looked at, since the checks and undo may
        // allocate themselves.
        gAllocationsLeft = -1;
        if (rc == okCode) {
            EXPECT_GT(attempt, 0) << "the call made no allocation that could fail";
            undo();
            return;
        }
        // undo does not run after a failing attempt, so the call itself must have released what it
        // took. A wrong code ends this helper, but not the test that called it.
        ASSERT_EQ(rc, memoryCode) << "with " << attempt << " allocations left";
    }
    FAIL() << "no success within " << kMaxAttempts << " allocations";
}

// The two certificates are made once for the suite, while each test gets its own directory,
// database and key record. The record's parts point to one another and into the shared client
// certificate, so they are kept as members that last as long as the test.
class KeyManagementBoundary : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(QORKM_Init(), QORKM_OK);
        // The CA comes first because the client certificate is made with it. Both are built here
        // and not as static objects, so that the toolkit is initialised before them.
        ca_ = new TestCert(makeCert({.cn = "Boundary CA", .ca = true, .serial = 7}));
        client_ = new TestCert(makeCert({.cn = "123456789", .serial = 8}, ca_));
    }
    static void TearDownTestSuite() {
        delete client_;
        delete ca_;
    }
    void SetUp() override {
        // The name is long so that a std::string copy of it does not fit the string's internal
        // buffer and must allocate.
        path_ = dir_.path("a-database-path-long-enough-to-be-allocated.kdb");
        ASSERT_EQ(QORKM_CreateNewKeyDb(path_.c_str(), kPassword, 0, &handle_), QORKM_OK);
        ASSERT_EQ(QORKM_StoreCACert(handle_, ca_->der.data(),
                                    static_cast<uint32_t>(ca_->der.size()), "boundary ca"),
                  QORKM_OK);
        // The item merely points at the client's key bytes. The encrypted item made from it
        // belongs to the fixture until TearDown.
        _qorkm_item pki{client_->pkcs8.data(), static_cast<uint32_t>(client_->pkcs8.size())};
        ASSERT_EQ(QORKM_GetEPKIItemFromPrivateKey(&pki, kPassword, &epki_), QORKM_OK);
        certRecord_.der = client_->der.data();
        certRecord_.derLength = static_cast<uint32_t>(client_->der.size());
        // The chain holds the client certificate alone: the null ends the list.
        certNode_ = {&certRecord_, nullptr};
        // The C structure wants a writable pointer, but the label is a constant and must not be
        // written to.
        keyRecord_.label = const_cast<char*>(kClientLabel);
        keyRecord_.isPrivateKey = 1;
        keyRecord_.encryptedPrivateKey = epki_;
        keyRecord_.certList = &certNode_;
    }
    void TearDown() override {
        // keyRecord_ points to this item, so it may be freed only once the test body has finished
        // with the record.
        QORKM_FreeEPKIItem(epki_);
        EXPECT_EQ(QORKM_CloseKeyDb(handle_), QORKM_OK);
    }

    static constexpr const char* kPassword = "a password of some length";
    static constexpr const char* kClientLabel = "the agent's client certificate";
    static TestCert* ca_;
    static TestCert* client_;
    ScratchDir dir_{"boundary"};
    std::string path_;
    uint32_t handle_ = 0;
    _qorkm_item* epki_ = nullptr;
    _qorkm_certrecord certRecord_{};
    _qorkm_certlistnode certNode_{};
    _qorkm_keyrecord keyRecord_{};
};
TestCert* KeyManagementBoundary::ca_ = nullptr;
TestCert* KeyManagementBoundary::client_ = nullptr;

TEST_F(KeyManagementBoundary, DatabaseCallsReportMemoryFailures) {
    uint32_t opened = 0;
    const std::string created = dir_.path("a-database-made-by-the-test.kdb");
    failEachAllocation(
        "create", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
        [&](int) {
            // A failed creation may have written the file before its handle failed.
            ::unlink(created.c_str());
            // The unlink before this runs with the counter already set, but as a plain system call
            // it uses up none of the counted allocations.
            return QORKM_CreateNewKeyDb(created.c_str(), kPassword, 0, &opened);
        },
        [&] { EXPECT_EQ(QORKM_CloseKeyDb(opened), QORKM_OK); });
    // opened can be used again because the undo of the creation has closed the earlier handle.
    failEachAllocation(
        "open", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
        [&](int) { return QORKM_OpenKeyDb(path_.c_str(), kPassword, &opened); },
        [&] { EXPECT_EQ(QORKM_CloseKeyDb(opened), QORKM_OK); });
    // A stash gives back no handle or memory, so the default empty undo is enough.
    failEachAllocation("stash", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
                       [&](int) { return QORKM_StashKeyDbPwd(path_.c_str(), kPassword); });
}

TEST_F(KeyManagementBoundary, EntryCallsReportMemoryFailures) {
    // The steps of this test build on each other: the entry inserted here is looked up, exported
    // and imported below, and deleted last.
    failEachAllocation("insert", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
                       [&](int) { return QORKM_InsertKeyItem(handle_, &keyRecord_); });
    _qorkm_keyrecord* record = nullptr;
    failEachAllocation(
        "item by label", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
        [&](int) { return QORKM_GetKeyItemByLabel(handle_, kClientLabel, &record); },
        [&] { QORKM_FreeKeyItem(record); });
    _qorkm_keyitemlist* chain = nullptr;
    failEachAllocation(
        "item list", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
        [&](int) { return QORKM_GetKeyItemListByLabel(handle_, kClientLabel, &chain); },
        [&] { QORKM_FreeKeyItemList(chain); });
    const std::string exported = dir_.path("exported-certificate.arm");
    failEachAllocation("export", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE, [&](int) {
        // The file written here is the input of the base64 step that follows.
        return QORKM_ExportCert(handle_, kClientLabel, exported.c_str(), 1);
    });
    unsigned char* data = nullptr;
    uint32_t length = 0;
    failEachAllocation(
        "base64 file", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
        [&](int) { return QORKM_Base64DecodeFileToBuf(exported.c_str(), &data, &length); },
        [&] { QORKM_Free(data); });

    uint32_t target = 0;
    const std::string targetPath = dir_.path("import-target-database.kdb");
    ASSERT_EQ(QORKM_CreateNewKeyDb(targetPath.c_str(), "target", 0, &target), QORKM_OK);
    // A label list of one node, ended by the null. It restricts the import to the client's entry.
    _qorkm_labelnode wanted{const_cast<char*>(kClientLabel), nullptr};
    failEachAllocation("import", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE, [&](int) {
        // The source is named by path and password while handle_ still holds the same database
        // open.
        return QORKM_ImportKeys(target, path_.c_str(), kPassword, &wanted);
    });
    // TearDown closes only handle_, so the import target is closed here.
    EXPECT_EQ(QORKM_CloseKeyDb(target), QORKM_OK);
    failEachAllocation("delete", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
                       [&](int) { return QORKM_DeleteKey(handle_, kClientLabel); });
}

TEST_F(KeyManagementBoundary, CertificateAndKeyCallsReportMemoryFailures) {
    _qorkm_certrecord* record = nullptr;
    // One record serves all the attempts, so a failed extraction must leave it fit for the next
    // one. It is freed once, after the last.
    ASSERT_EQ(QORKM_InitCertItem(&record), QORKM_OK);
    failEachAllocation("extract", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE, [&](int) {
        return QORKM_ExtractCertItem(client_->der.data(),
                                     static_cast<uint32_t>(client_->der.size()), record);
    });
    QORKM_FreeCertItem(record);
    _qorkm_item* pki = nullptr;
    failEachAllocation(
        "private key info", QORKM_OK, QORKM_ERR_MEMORY_ALLOCATE,
        [&](int) { return QORKM_GetPrivKeyInfoItemFromEPKIItem(epki_, kPassword, &pki); },
        [&] { QORKM_FreePrivKeyInfoItem(pki); });
}

TEST(TlsBoundary, EnvironmentCallsReportMemoryFailures) {
    qor_handle env = nullptr;
    failEachAllocation(
        "environment open", QOR_OK, QOR_INSUFFICIENT_STORAGE,
        [&](int) { return qor_environment_open(&env); },
        [&] { EXPECT_EQ(qor_environment_close(&env), QOR_OK); });
    // The undo above closed the environment, so a new one is opened, this time without failures,
    // for the attribute call.
    ASSERT_EQ(qor_environment_open(&env), QOR_OK);
    // 300 characters are more than a std::string holds without allocating, so storing the value
    // has an allocation to lose.
    const std::string keyRing(300, 'k');
    failEachAllocation("set buffer", QOR_OK, QOR_INSUFFICIENT_STORAGE, [&](int) {
        return qor_attribute_set_buffer(env, QOR_KEYRING_FILE, keyRing.data(),
                                        static_cast<int>(keyRing.size()));
    });
    EXPECT_EQ(qor_environment_close(&env), QOR_OK);
}

TEST(CryptoBoundary, ContextCreationReportsMemoryFailures) {
    const std::string toolkitDir(300, 'd');
    VYR_Context* context = nullptr;
    VYR_Status status{};
    // VYR_Init returns a pointer and reports through status, so the lambda folds both into the one
    // number the helper compares: the major code on success, the minor code on failure.
    failEachAllocation(
        "context", VYR_MAJOR_OK, VYR_MINOR_NO_MEMORY,
        [&](int) {
            // The status is cleared for each attempt, so a code left by the one before cannot be
            // taken for the new result.
            status = VYR_Status{};
            context = VYR_Init(&status, toolkitDir.c_str());
            if (context != nullptr) return static_cast<int>(status.majorCode);
            EXPECT_EQ(status.majorCode, VYR_MAJOR_ERROR);
            return static_cast<int>(status.minorCode);
        },
        [&] { VYR_Cleanup(&status, context); });
}

}  // namespace
