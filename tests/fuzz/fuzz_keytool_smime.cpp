// The key tool's reading of a PKCS#7 or S/MIME message: the body after the
// header's blank line, its Base64 (or a PKCS#7 file taken whole), and the
// certificates of the PKCS#7 blob.
// A body either decodes or is refused with 119; a certificate list comes
// only whole.
#include <climits>
#include <cstring>

#include "fuzz_support.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcertcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile file(data, size);
    QorBuffer body;
    int found = 0;
    bool whole = false;
    try {
        found = wex::keytool::readSmimeBody(body, file.path().c_str(), &whole);
    } catch (const wex::keytool::QORCAPICMDException& e) {
        FUZZ_CHECK(e.getError() == QORKM_ERR_INVALID_PKCS12_DATA);
        FUZZ_CHECK(body.empty());
        return 0;
    }
    FUZZ_CHECK(found >= 0 && static_cast<size_t>(found) <= size);
    FUZZ_CHECK(found != 0 || body.empty());
    // A PKCS#7 file as such is taken whole; a message body is Base64.
    if (whole) {
        FUZZ_CHECK(static_cast<size_t>(found) == size && body.length() == size);
    } else {
        FUZZ_CHECK(body.length() <= static_cast<size_t>(found) / 4 * 3 + 3);
    }
    FUZZ_CHECK(body.c_str()[body.length()] == '\0');
    if (body.empty()) return 0;

    _qorkm_certlistnode* list = nullptr;
    const int rc = QORKM_ExtractCertListFromPKCS7Data(
        body.data(), static_cast<uint32_t>(body.length()), &list);
    FUZZ_CHECK(rc == QORKM_OK || rc == QORKM_ERR_INVALID_PKCS12_DATA || rc == QORKM_ERR_ASN ||
               rc == QORKM_ERR_MEMORY_ALLOCATE);
    FUZZ_CHECK(rc == QORKM_OK || list == nullptr);
    for (const _qorkm_certlistnode* n = list; n != nullptr; n = n->next) {
        FUZZ_CHECK(n->cert != nullptr && n->cert->der != nullptr && n->cert->derLength > 0);
        QorASNx509Certificate x509;
        x509.decode(n->cert->der, n->cert->derLength);  // what the list holds decodes
    }
    QORKM_FreeCertItemList(list);
    return 0;
}
