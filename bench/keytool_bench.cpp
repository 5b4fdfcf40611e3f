// The key tool against the openssl command line doing the same work, whole
// processes on both sides, both sealing or opening under a password with
// 100,000 PBKDF2 iterations:
// - a 2048-bit self-signed certificate made and sealed into a new store
//   (ours: a new key database and -cert -create; openssl: req -x509, then
//   pkcs12 -export of key and certificate);
// - listing a store of N certificates, N = 10, 100, 1,000, 10,000 (ours:
//   -cert -list of a key database; openssl: pkcs12 -nokeys -nomacver of a
//   PKCS#12 file whose certificates are sealed with PBKDF2, so that both open
//   their store with one password derivation and decode every certificate).
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving
// under taskset for medians of alternating runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qorvex/kdb.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = wex::systemPath("/tmp") + "/keytool-bench";
constexpr char kPassword[] = "Secret1";

void runOrFail(benchmark::State& state, const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

std::string tool() {
    // A tool of another build (the "before" side of a comparison) when given.
    const char* other = std::getenv("KEYTOOL_BENCH_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : KEYTOOL_PROGRAM;
}

void BM_KeyToolSelfSigned(benchmark::State& state) {
    const fs::path dir = kRoot / "ours-self-signed";
    fs::create_directories(dir);
    const std::string db = (dir / "bench.kdb").string();
    for (auto _ : state) {
        fs::remove(db);
        runOrFail(state, tool() + " -keydb -create -pw " + kPassword + " -db " + db + " && " +
                             tool() + " -cert -create -pw " + kPassword + " -db " + db +
                             " -label c -dn CN=bench -size 2048 -sigalg sha256 > /dev/null");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_KeyToolSelfSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_OpensslSelfSigned(benchmark::State& state) {
    const fs::path dir = kRoot / "openssl-self-signed";
    fs::create_directories(dir);
    const std::string base = dir.string();
    const std::string openssl = KEYTOOL_OPENSSL;
    for (auto _ : state)
        runOrFail(state, openssl + " req -x509 -newkey rsa:2048 -nodes -subj /CN=bench -sha256" +
                             " -days 365 -keyout " + base + "/k.pem -out " + base +
                             "/c.pem 2> /dev/null && " + openssl + " pkcs12 -export -inkey " +
                             base + "/k.pem -in " + base + "/c.pem -name c -iter 100000" +
                             " -passout pass:" + kPassword + " -out " + base + "/store.p12");
    fs::remove_all(dir);
}
BENCHMARK(BM_OpensslSelfSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// ---- listing N certificates ----

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// N certificates for one RSA-2048 subject key, issued by a P-256 key (so
// that making 10,000 is quick), each with its own serial and name.
std::vector<std::vector<uint8_t>> makeCertificates(int count) {
    static const std::unique_ptr<EVP_PKEY, PkeyFree> subject(EVP_RSA_gen(2048));
    static const std::unique_ptr<EVP_PKEY, PkeyFree> issuer(EVP_EC_gen("P-256"));
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<X509, X509Free> x(X509_new());
        X509_set_version(x.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x.get()), i + 1);
        X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(x.get());
        const std::string cn = "bench certificate " + std::to_string(i);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        X509_set_issuer_name(x.get(), name);
        X509_set_pubkey(x.get(), subject.get());
        X509_sign(x.get(), issuer.get(), EVP_sha256());
        unsigned char* der = nullptr;
        const int len = i2d_X509(x.get(), &der);
        if (len <= 0) return {};
        out.emplace_back(der, der + len);
        OPENSSL_free(der);
    }
    return out;
}

// The two stores of count certificates, made once per count.
const fs::path& listingStores(int count) {
    static std::map<int, fs::path> made;
    if (auto it = made.find(count); it != made.end()) return it->second;
    const fs::path dir = kRoot / ("list-" + std::to_string(count));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto certificates = makeCertificates(count);
    qorvex::kdb::Database db;
    std::FILE* pem = std::fopen((dir / "certs.pem").c_str(), "w");
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        qorvex::kdb::Entry e;
        e.label = "bench certificate " + std::to_string(i);
        e.certificateDer = certificates[i];
        e.trusted = true;
        db.entries.push_back(std::move(e));
        const unsigned char* p = certificates[i].data();
        const std::unique_ptr<X509, X509Free> x(
            d2i_X509(nullptr, &p, static_cast<long>(certificates[i].size())));
        PEM_write_X509(pem, x.get());
    }
    std::fclose(pem);
    if (qorvex::kdb::save((dir / "store.kdb").string(), kPassword, db) != 0) std::abort();
    const std::string command = std::string(KEYTOOL_OPENSSL) + " pkcs12 -export -nokeys -in " +
                                (dir / "certs.pem").string() +
                                " -certpbe AES-256-CBC -iter 100000 -passout pass:" +
                                kPassword + " -out " + (dir / "store.p12").string();
    if (std::system(command.c_str()) != 0) std::abort();
    return made.emplace(count, dir).first->second;
}

void BM_KeyToolList(benchmark::State& state) {
    const fs::path& dir = listingStores(static_cast<int>(state.range(0)));
    const std::string command = tool() + " -cert -list -db " + (dir / "store.kdb").string() +
                                " -pw " + kPassword + " > /dev/null";
    for (auto _ : state) runOrFail(state, command);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyToolList)
    ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_OpensslList(benchmark::State& state) {
    const fs::path& dir = listingStores(static_cast<int>(state.range(0)));
    const std::string command = std::string(KEYTOOL_OPENSSL) + " pkcs12 -in " +
                                (dir / "store.p12").string() + " -nokeys -nomacver -passin pass:" +
                                kPassword + " -out /dev/null 2> /dev/null";
    for (auto _ : state) runOrFail(state, command);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpensslList)
    ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
