/* The security toolkit's interface, shared by the toolkit libraries and by
 * the programs that load or link them: every function signature, record
 * layout, attribute identifier and result code of the libraries
 * (libqor7ssl.so, libqor7km.so, libqor7kjni.so, libqor7vyrs.so,
 * libqor7sys.so). Plain C so that the symbols stay unmangled for dlsym; the
 * classes of libqor7cms.so, which only linked programs use, follow at the end
 * for C++. */
#ifndef QORVEX_QORVEX_H
#define QORVEX_QORVEX_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(QORVEX_BUILDING_LIBRARY)
#define QORVEX_API __attribute__((visibility("default")))
#else
#define QORVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ===== Password stash file (written by libqor7km.so, read by its users) ===== */
/* The file holds exactly this many bytes, each combined by exclusive or with
 * the mask byte; the password is the unmasked bytes up to the first zero. */
#define QOR_STASH_FILE_SIZE 129
#define QOR_STASH_MASK 0xF5u

/* ===== libqor7ssl.so: TLS library ===== */
/* BEGIN SSL SECTION */
/* One opaque handle type for environments and connections: the attribute
 * calls take either. The library checks which kind it was given. */
typedef struct qor_object* qor_handle;

/* Result codes; qor_strerror gives a text for each. */
enum qor_status {
    QOR_OK = 0,
    QOR_INVALID_HANDLE = 1,
    QOR_INSUFFICIENT_STORAGE = 2,
    QOR_INVALID_STATE = 3,               /* e.g. setting an attribute after init */
    QOR_ATTRIBUTE_INVALID_ID = 4,        /* attribute unknown for this handle kind */
    QOR_ATTRIBUTE_INVALID_VALUE = 5,     /* bad enum value, number, length or null pointer */
    QOR_ERROR_BAD_CIPHER_SPEC = 6,       /* odd-length list or unknown code */
    QOR_ERROR_NO_CIPHERS = 7,            /* nothing left to offer */
    QOR_ERROR_NO_KEYRING_FILE = 8,       /* key ring not set or not found */
    QOR_ERROR_BAD_KEYRING = 9,           /* key ring unreadable or not a key database */
    QOR_ERROR_BAD_STASH_FILE = 10,       /* stash file not set, missing or short */
    QOR_ERROR_BAD_KEYRING_PASSWORD = 11, /* stashed password does not open the key ring */
    QOR_ERROR_BAD_KEY_LABEL = 12,        /* no certificate with its private key under the label */
    QOR_ERROR_CRYPTO = 13,               /* internal cryptographic failure */
    QOR_ERROR_NO_IO_CALLBACK = 14,       /* no receive/send callbacks on the environment */
    QOR_ERROR_BAD_SOCKET = 15,           /* socket descriptor not set */
    QOR_ERROR_NO_CERTIFICATE = 16,       /* cert info: there is no such certificate */
    QOR_ERROR_SOCKET_CLOSED = 20,        /* the peer closed the connection cleanly */
    QOR_ERROR_CONNECTION_CUT = 21,       /* the connection ended without a TLS close */
    QOR_ERROR_IO = 22,                   /* a receive or send callback failed */
    QOR_ERROR_PROTOCOL = 23,             /* TLS record or alert failure after the handshake */
    QOR_ERROR_BAD_CERT_SIGNATURE = 30,
    QOR_ERROR_BAD_CERT = 31, /* any other failure to verify the server's chain */
    QOR_ERROR_SELF_SIGNED_CERT = 32,
    QOR_ERROR_HANDSHAKE = 33,          /* any other handshake failure */
    QOR_ERROR_NO_SHARED_PROTOCOL = 34, /* no common protocol version or suite */
    QOR_ERROR_PEER_REFUSED = 35        /* the server ended the handshake with a fatal alert */
};

/* Buffer attributes (qor_attribute_set_buffer / qor_attribute_get_buffer). */
typedef enum qor_buf_id {
    QOR_KEYRING_FILE = 201,       /* env: key database path */
    QOR_KEYRING_LABEL = 202,      /* env: label of the client certificate; unset: none sent */
    QOR_KEYRING_STASH_FILE = 203, /* env: stash file holding the key database password */
    QOR_V2_CIPHER_SPECS = 204,    /* env: always empty (SSL 2 is not supported) */
    QOR_V3_CIPHER_SPECS = 205,    /* env: TLS 1.2 suites, two-character codes */
    QOR_TLS_CIPHER_SPECS = 206,   /* env: TLS 1.3 suites, two-character codes */
    QOR_USER_DATA = 207,          /* conn: handed to the receive callback; copied */
    QOR_PEER_ID = 208,            /* conn: key of the session cache; set to resume */
    QOR_SESSION_ID = 209,         /* conn: read only, the session id's bytes (binary) */
    QOR_SERVER_NAME = 210         /* conn: the server's host name or address; when set, the
                                     server's certificate must name it (host names are also
                                     sent in the handshake); unset: the chain alone decides */
} qor_buf_id;

/* Numeric attributes. */
typedef enum qor_num_id {
    QOR_FD = 301,                 /* conn: socket descriptor handed to the callbacks */
    QOR_V2_SESSION_TIMEOUT = 302, /* env: seconds */
    QOR_V3_SESSION_TIMEOUT = 303, /* env: seconds; cached sessions older than this are dropped */
    QOR_V2_SIDCACHE_SIZE = 304,   /* env: stored only */
    QOR_V3_SIDCACHE_SIZE = 305    /* env: sessions kept per environment (0: none) */
} qor_num_id;

/* Enumerated attributes and their values. */
typedef enum qor_enum_id {
    QOR_ENVIRONMENT_CLOSE_OPTIONS = 401, /* env: QOR_NORMAL_/QOR_DELAYED_ENVIRONMENT_CLOSE */
    QOR_CRYPTO_PROVIDER = 402,           /* env: QOR_CRYPTO_PROVIDER_DEFAULT/_VYR */
    QOR_FIPS_MODE = 403,                 /* env: QOR_FIPS_MODE_ON/_OFF */
    QOR_DES_CIPHERS = 404,               /* env: QOR_DES_CIPHERS_ON/_OFF */
    QOR_CIPHER_V2 = 405,                 /* env: always QOR_PROTOCOL_OFF */
    QOR_CIPHER_V3 = 406,                 /* env: TLS 1.2 on/off (TLS 1.0/1.1 never) */
    QOR_PROTOCOL_TLSV1 = 407,            /* env: TLS 1.3 on/off */
    QOR_HANDSHAKE_TYPE = 408             /* conn, read only: QOR_HANDSHAKE_FULL/_RESUMED */
} qor_enum_id;

typedef enum qor_enum_value {
    QOR_NORMAL_ENVIRONMENT_CLOSE = 501,
    /* An environment closed while connections are open is released when the
     * last of them closes. Connections always keep their environment alive. */
    QOR_DELAYED_ENVIRONMENT_CLOSE = 502,
    QOR_CRYPTO_PROVIDER_DEFAULT = 503,
    QOR_CRYPTO_PROVIDER_VYR = 504,
    /* FIPS mode on: approved suites only (ECDHE with AES-GCM, TLS 1.3 AES-GCM),
     * TLS 1.2 or later. A policy, not a validated module. */
    QOR_FIPS_MODE_ON = 505,
    QOR_FIPS_MODE_OFF = 506,
    QOR_DES_CIPHERS_ON = 507,
    QOR_DES_CIPHERS_OFF = 508,
    QOR_PROTOCOL_ON = 509,
    QOR_PROTOCOL_OFF = 510,
    QOR_HANDSHAKE_FULL = 511,
    QOR_HANDSHAKE_RESUMED = 512
} qor_enum_value;

/* I/O callbacks: every byte of a connection goes through them.
 * receive: count, 0 when the peer closed, -1 on failure.
 * send: count accepted or -1. The reserved entries stay null. */
typedef int (*qor_receive_fn)(int socket, char* buffer, int length, char* user_data);
typedef int (*qor_send_fn)(int socket, const char* buffer, int length);
typedef struct qor_iocallback {
    qor_receive_fn receive;
    qor_send_fn send;
    void* reserved1;
    void* reserved2;
} qor_iocallback;

typedef enum qor_callback_id {
    QOR_IO_CALLBACK = 601 /* env: pointer to a qor_iocallback, copied */
} qor_callback_id;

/* Certificate information. */
typedef enum qor_cert_info_kind {
    QOR_LOCAL_CERT_INFO = 701 /* the environment's client certificate */
} qor_cert_info_kind;

typedef enum qor_cert_data_id {
    QOR_CERT_COMMON_NAME = 801,
    QOR_CERT_COUNTRY = 802,
    QOR_CERT_ORGANIZATION = 803,
    QOR_CERT_ORGANIZATIONAL_UNIT = 804,
    QOR_CERT_VALIDITY_START = 805, /* "YYYY-MM-DD HH:MM:SS" UTC */
    QOR_CERT_VALIDITY_END = 806
} qor_cert_data_id;

typedef struct qor_cert_data_elem {
    int32_t cert_data_id; /* a qor_cert_data_id */
    char* cert_data_p;    /* zero-terminated text, owned by the library */
    int32_t cert_data_l;  /* its length without the terminating zero */
} qor_cert_data_elem;

/* Every call returns QOR_OK or a code above. Buffers handed out by the
 * library stay valid until the attribute is set again or the handle closes. */
QORVEX_API int qor_environment_open(qor_handle* env);
QORVEX_API int qor_environment_init(qor_handle env);
QORVEX_API int qor_environment_close(qor_handle* env); /* empties *env; null *env is ok */
QORVEX_API int qor_secure_soc_open(qor_handle env, qor_handle* conn);
QORVEX_API int qor_secure_soc_init(qor_handle conn);   /* client handshake */
QORVEX_API int qor_secure_soc_close(qor_handle* conn); /* empties *conn; null *conn is ok */
QORVEX_API int qor_secure_soc_read(qor_handle conn, char* buffer, int length, int* count);
QORVEX_API int qor_secure_soc_write(qor_handle conn, const char* buffer, int length, int* count);
QORVEX_API int qor_attribute_set_buffer(qor_handle h, qor_buf_id id, const char* buffer,
                                        int length);
QORVEX_API int qor_attribute_get_buffer(qor_handle h, qor_buf_id id, const char** buffer,
                                        int* length);
QORVEX_API int qor_attribute_set_numeric_value(qor_handle h, qor_num_id id, int value);
QORVEX_API int qor_attribute_get_numeric_value(qor_handle h, qor_num_id id, int* value);
QORVEX_API int qor_attribute_set_enum(qor_handle h, qor_enum_id id, qor_enum_value value);
QORVEX_API int qor_attribute_get_enum(qor_handle h, qor_enum_id id, qor_enum_value* value);
QORVEX_API int qor_attribute_get_cert_info(qor_handle h, qor_cert_info_kind kind,
                                           const qor_cert_data_elem** elements, int* count);
QORVEX_API int qor_attribute_set_callback(qor_handle h, qor_callback_id id, const void* callback);
QORVEX_API const char* qor_strerror(int code);
/* END SSL SECTION */

/* ===== libqor7km.so: key-management library ===== */
/* BEGIN KM SECTION */
/* Result codes: 0 or one of these library codes (the numbering is fixed;
 * callers act on 9, 16, 19, 24, 48, 101, 108 and 117). */
#define QORKM_OK 0
#define QORKM_ERR_UNKNOWN 1
#define QORKM_ERR_ASN 2
#define QORKM_ERR_DATABASE 5
#define QORKM_ERR_DATABASE_OPEN 6
#define QORKM_ERR_DATABASE_CREATE 8
#define QORKM_ERR_DATABASE_ALREADY_EXISTS 9
#define QORKM_ERR_DATABASE_DELETE 10
#define QORKM_ERR_DATABASE_NOT_OPENED 11
#define QORKM_ERR_DATABASE_READ 12
#define QORKM_ERR_DATABASE_WRITE 13
#define QORKM_ERR_DATABASE_INVALID_VERSION 15
#define QORKM_ERR_DATABASE_INVALID_PASSWORD 16
#define QORKM_ERR_DATABASE_INVALID_FILE_TYPE 17
#define QORKM_ERR_DATABASE_CORRUPTION 18 /* truncated or altered file */
#define QORKM_ERR_DATABASE_PASSWORD_CORRUPTION 19
#define QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE 24 /* the same certificate is present */
#define QORKM_ERR_DATABASE_DUPLICATE_LABEL 29
#define QORKM_ERR_CRYPTO 32
#define QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE 41 /* keys of 512 to 16384 bits */
#define QORKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD 48 /* a chain certificate expired */
#define QORKM_ERR_PARAMETER 65
#define QORKM_ERR_NULL_PARAMETER 66
#define QORKM_ERR_IO 74
#define QORKM_ERR_MEMORY_ALLOCATE 79
#define QORKM_ERR_UNSUPPORTED_OPTION 80
#define QORKM_ERR_FILENAME_NULL 85
#define QORKM_ERR_FILE_OPEN_TO_READ 87
#define QORKM_ERR_FILE_OPEN_TO_WRITE 88
#define QORKM_ERR_FILE_OPEN_NOT_EXIST 89
#define QORKM_ERR_FILE_WRITE 91
#define QORKM_ERR_FILE_REMOVE 92
#define QORKM_ERR_BASE64_DECODING 96
#define QORKM_ERR_INVALID_DB_HANDLE 100
#define QORKM_ERR_KEYDB_NOT_EXIST 101
#define QORKM_ERR_PWDFILE_NOT_EXIST 103
#define QORKM_ERR_REQKEY_FOR_CERT_NULL 108
#define QORKM_ERR_KEYREC_PRIVATE_KEY_NULL 111
#define QORKM_ERR_KEYREC_CERTIFICATE_NULL 112
#define QORKM_ERR_KEY_GET_BY_LABEL 117 /* no entry with that label */
#define QORKM_ERR_INVALID_PKCS12_DATA 119  /* neither PKCS#12 nor PKCS#7 */
#define QORKM_ERR_PKCS12_PWD_CORRUPTION 120 /* wrong PKCS#12 password */
#define QORKM_ERR_EXPORT_TYPE 121 /* a key that cannot leave its token */
#define QORKM_ERR_EXPIRE_DAYS_TOO_LARGE 129 /* a validity the certificate cannot hold */
#define QORKM_ERR_PWD_TOO_SHORT 130
#define QORKM_ERR_PWD_NO_NUMBER 131
#define QORKM_ERR_PWD_NO_CONTROL_KEY 132 /* no punctuation mark */
#define QORKM_ERR_INVALID_DATABASE_TYPE 134
#define QORKM_ERR_SECONDARY_KEYDB_TO_OTHER 135 /* secondary of a non-token or not a file */
#define QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST 137
#define QORKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_REQUIRED 138
#define QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED 140
#define QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT 141 /* the CSP store (kind 4) */
#define QORKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED 142
#define QORKM_ERR_NO_TOKEN_PRESENT 151
#define QORKM_ERR_PASSWORD_STRENGTH_FAILED 154 /* no letter */
/* The PKCS#12 import under the FIPS policy: the file's protection is not
 * PBES2 with AES and an HMAC-SHA-256 MAC. */
#define QORKM_ERR_PKCS12_FIPS_PROTECTION 82313249 /* 0x4E80021 */

/* Bound of a password taken from a stash file without a zero byte. */
#define QORKM_STASH_PASSWORD_MAX (QOR_STASH_FILE_SIZE - 1)

/* A byte buffer owned by the library (DER, EPKI, private-key info). */
typedef struct _qorkm_item {
    unsigned char* data;
    uint32_t length;
} _qorkm_item;

/* Label list; labels and nodes come from qor_malloc/qor_strdup. */
typedef struct _qorkm_labelnode {
    char* label;
    struct _qorkm_labelnode* next;
} _qorkm_labelnode;

/* A distinguished name; absent attributes are null. Multi-valued OU and DC
 * are comma-joined. Texts come from qor_strdup. */
typedef struct _qorkm_dnitem {
    char* commonName;
    char* orgUnit;
    char* organization;
    char* locality;
    char* stateOrProvince;
    char* postalCode;
    char* country;
    char* email;
    char* domainComponent;
    char* unused1;
    char* unused2;
    char* unused3;
    char* unused4;
} _qorkm_dnitem;

/* One certificate extension, in the certificate's order. */
typedef struct _qorkm_extension {
    char* oid;     /* dotted form */
    char* oidName; /* short name when known, else null */
    int32_t critical;
    _qorkm_item value; /* the extension's OCTET STRING contents */
    struct _qorkm_extension* next;
} _qorkm_extension;

/* A decoded X.509 certificate. */
typedef struct _qorkm_certrecord {
    unsigned char* der;
    uint32_t derLength;
    int32_t version; /* 1, 2 or 3 */
    _qorkm_dnitem* issuer;
    char* serialNumber; /* upper-case hexadecimal */
    uint32_t keySize;   /* public key size in bits */
    _qorkm_dnitem* subject;
    int64_t notBefore; /* seconds since 1970 */
    int64_t notAfter;
    int32_t extensionsPresent;
    _qorkm_extension* extensions;
    char* signatureAlgorithm; /* long name of the signature algorithm */
    _qorkm_item publicKey;    /* subject public key bits */
    _qorkm_item signatureValue;
} _qorkm_certrecord;

/* List of certificates; the first field points to the record. */
typedef struct _qorkm_certlistnode {
    _qorkm_certrecord* cert;
    struct _qorkm_certlistnode* next;
} _qorkm_certlistnode;

/* One database entry as handed out and taken in. */
typedef struct _qorkm_keyrecord {
    int32_t recordId; /* position in the database, from 1 */
    char* label;
    int32_t keyType; /* QORKM_KEYTYPE_* of the private key, 0 without one */
    int32_t isPrivateKey;
    int32_t isTrusted;
    int32_t isRequest; /* a pending certificate request */
    uint32_t keySize;  /* bits */
    int32_t isDefault;
    /* PKCS#8 EncryptedPrivateKeyInfo under the database password, or null */
    _qorkm_item* encryptedPrivateKey;
    _qorkm_item* subjectPublicKeyInfo; /* DER, or null */
    _qorkm_item* request;              /* PKCS#10 DER of a pending request, or null */
    _qorkm_certlistnode* certList;     /* the entry's certificate, or null */
} _qorkm_keyrecord;

#define QORKM_KEYTYPE_NONE 0
#define QORKM_KEYTYPE_RSA 1
#define QORKM_KEYTYPE_EC 2
#define QORKM_KEYTYPE_OTHER 3

/* List of key records: an entry followed by its issuers. */
typedef struct _qorkm_keyitemlist {
    _qorkm_keyrecord* item;
    struct _qorkm_keyitemlist* next;
} _qorkm_keyitemlist;

/* Kinds of key database a description names. */
#define QORKM_DB_KIND_CMS 1    /* a database file */
#define QORKM_DB_KIND_PKCS11 2 /* a PKCS#11 token: crypto module and token label */
#define QORKM_DB_KIND_CSP 4    /* the Microsoft CSP store: never present here */

/* The description of a key database: 256 bytes, the unused ones zero. */
typedef struct _qorkm_dbdescriptor {
    int32_t kind;             /* QORKM_DB_KIND_* */
    const char* fileName;     /* kind 1 */
    const char* cryptoModule; /* kind 2: the PKCS#11 module's file */
    const char* tokenLabel;   /* kinds 2 and 4 */
    unsigned char reserved[256 - 4 * sizeof(void*)];
} _qorkm_dbdescriptor;

/* Longest password line QORKM_GetPassword takes; the rest of a longer line
 * is read and dropped. */
#define QORKM_PASSWORD_LINE_MAX 255

/* Memory handed to the library to free comes from these. */
QORVEX_API void* qor_malloc(size_t size);
QORVEX_API char* qor_strdup(const char* text);
QORVEX_API void qor_free(void* memory);
QORVEX_API void* QORKM_Malloc(size_t size);
QORVEX_API void QORKM_Free(void* memory);

QORVEX_API int QORKM_Init(void);

/* Trace of the library's calls into a file (an empty name: standard error);
 * never a password. The two zero arguments are reserved. */
QORVEX_API int QORKM_StartTrace(const char* name, const char* file, int32_t reserved1,
                                int32_t reserved2);
QORVEX_API void QORKM_StopTrace(void);
/* The FIPS policy for the rest of the process (only true turns it on). */
QORVEX_API int QORKM_SetFIPSOn(int32_t on);

/* Writes the prompt to standard output and reads one line from standard
 * input, without echo on a terminal; the line end is dropped. Returns memory
 * of QORKM_Malloc (the caller wipes and frees it), null when out of memory. */
QORVEX_API char* QORKM_GetPassword(const char* prompt);
/* 1 in *required when opening the description needs a password. A database
 * file that does not exist gives 101. */
QORVEX_API int QORKM_IsPasswordRequired(const _qorkm_dbdescriptor* description,
                                        int32_t* required);
/* 1 when a file of that name exists, else 0. */
QORVEX_API int QORKM_IsFilePresent(const char* file);
/* Opens a database file (kind 1) or logs in to a PKCS#11 token (kind 2).
 * An empty password on a token that needs a login gives 138. */
QORVEX_API int QORKM_OpenKeyDbX(const _qorkm_dbdescriptor* description, const char* password,
                                uint32_t* handle);
/* Attaches an open database file to an open token handle. */
QORVEX_API int QORKM_SetSecondaryKeyDb(uint32_t handle, uint32_t secondaryHandle);
/* Adds the keys and certificates of a PKCS#12 file (or the certificates of a
 * PKCS#7 file, DER or PEM) to the database; the FIPS flag (or the process
 * policy) refuses any PKCS#12 protection but PBES2-AES with HMAC-SHA-256. */
QORVEX_API int QORKM_ImportKeysFromPFXFileEx(uint32_t handle, const char* file,
                                             const char* password, int32_t fips);
/* Exactly length printable characters without a blank ('!' to '~') into
 * buffer, which is not terminated. */
QORVEX_API int QORKM_GenerateRandomData(uint32_t length, char* buffer);
/* 0 for 14 or more characters with a letter, a digit and a punctuation mark;
 * otherwise 130 (too short), 154 (no letter), 131 (no digit) or 132 (no
 * punctuation), in that order. */
QORVEX_API int QORKM_CheckPasswordStrength(const char* password);

/* Databases. Handles are never 0. */
QORVEX_API int QORKM_CreateNewKeyDb(const char* file, const char* password, int64_t expiry,
                                    uint32_t* handle);
QORVEX_API int QORKM_OpenKeyDb(const char* file, const char* password, uint32_t* handle);
QORVEX_API int QORKM_CloseKeyDb(uint32_t handle);
/* With its ".sth" and ".rdb"; those of an already removed database go too
 * (the result is then 101). */
QORVEX_API int QORKM_RemoveKeyDb(const char* file);
QORVEX_API int QORKM_StashKeyDbPwd(const char* file, const char* password);
/* As QORKM_CreateNewKeyDb, for a database used in FIPS mode (same format). */
QORVEX_API int QORKM_CreateNewKeyDbFIPS(const char* file, const char* password, int64_t expiry,
                                        uint32_t* handle);
/* Re-seals the database file, and its ".rdb" when there is one, under the new
 * password with the new expiry (0 for none). */
QORVEX_API int QORKM_ChangeKeyDbPwd(const char* file, const char* oldPassword,
                                    const char* newPassword, int64_t expiry);
/* A password change of a described database: a file (kind 1) as above, the
 * user PIN of a token (kind 2; the expiry is not used there). */
typedef struct _qorkm_pwdchange {
    const _qorkm_dbdescriptor* description;
    const char* oldPassword;
    const char* newPassword;
    int64_t expiry;
} _qorkm_pwdchange;
QORVEX_API int QORKM_ChangeKeyDbPwdX(const _qorkm_pwdchange* change);
/* The password expiry of the database file, 0 for none. */
QORVEX_API int QORKM_GetKeyDbPwdExpireTime(const char* file, const char* password,
                                           int64_t* expiry);
/* The labels of the tokens present in the PKCS#11 module's slots. */
QORVEX_API int QORKM_GetCryptoTokenLabelList(const char* module, _qorkm_labelnode** list);
/* The request database's name of a database file into buffer, which holds
 * at least strlen(file) + 5 bytes. */
QORVEX_API int QORKM_GetReqDbFileName(const char* file, char* buffer);
/* Opens a request database, creating it (empty, no expiry) when missing. */
QORVEX_API int QORKM_OpenReqKeyDb(const char* file, const char* password, uint32_t* handle);
QORVEX_API int QORKM_GetReqKeyDbLabelList(uint32_t handle, _qorkm_labelnode** list);
/* Writes the listed entries of the database into a file: format 1 is
 * PKCS#12 (PBES2-AES-256 with HMAC-SHA-256), replaced whole, mode 0600. */
#define QORKM_EXPORT_PKCS12 1
QORVEX_API int QORKM_ExportKeysEx(uint32_t handle, int32_t format, const char* file,
                                  const char* password, const _qorkm_labelnode* labels,
                                  int32_t fips);

/* Entries. */
QORVEX_API int QORKM_GetKeyDbLabelList(uint32_t handle, _qorkm_labelnode** list);
QORVEX_API void QORKM_FreeLabelList(_qorkm_labelnode* list);
QORVEX_API int QORKM_StoreCACert(uint32_t handle, const unsigned char* der, uint32_t length,
                                 const char* label);
QORVEX_API int QORKM_ExportCert(uint32_t handle, const char* label, const char* file,
                                int32_t ascii);
QORVEX_API int QORKM_DeleteKey(uint32_t handle, const char* label);
QORVEX_API int QORKM_GetKeyItemByLabel(uint32_t handle, const char* label,
                                       _qorkm_keyrecord** record);
/* The entry followed by its issuers found in the database; 48 (and no list)
 * when one of the issuers is outside its validity period (the entry's own
 * validity is left to the caller). */
QORVEX_API int QORKM_GetKeyItemListByLabel(uint32_t handle, const char* label,
                                           _qorkm_keyitemlist** list);
QORVEX_API void QORKM_FreeKeyItem(_qorkm_keyrecord* record);
QORVEX_API void QORKM_FreeKeyItemList(_qorkm_keyitemlist* list);
/* Stores the record under its label; its private key is taken from the
 * EPKI, which must be encrypted under this database's password. */
QORVEX_API int QORKM_InsertKeyItem(uint32_t handle, const _qorkm_keyrecord* record);
/* Copies the listed entries of another database file into this one. */
QORVEX_API int QORKM_ImportKeys(uint32_t handle, const char* sourceFile, const char* sourcePassword,
                                const _qorkm_labelnode* labels);

/* Certificates. */
/* The certificates of a PKCS#7 signed-data blob (DER or PEM), in order. */
QORVEX_API int QORKM_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length,
                                                  _qorkm_certlistnode** list);
/* Signature algorithms of created certificates. */
#define QORKM_SIGALG_MD5 1
#define QORKM_SIGALG_SHA1 2
#define QORKM_SIGALG_SHA224 3
#define QORKM_SIGALG_SHA256 4
#define QORKM_SIGALG_SHA384 5
#define QORKM_SIGALG_SHA512 6
/* A new RSA key pair of keySize bits (512 to 16384, else 41) and a
 * self-signed certificate for it, stored under the label: version 0 to 2 (v1
 * to v3), the subject's fields, days of validity from now (1 or more; 129
 * when the certificate cannot hold it), a QORKM_SIGALG_*, and DER Extensions
 * (v3 only) in QORKM_Malloc memory that the call frees. With a file, the
 * certificate is written there too (Base64 when ascii), replaced whole. */
QORVEX_API int QORKM_CreateSelfSignedCertSigExt(uint32_t handle, const char* label,
                                                int32_t makeDefault, int32_t version,
                                                int32_t keySize, const _qorkm_dnitem* subject,
                                                int32_t days, int32_t signatureAlgorithm,
                                                unsigned char* extensions,
                                                uint32_t extensionsLength, const char* file,
                                                int32_t ascii);
/* Marks the entry as a trust anchor (1) or not (0). */
QORVEX_API int QORKM_SetTrustStatus(uint32_t handle, const char* label, int32_t trusted);
QORVEX_API int QORKM_Base64DecodeFileToBuf(const char* file, unsigned char** data,
                                           uint32_t* length);
QORVEX_API int QORKM_InitCertItem(_qorkm_certrecord** record);
QORVEX_API int QORKM_ExtractCertItem(const unsigned char* der, uint32_t length,
                                     _qorkm_certrecord* record);
QORVEX_API void QORKM_FreeCertItem(_qorkm_certrecord* record);
QORVEX_API void QORKM_FreeCertItemList(_qorkm_certlistnode* list);
QORVEX_API void QORKM_FreeDNItem(_qorkm_dnitem* item);

/* Trust and the default entry. */
/* The entry's trust flag into *trusted (0 or 1); 117 for no such entry. */
QORVEX_API int QORKM_IsTrusted(uint32_t handle, const char* label, int32_t* trusted);
/* The default entry, or 0 with a null *record when there is none. */
QORVEX_API int QORKM_GetDefaultKeyItem(uint32_t handle, _qorkm_keyrecord** record);
/* Makes the entry the only default one. */
QORVEX_API int QORKM_SetDefaultKeyByLabel(uint32_t handle, const char* label);

/* Copies between databases. */
/* Format 2 of QORKM_ExportKeys: the target is a database file. */
#define QORKM_EXPORT_CMS 2
/* Copies the listed entries of the open database into the database file of
 * that name (opened by the call), all or none; a label the target already
 * holds gets " (2)", " (3)" ... appended. */
QORVEX_API int QORKM_ExportKeys(uint32_t handle, int32_t format, const char* file,
                                const char* password, const _qorkm_labelnode* labels);
/* Copies the listed entries of the database file into the open database, or
 * into the secondary database of an open token; with a new label the single
 * listed entry is stored under it. All or none. */
QORVEX_API int QORKM_ImportKeysEx(uint32_t handle, const char* sourceFile,
                                  const char* sourcePassword, const _qorkm_labelnode* labels,
                                  const char* newLabel);

/* Signed certificates coming back. */
/* 1 in *renewal when an entry holds another certificate of the same subject
 * and public key, which the given certificate then renews; else 0. */
QORVEX_API int QORKM_CheckCertAsRenewal(uint32_t handle, const unsigned char* der,
                                        uint32_t length, int32_t* renewal);
/* Replaces the certificate that the given one renews (117 when none). */
QORVEX_API int QORKM_RenewCert(uint32_t handle, const unsigned char* der, uint32_t length);
/* Stores the certificate with the private key of the pending request of the
 * same public key, under the request's label, and drops the request; 108
 * when no pending request has that key. */
QORVEX_API int QORKM_ReceiveCert(uint32_t handle, const unsigned char* der, uint32_t length,
                                 int32_t makeDefault);

/* Certificate requests: kept, with their key pairs, in the request database
 * beside the database file (its ".rdb", under the same password). */
/* The stored request of a label, decoded. */
typedef struct _qorkm_reqinfo {
    _qorkm_dnitem* subject;
    _qorkm_item publicKey; /* subject public key bits */
} _qorkm_reqinfo;
typedef struct _qorkm_reqdata {
    unsigned char* der; /* the PKCS#10 encoding */
    uint32_t derLength;
    _qorkm_item signatureValue;
    char* signatureAlgorithm; /* long name, or null */
    _qorkm_reqinfo info;
} _qorkm_reqdata;
typedef struct _qorkm_reqkeyrecord {
    char* label;
    uint32_t keySize; /* bits */
    _qorkm_reqdata request;
} _qorkm_reqkeyrecord;
/* A new RSA key pair of keySize bits (512 to 16384, else 41) and its PKCS#10
 * request for the subject, signed with a QORKM_SIGALG_*, kept under the label
 * (29 when a pending request has it) and written to the file as Base64 text,
 * replaced whole. DER Extensions in QORKM_Malloc memory (freed by the call)
 * go into the request's extension attribute; the two last arguments are
 * reserved (0). */
QORVEX_API int QORKM_CreateNewCertReqSigExt(uint32_t handle, const char* label, int32_t keySize,
                                            const _qorkm_dnitem* subject,
                                            int32_t signatureAlgorithm, unsigned char* extensions,
                                            uint32_t extensionsLength, const char* file,
                                            int32_t reserved1, int32_t reserved2);
/* Removes the pending request and its key pair (117 when there is none). */
QORVEX_API int QORKM_DeleteRequestKeyPair(uint32_t handle, const char* label);
QORVEX_API int QORKM_GetReqKeyItemByLabel(uint32_t handle, const char* label,
                                          _qorkm_reqkeyrecord** record);
QORVEX_API void QORKM_FreeReqKeyItem(_qorkm_reqkeyrecord* record);
/* Writes the stored request of the label to the file again (Base64 text).
 * The two last arguments are reserved (0). */
QORVEX_API int QORKM_ReCreateCertReq(uint32_t handle, const char* label, const char* file,
                                     int32_t reserved1, int32_t reserved2);

/* A request's signature that does not verify under its own public key. */
#define QORKM_ERR_REQUEST_SIGNATURE 152
/* Issues a certificate for the PKCS#10 request, signed with the private key
 * of the entry under signerLabel: X.509 version index 0 to 2 (2 is v3), the
 * serial number as decimal text or "0x" and hexadecimal (null: random), days
 * of validity from now (1 or more, else 129), a QORKM_SIGALG_*. The request's
 * signature must verify (152); none of its extensions is copied. The
 * certificate is written to the file (Base64 when ascii), replaced whole.
 * The two last arguments are reserved (0). */
QORVEX_API int QORKM_IssueCertSig(uint32_t handle, const unsigned char* request,
                                  uint32_t requestLength, const char* signerLabel,
                                  int32_t version, const char* serialNumber, int32_t days,
                                  int32_t signatureAlgorithm, const char* file, int32_t ascii,
                                  int32_t reserved1, int32_t reserved2);

/* Private keys: PKCS#8 PrivateKeyInfo <-> EncryptedPrivateKeyInfo. */
QORVEX_API int QORKM_GetPrivKeyInfoItemFromEPKIItem(const _qorkm_item* epki, const char* password,
                                                    _qorkm_item** privateKeyInfo);
QORVEX_API int QORKM_GetEPKIItemFromPrivateKey(const _qorkm_item* privateKeyInfo,
                                               const char* password, _qorkm_item** epki);
QORVEX_API void QORKM_FreePrivKeyInfoItem(_qorkm_item* item); /* wipes the key */
QORVEX_API void QORKM_FreeEPKIItem(_qorkm_item* item);
/* END KM SECTION */

/* ===== libqor7kjni.so: toolkit version text ===== */
/* BEGIN KJNI SECTION */
/* The toolkit's version text, with its "@(#)ProductVersion:" line. */
QORVEX_API extern const char qorkjni_SCCSInfo[];
/* END KJNI SECTION */

/* ===== libqor7sys.so: system services of the toolkit ===== */
/* BEGIN SYS SECTION */
/* localtime into the caller's record; null when the time cannot be shown. */
QORVEX_API struct tm* qor_localtime(const time_t* when, struct tm* out);
/* The process-wide trace: lines "name time component level text" appended
 * to the file (an empty name: standard error). 0, or 88 when the file cannot
 * be opened for writing. Starting again replaces the earlier trace. */
QORVEX_API int qor_trace_start(const char* name, const char* file);
QORVEX_API void qor_trace_stop(void);
QORVEX_API int qor_trace_enabled(void);
QORVEX_API void qor_trace(uint32_t component, int32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* END SYS SECTION */

/* ===== libqor7vyrs.so: Vyr crypto library ===== */
/* BEGIN VYR SECTION */
/* Status record, filled by every call that takes one. */
#define VYR_DESCRIPTION_SIZE 256
typedef struct VYR_Status {
    int32_t majorCode;                      /* VYR_MAJOR_OK or VYR_MAJOR_ERROR */
    int32_t minorCode;                      /* VYR_MINOR_*: what failed */
    char description[VYR_DESCRIPTION_SIZE]; /* terminated text of the outcome */
    uint32_t modeFlags;                     /* VYR_MODE_* of the context */
} VYR_Status;

#define VYR_MAJOR_OK 0
#define VYR_MAJOR_ERROR 2

#define VYR_MINOR_NONE 0
#define VYR_MINOR_BAD_ARGUMENT 1
#define VYR_MINOR_NO_MEMORY 2
#define VYR_MINOR_NOT_ATTACHED 3
#define VYR_MINOR_UNKNOWN_VALUE 4
#define VYR_MINOR_BAD_VALUE 5
#define VYR_MINOR_CRYPTO_FAILURE 6
#define VYR_MINOR_SELF_TEST_SHA1 7
#define VYR_MINOR_SELF_TEST_MD5 8
#define VYR_MINOR_SELF_TEST_RSA 9

/* Mode flags: bit 0 the context runs under the restricted (FIPS) policy.
 * This is a policy switch of our own; no FIPS validation is claimed. */
#define VYR_MODE_FIPS 0x1u

/* Value identifiers for VYR_SetValue / VYR_GetValue. */
#define VYR_VALUE_FIPS_MODE 1 /* "on" or "off"; takes effect at VYR_Attach */
#define VYR_VALUE_VERSION 2   /* read only: the library's version text */
/* FOR TESTS ONLY: "on" makes every later VYR_SelfTest of the process fail
 * (process-wide, so it may be set with a null context); "off" clears it. */
#define VYR_VALUE_TEST_FAIL_SELF_TEST 0x7F01

/* Key type for VYR_d2i_PublicKey. */
#define VYR_KEY_TYPE_RSA 6

typedef struct VYR_Context VYR_Context;
typedef struct VYR_EVP_MD VYR_EVP_MD;
typedef struct VYR_EVP_MD_CTX VYR_EVP_MD_CTX;
typedef struct VYR_EVP_PKEY VYR_EVP_PKEY;
typedef struct VYR_EVP_ENCODE_CTX VYR_EVP_ENCODE_CTX;

/* Context: VYR_Init, set values, VYR_Attach, then use; VYR_Cleanup frees it.
 * Digests, keys, coding, the self test, the seed and VYR_GetValue need an
 * attached context; the free functions work on any context. */
QORVEX_API VYR_Context* VYR_Init(VYR_Status* status, const char* toolkitDir);
QORVEX_API void VYR_Cleanup(VYR_Status* status, VYR_Context* ctx);
QORVEX_API void VYR_SetValue(VYR_Status* status, VYR_Context* ctx, int32_t id, const char* value);
/* Copies at most size - 1 characters and terminates the buffer. */
QORVEX_API void VYR_GetValue(VYR_Status* status, VYR_Context* ctx, int32_t id, char* buffer,
                             size_t size);
QORVEX_API void VYR_Attach(VYR_Status* status, VYR_Context* ctx);
/* Known-answer tests of SHA-1, MD5 and an RSA signature check. */
QORVEX_API void VYR_SelfTest(VYR_Status* status, VYR_Context* ctx);
/* Mixes the bytes into the generator's state; the generator keeps its own
 * entropy sources (the block is credited with no entropy). */
QORVEX_API void VYR_RAND_seed(VYR_Status* status, VYR_Context* ctx, const void* data,
                              size_t length);

/* Digests: "SHA1" or "MD5" (other names the crypto provider knows work too). */
QORVEX_API const VYR_EVP_MD* VYR_EVP_get_digestbyname(VYR_Status* status, VYR_Context* ctx,
                                                      const char* name);
/* The digest's size in bytes, or -1. */
QORVEX_API int VYR_EVP_MD_size(VYR_Status* status, VYR_Context* ctx, const VYR_EVP_MD* md);
QORVEX_API VYR_EVP_MD_CTX* VYR_EVP_MD_CTX_new(VYR_Status* status, VYR_Context* ctx);
/* Both reset a digest context for reuse. */
QORVEX_API void VYR_EVP_MD_CTX_init(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx);
QORVEX_API void VYR_EVP_MD_CTX_cleanup(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx);
QORVEX_API void VYR_EVP_MD_CTX_free(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx);
/* 1 on success, 0 on failure (as DigestInit, DigestUpdate and DigestFinal). */
QORVEX_API int VYR_EVP_MD_CTX_copy(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* out,
                                   const VYR_EVP_MD_CTX* in);
QORVEX_API const VYR_EVP_MD* VYR_EVP_MD_CTX_md(VYR_Status* status, VYR_Context* ctx,
                                               const VYR_EVP_MD_CTX* mdctx);
QORVEX_API int VYR_EVP_DigestInit(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                  const VYR_EVP_MD* md);
QORVEX_API int VYR_EVP_DigestUpdate(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                    const void* data, size_t length);
/* digest must hold VYR_EVP_MD_size bytes; *length (when given) gets that. */
QORVEX_API int VYR_EVP_DigestFinal(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                   unsigned char* digest, unsigned int* length);
/* PKCS #1 v1.5 check of the signature over the digest fed so far: 1 valid,
 * 0 not valid, -1 error. */
QORVEX_API int VYR_EVP_VerifyFinal(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                   const unsigned char* signature, unsigned int length,
                                   VYR_EVP_PKEY* key);

/* Keys. */
QORVEX_API VYR_EVP_PKEY* VYR_EVP_PKEY_new(VYR_Status* status, VYR_Context* ctx);
QORVEX_API void VYR_EVP_PKEY_free(VYR_Status* status, VYR_Context* ctx, VYR_EVP_PKEY* key);
/* The largest signature of the key in bytes (64 for a 512-bit RSA key), or -1. */
QORVEX_API int VYR_EVP_PKEY_size(VYR_Status* status, VYR_Context* ctx, const VYR_EVP_PKEY* key);
/* An RSA public key from its PKCS #1 DER form. With key and *key set the key
 * object is filled in place; *data advances past the bytes read. Null on
 * failure (a given key object is not freed). */
QORVEX_API VYR_EVP_PKEY* VYR_d2i_PublicKey(VYR_Status* status, VYR_Context* ctx, int type,
                                           VYR_EVP_PKEY** key, const unsigned char** data,
                                           long length);

/* Base64 decoding (lines of up to 64 characters, "=" padding). */
QORVEX_API VYR_EVP_ENCODE_CTX* VYR_EVP_ENCODE_CTX_new(VYR_Status* status, VYR_Context* ctx);
QORVEX_API void VYR_EVP_ENCODE_CTX_free(VYR_Status* status, VYR_Context* ctx,
                                        VYR_EVP_ENCODE_CTX* ectx);
QORVEX_API void VYR_EVP_DecodeInit(VYR_Status* status, VYR_Context* ctx, VYR_EVP_ENCODE_CTX* ectx);
/* -1 error, 0 the last block was seen, 1 more input expected. */
QORVEX_API int VYR_EVP_DecodeUpdate(VYR_Status* status, VYR_Context* ctx, VYR_EVP_ENCODE_CTX* ectx,
                                    unsigned char* out, int* outLength, const unsigned char* in,
                                    int inLength);
/* 1 ok, -1 error. */
QORVEX_API int VYR_EVP_DecodeFinal(VYR_Status* status, VYR_Context* ctx, VYR_EVP_ENCODE_CTX* ectx,
                                   unsigned char* out, int* outLength);
/* END VYR SECTION */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* ===== libqor7cms.so: the toolkit's C++ classes ===== */
/* BEGIN CMS SECTION */
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

/* A text; ordered by plain byte comparison. */
class QORVEX_API QorString {
 public:
    QorString() = default;
    QorString(const char* text);  // NOLINT: texts convert freely, as std::string does
    QorString(std::string_view text);
    QorString(const std::string& text);
    const char* c_str() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::string& str() const { return text_; }
    QorString& operator+=(std::string_view more);
    friend bool operator<(const QorString& a, const QorString& b) { return a.text_ < b.text_; }
    friend bool operator==(const QorString& a, const QorString& b) { return a.text_ == b.text_; }

 private:
    std::string text_;
};

/* A byte buffer, always followed by a zero byte so that it reads as a text.
 * A sensitive buffer (and every copy of it) is wiped whenever its bytes are
 * released or replaced. */
class QORVEX_API QorBuffer {
 public:
    QorBuffer();
    QorBuffer(const void* data, std::size_t length);
    explicit QorBuffer(std::string_view text);
    QorBuffer(const QorBuffer& other);
    QorBuffer(QorBuffer&& other) noexcept;
    QorBuffer& operator=(const QorBuffer& other);
    QorBuffer& operator=(QorBuffer&& other) noexcept;
    ~QorBuffer();

    void assign(const void* data, std::size_t length);
    void clear();
    void setSensitiveData(bool sensitive = true) { sensitive_ = sensitive; }
    bool isSensitiveData() const { return sensitive_; }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t length() const { return bytes_.size() - 1; }
    bool empty() const { return length() == 0; }
    const char* c_str() const { return reinterpret_cast<const char*>(bytes_.data()); }

 private:
    void release() noexcept;
    std::vector<unsigned char> bytes_;
    bool sensitive_ = false;
};

/* The toolkit trace of one component (the sys library's trace). */
class QORVEX_API QorTrace {
 public:
    explicit QorTrace(uint32_t component) : component_(component) {}
    void write(int32_t level, const char* text) const;

 private:
    uint32_t component_;
};

/* The toolkit's exception: where it was thrown, a code and a message. */
class QORVEX_API QorException {
 public:
    QorException(const char* file, int line, int32_t error, const QorString& message);
    QorException(const char* file, int line, int32_t error, const QorString& message,
                 int32_t extra);
    QorException(const QorException& other) = default;
    QorException& operator=(const QorException& other) = default;
    virtual ~QorException();
    virtual bool isKindOf(const char* name) const;
    virtual const char* getInstanceName() const;
    virtual std::ostream& dump(std::ostream& out) const;
    virtual void trace(int32_t level, QorTrace& trace) const;

    static const char* getClassName();
    int32_t getError() const { return error_; }
    const QorString& getMessage() const { return message_; }
    const char* getFile() const { return file_; }
    int getLine() const { return line_; }
    int32_t getExtra() const { return extra_; }

 private:
    const char* file_;
    int line_;
    int32_t error_;
    QorString message_;
    int32_t extra_ = 0;
};

/* Process-wide settings of the CMS classes. */
class QORVEX_API QorCMSGlobal {
 public:
    /* T.61 strings of names are read as Latin-1 (off: a T.61 value that is
     * not plain ASCII is shown as the hexadecimal of its encoding). */
    static void setT61asLatin1(bool on);
    static bool isT61asLatin1();
};

class QORVEX_API QorUtility {
 public:
    static QorString numToString(int64_t number);
    /* Base64 as MIME bodies carry it (RFC 2045: line breaks and other
     * characters outside the alphabet skipped); false, and out cleared, for
     * text that does not decode. */
    static bool decodeBase64(const unsigned char* text, std::size_t length, QorBuffer& out);
};

/* An X.500 name, held as its DER encoding. */
class QORVEX_API QorASNX500Name {
 public:
    QorASNX500Name() = default;
    /* Throws QorException (code 2) when the bytes are not one DER name. */
    QorASNX500Name(const unsigned char* der, std::size_t length);
    const std::vector<unsigned char>& der() const { return der_; }

 private:
    std::vector<unsigned char> der_;
};

/* An X.509 certificate (RFC 5280) decoded from DER. */
class QORVEX_API QorASNx509Certificate {
 public:
    /* Throws QorException (code 2) when the bytes are not exactly one DER
     * certificate. */
    void decode(const unsigned char* der, std::size_t length);
    const QorASNX500Name& getSubject() const { return subject_; }
    const QorASNX500Name& getIssuer() const { return issuer_; }

 private:
    QorASNX500Name subject_;
    QorASNX500Name issuer_;
};

/* The toolkit's failure code for a GeneralName alternative it cannot set. */
#define QORASN_ERR_UNSUPPORTED_CHOICE 571002

/* Object identifiers of the certificate extensions built here. */
struct QORVEX_API QorASNOID {
    static const char VALUE_BasicConstraints[];        /* 2.5.29.19 */
    static const char VALUE_SubjectAlternativeName[];  /* 2.5.29.17 */
};

/* One GeneralName (RFC 5280), a CHOICE: rfc822Name (1), dNSName (2) and
 * uniformResourceIdentifier (5) as IA5String, directoryName (3) from the DER
 * of a Name, iPAddress (6) as 4 or 16 octets, registeredID (7) from an array
 * of 32-bit object-identifier components in host order. Setting any other
 * alternative throws QORASN_ERR_UNSUPPORTED_CHOICE; a value the alternative
 * cannot hold throws code 2. */
class QORVEX_API QorASNGeneralName {
 public:
    void set(int choice, const unsigned char* value, std::size_t length);
    std::vector<unsigned char> encode() const;

 private:
    int choice_ = 0;
    std::vector<unsigned char> value_;
};

/* GeneralNames ::= SEQUENCE OF GeneralName. */
class QORVEX_API QorASNGeneralNames {
 public:
    void add(const QorASNGeneralName& name) { names_.push_back(name); }
    bool empty() const { return names_.empty(); }
    std::vector<unsigned char> encode() const;

 private:
    std::vector<QorASNGeneralName> names_;
};

/* BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE } (no path length). */
class QORVEX_API QorASNXBasicConstraints {
 public:
    void setCA(bool ca) { ca_ = ca; }
    std::vector<unsigned char> encode() const;

 private:
    bool ca_ = false;
};

/* Extensions ::= SEQUENCE OF Extension, in the order added. */
class QORVEX_API QorASNx509Extensions {
 public:
    /* The dotted object identifier, the critical flag and the DER of the
     * extension's value; throws code 2 for an identifier that is not one. */
    void add(const char* oid, bool critical, const std::vector<unsigned char>& value);
    bool empty() const { return extensions_.empty(); }
    std::vector<unsigned char> encode() const;

 private:
    std::vector<std::vector<unsigned char>> extensions_;
};

/* A PKCS#10 certification request (RFC 2986) decoded from DER. */
class QORVEX_API QorASNPKCS10CertRequest {
 public:
    /* Throws QorException (code 2) when the bytes are not exactly one DER
     * request. */
    void decode(const unsigned char* der, std::size_t length);
    const QorASNX500Name& getSubject() const { return subject_; }
    int32_t getVersion() const { return version_; }

 private:
    QorASNX500Name subject_;
    int32_t version_ = 0;
};

class QORVEX_API QorASNUtility {
 public:
    /* The RFC 2253 text of the name (last RDN first); the empty name gives "". */
    static QorString getRFC2253String(const QorASNX500Name& name);
    /* The name of an RFC 2253 text: RDNs separated by "," (or ";"), values of
     * one RDN by "+", types as short names (CN, O, OU, L, ST, C, DC, ...) or
     * dotted identifiers, values with "\" escapes, quoted or as "#" and the
     * hexadecimal of a DER string. Throws QorException (code 2) for text that
     * is not one; "" is the empty name. */
    static void setRFC2253Name(QorASNX500Name& out, const char* text);
};

struct QORVEX_API QorKRYAttachInfo {
    enum Kind { SOFTWARE };
};

/* Chooses the implementation of the algorithms; software only. */
class QORVEX_API QorKRYCompositeAlgorithmFactory {
 public:
    void attach(QorKRYAttachInfo::Kind kind) { attached_ = kind == QorKRYAttachInfo::SOFTWARE; }
    bool isAttached() const { return attached_; }

 private:
    bool attached_ = false;
};

class QORVEX_API QorKRYUtility {
 public:
    /* The 20-byte SHA-1 digest; throws QorException (code 32) on a factory
     * without an implementation attached or a digest failure. */
    static QorBuffer digestData_SHA1(const QorBuffer& data,
                                     const QorKRYCompositeAlgorithmFactory& factory);
};
/* END CMS SECTION */
#endif /* __cplusplus */

#endif /* QORVEX_QORVEX_H */
