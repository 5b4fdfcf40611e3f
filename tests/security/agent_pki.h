// Certificates and key databases for the key store and TLS tests: made with
// OpenSSL at test time, stored through the loaded key-management library
// (loadQorvex must have run).
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"
#include "test_files.h"

namespace agentpki {

using qorvex_test::CertSpec;
using qorvex_test::makeCert;
using qorvex_test::TestCert;

inline std::string certificatePem(const TestCert& cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.cert.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

inline std::string keyPem(const TestCert& cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, cert.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

using wextest::writeFile;

// An agent client certificate: numeric common name, the agent's unit.
inline CertSpec clientSpec(const std::string& cn, long serial) {
    CertSpec spec;
    spec.cn = cn;
    spec.ou = kClientCertificateOrgUnit;
    spec.o = "Customer Inc";
    spec.serial = serial;
    return spec;
}

// The agent id of the client certificate in the agent's key store; -1 when
// there is none.
inline int64_t storedClientId() {
    int present = 0;
    int64_t id = -1;
    EXPECT_EQ(extractClientCertificateInfo(&present, &id, nullptr, 0, nullptr, nullptr),
              KEYSTORE_OK);
    return present == 1 ? id : -1;
}

// One key database opened (or created) through the loaded library.
class Db {
 public:
    Db(const std::string& path, const std::string& password, bool create) : password_(password) {
        const int rc = create
                           ? qorKm.QORKM_CreateNewKeyDb(path.c_str(), password.c_str(), 0, &handle_)
                           : qorKm.QORKM_OpenKeyDb(path.c_str(), password.c_str(), &handle_);
        EXPECT_EQ(rc, QORKM_OK) << path;
    }
    ~Db() {
        if (handle_ != 0) (void)qorKm.QORKM_CloseKeyDb(handle_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    uint32_t handle() const { return handle_; }

    std::vector<std::string> labels() const {
        _qorkm_labelnode* list = nullptr;
        EXPECT_EQ(qorKm.QORKM_GetKeyDbLabelList(handle_, &list), QORKM_OK);
        std::vector<std::string> out;
        for (auto* node = list; node != nullptr; node = node->next) out.emplace_back(node->label);
        qorKm.QORKM_FreeLabelList(list);
        return out;
    }

    void addCa(const TestCert& cert, const std::string& label) {
        EXPECT_EQ(qorKm.QORKM_StoreCACert(handle_, cert.der.data(),
                                          static_cast<uint32_t>(cert.der.size()), label.c_str()),
                  QORKM_OK)
            << label;
    }

    // A certificate with its private key, as the key tool stores it.
    void addPrivate(const TestCert& cert, const std::string& label = kClientCertificateLabel) {
        _qorkm_item pki{const_cast<unsigned char*>(cert.pkcs8.data()),
                        static_cast<uint32_t>(cert.pkcs8.size())};
        _qorkm_item* epki = nullptr;
        ASSERT_EQ(qorKm.QORKM_GetEPKIItemFromPrivateKey(&pki, password_.c_str(), &epki), QORKM_OK);
        _qorkm_certrecord certRecord{};
        certRecord.der = const_cast<unsigned char*>(cert.der.data());
        certRecord.derLength = static_cast<uint32_t>(cert.der.size());
        _qorkm_certlistnode node{&certRecord, nullptr};
        std::string ownLabel = label;
        _qorkm_keyrecord record{};
        record.label = ownLabel.data();
        record.isPrivateKey = 1;
        record.encryptedPrivateKey = epki;
        record.certList = &node;
        EXPECT_EQ(qorKm.QORKM_InsertKeyItem(handle_, &record), QORKM_OK) << label;
        qorKm.QORKM_FreeEPKIItem(epki);
    }

 private:
    uint32_t handle_ = 0;
    std::string password_;
};

}  // namespace agentpki
