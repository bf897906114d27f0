/*
 * Builds X.509 certificates and P-256 keys with OpenSSL at run time and returns each as PEM bytes
 * and as Qt objects. One helper, make, fills in the serial, validity, subject, issuer and
 * extensions, then signs with the signer's key, or with the new key when there is no signer. The
 * three public functions only choose make's arguments. Any OpenSSL failure along the way yields an
 * empty TestCertificate, which isValid reports as invalid. Serial numbers come from one counter
 * that grows across all calls in the process.
 */
#include "support/testcertificates.h"

#include <QHostAddress>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Lets unique_ptr release each OpenSSL object with that type's own free function, passed as the
// template argument.
template<auto Free>
struct Deleter
{
    template<typename T>
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

KeyPtr newKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

// BIO_get_mem_data only points into memory the BIO owns, so the bytes are copied into the
// QByteArray before the caller frees the BIO. An empty or failed BIO gives an empty array.
QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, int(size)) : QByteArray();
}

QByteArray keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The null cipher and password arguments write the key unencrypted, which lets the QSslKey
    // constructor in make read it without a pass phrase.
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        return {};
    return drain(bio.get());
}

QByteArray certificatePem(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), certificate))
        return {};
    return drain(bio.get());
}

bool addExtension(X509* certificate, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

TestCertificate make(const QString& name, bool isAuthority, const TestCertificate* signer, int notBeforeDays,
                     int validDays)
{
    static long serial = 1;
    KeyPtr key = newKey();
    CertPtr certificate(X509_new());
    if (!key || !certificate)
        return TestCertificate();
    // The version field counts from zero, so 2 marks a version 3 certificate, the version that
    // carries extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Days are turned into seconds from now. The authority passes -1 and 365, so its notBefore is
    // one day ago and its notAfter is (-1 + 365) days, that is 364 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), long(notBeforeDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), long(notBeforeDays + validDays) * 86400);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const QByteArray commonName = name.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0);

    CertPtr signerCertificate;
    KeyPtr signerKey;
    if (signer) {
        const QByteArray pem = signer->certificatePem;
        BioPtr certBio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
        signerCertificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        BioPtr keyBio(BIO_new_mem_buf(signer->keyPem.constData(), int(signer->keyPem.size())));
        signerKey.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!signerCertificate || !signerKey)
            return TestCertificate();
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(signerCertificate.get()));
    } else {
        X509_set_issuer_name(certificate.get(), subject);
    }
    // The extension context needs the issuer for fields derived from it; a self-signed certificate
    // is its own issuer.
    X509* issuer = signer ? signerCertificate.get() : certificate.get();

    bool ok = true;
    if (isAuthority) {
        ok = addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:TRUE")
             && addExtension(certificate.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        const bool isAddress = !QHostAddress(name).isNull();
        const QByteArray altName = (isAddress ? QByteArrayLiteral("IP:") : QByteArrayLiteral("DNS:")) + commonName;
        ok = addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE")
             && addExtension(certificate.get(), issuer, NID_subject_alt_name, altName)
             && addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
    }
    ok = ok && addExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
    if (!ok || !X509_sign(certificate.get(), signer ? signerKey.get() : key.get(), EVP_sha256()))
        return TestCertificate();

    TestCertificate made;
    made.certificatePem = certificatePem(certificate.get());
    made.keyPem = keyPem(key.get());
    made.certificate = QSslCertificate(made.certificatePem, QSsl::Pem);
    made.key = QSslKey(made.keyPem, QSsl::Ec, QSsl::Pem);
    return made;
}

} // namespace

namespace TestCertificates {

TestCertificate authority(const QString& commonName)
{
    return make(commonName, true, nullptr, -1, 365);
}

TestCertificate issuedBy(const TestCertificate& authority, const QString& name, int notBeforeDays, int validDays)
{
    return make(name, false, &authority, notBeforeDays, validDays);
}

TestCertificate selfSigned(const QString& name, int notBeforeDays, int validDays)
{
    return make(name, false, nullptr, notBeforeDays, validDays);
}

} // namespace TestCertificates
