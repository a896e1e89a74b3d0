// Certificates and key pairs on the token by name, judged by pkcs11-tool
// and the openssl tool.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "bridge_token.h"
#include "tqp11certs.h"

namespace {

using namespace bridgetest;

class CertsByName : public TokenKeys {
protected:
    // pkcs11-tool's view of the token's objects.
    std::string objects() { return peer("-O"); }
    Bytes peerRead(const std::string &type, const std::string &selector) {
        const std::string out = token.file("read" + std::to_string(++reads_) + ".der");
        peer("--read-object --type " + type + " " + selector + " --output-file '" + out + "'");
        return tqtest::readFile(out);
    }
    void peerWriteCert(const std::string &name, const std::string &label, const std::string &idHex,
                       const std::string &extra = "") {
        peer("--write-object '" + pkcs7File(name + ".der") + "' --type cert --label '" + label + "' --id " +
             idHex + " " + extra);
    }
    // Signs a file with the token key of the label and checks it with the
    // public key of a PEM key.
    void expectPeerSignature(const std::string &label, const std::string &keyPem) {
        const std::string data = file("data" + std::to_string(++reads_), tqtest::randomBytes(300, 3));
        const std::string sig = token.file("sig" + std::to_string(reads_));
        peer("--sign --mechanism SHA256-RSA-PKCS --label '" + label + "' --input-file '" + data +
             "' --output-file '" + sig + "'");
        const std::string pub = token.file("pub" + std::to_string(reads_) + ".pem");
        sh("openssl rsa -in '" + keyPem + "' -pubout -out '" + pub +
           "' 2>/dev/null && openssl dgst -sha256 -verify '" + pub + "' -signature '" + sig + "' '" + data +
           "' | grep -q 'Verified OK'");
    }
    // pkcs11-tool writes certificates as public objects only.
    void writePrivateCertificate(const std::string &name, const std::string &label, const Bytes &id) {
        const Bytes der = tqtest::readFile(pkcs7File(name + ".der"));
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE attributes[] = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_CERTIFICATE_TYPE, &type, sizeof type},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &yes, sizeof yes},
            {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
            {CKA_ID, const_cast<unsigned char *>(id.data()), id.size()},
            {CKA_SUBJECT, const_cast<unsigned char *>(der.data()), 0},
            {CKA_VALUE, const_cast<unsigned char *>(der.data()), der.size()},
        };
        CK_OBJECT_HANDLE handle = 0;
        // SoftHSM2 wants a subject; an empty one serves.
        ASSERT_EQ(session.module->C_CreateObject(session.sessionHandle, attributes, 8, &handle), CKR_OK);
    }
    std::string longLabel() const { return std::string(300, 'L'); }
    int reads_ = 0;
};

TEST_F(CertsByName, CertificateObjectsCarryTheirNamesAndParts) {
    HandleOwner signer(certificate(pkcs7File("signer.pem")));
    ASSERT_EQ(TQXP11Crypt_WriteCertificate(&session, signer.get(), "with-id", "my-id", 0), TQ_RTN_OK);
    ASSERT_EQ(TQXP11Crypt_WriteCertificate(&session, signer.get(), "no-id", nullptr, 0), TQ_RTN_OK);
    EXPECT_EQ(peerRead("cert", "--label with-id"), tqtest::readFile(pkcs7File("signer.der")));
    const std::string listed = objects();
    // "my-id" as bytes; the serial decodes only from a whole DER INTEGER.
    EXPECT_NE(listed.find("label:      with-id"), std::string::npos) << listed;
    EXPECT_NE(listed.find("ID:         6d792d6964"), std::string::npos) << listed;
    EXPECT_NE(listed.find("serial:     3001"), std::string::npos) << listed;

    TQXP11_OBJECT read{};
    ASSERT_EQ(TQXP11Crypt_ReadObject(&session, "no-id", TQXP11_KIND_CERTIFICATE, 0, 0, &read), TQ_RTN_OK);
    EXPECT_EQ(read.valueRecord->certificate.id.length, 0u);
    X509 *x509 = nullptr;
    ASSERT_EQ(tqxCryptGetHandle(reinterpret_cast<void **>(&x509), signer.get(), TQXCRYPT_KIND_CERTIFICATE),
              0);
    unsigned char *serial = nullptr;
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &serial);
    EXPECT_EQ(p11test::bytesOf(read.valueRecord->certificate.serialNumber),
              Bytes(serial, serial + serialLength));
    OPENSSL_free(serial);
    TQXP11_FreeObject(&read);

    HandleOwner key(softwarePrivateKey(pkcs7File("signer.key.pem")));
    const tqtest::CodeCase cases[] = {
        {"null handle", TQXP11Crypt_WriteCertificate(&session, nullptr, "x", nullptr, 0),
         TQ_RTN_BAD_ARGUMENT},
        {"key handle", TQXP11Crypt_WriteCertificate(&session, key.get(), "x", nullptr, 0),
         TQ_RTN_WRONG_HANDLE},
        {"null session", TQXP11Crypt_WriteCertificate(nullptr, signer.get(), "x", nullptr, 0),
         TQ_RTN_BAD_ARGUMENT},
        {"label in use", TQXP11Crypt_WriteCertificate(&session, signer.get(), "no-id", nullptr, 0),
         TQP11_RTN_OBJECT_EXIST},
        {"label too long",
         TQXP11Crypt_WriteCertificate(&session, signer.get(), longLabel().c_str(), nullptr, 0),
         TQ_RTN_BAD_ARGUMENT},
    };
    tqtest::expectCodes(cases);
}

TEST_F(CertsByName, KeyWritersStoreWhatThePeerSignsWith) {
    HandleOwner key(softwarePrivateKey(pkcs7File("signer.key.pem")));
    ASSERT_EQ(TQP11Crypt_WriteRSAPrivateKey(&session, key.get(), "pair", "kid", 0), TQ_RTN_OK);
    expectPeerSignature("pair", pkcs7File("signer.key.pem"));
    const Bytes publicDer =
        shBytes("openssl rsa -in '" + pkcs7File("signer.key.pem") + "' -pubout -outform DER 2>/dev/null");
    EXPECT_EQ(peerRead("pubkey", "--label pair"), publicDer);

    HandleOwner publicKey;
    ASSERT_EQ(TQXCrypt_GetPublicKey(key.get(), publicKey.out()), 0);
    ASSERT_EQ(TQP11Crypt_WriteRSAPublicKey(&session, publicKey.get(), "public-only", "pid", 0), TQ_RTN_OK);
    EXPECT_EQ(peerRead("pubkey", "--label public-only"), publicDer);
    const std::string listed = objects();
    EXPECT_EQ(listed.find("Private Key Object; RSA \n  label:      public-only"), std::string::npos)
        << listed;
    EXPECT_EQ(TQP11Crypt_WriteRSAPrivateKey(&session, key.get(), "pair", "kid", 0), TQP11_RTN_OBJECT_EXIST);
    // A public key holds no private numbers to write.
    EXPECT_EQ(TQP11Crypt_WriteRSAPrivateKey(&session, publicKey.get(), "nothing", "x", 0),
              TQ_RTN_NOT_PRESENT);
}

TEST_F(CertsByName, PrivateKeyTextsPlainAndEncrypted) {
    const std::string keyPem = pkcs7File("recipient.key.pem");
    const std::string encrypted =
        sh("openssl rsa -in '" + keyPem + "' -aes256 -passout pass:secret 2>/dev/null");
    ASSERT_EQ(TQP11_WritePrivateKey(&session, pem("recipient.key.pem").c_str(), "plain", "p", nullptr, 0),
              TQ_RTN_OK);
    ASSERT_EQ(TQP11_WritePrivateKey(&session, encrypted.c_str(), "encrypted", "e", "secret", 0), TQ_RTN_OK);
    expectPeerSignature("plain", keyPem);
    expectPeerSignature("encrypted", keyPem);

    testing::internal::CaptureStdout();
    const int rc = TQP11_WritePrivateKey(
        &session, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", "bad", "b",
        nullptr, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, TQ_RTN_INVALID_KEY);
    EXPECT_EQ(printed, "TQ_RTN_INVALID_KEY\n");
    EXPECT_EQ(TQP11_WritePrivateKey(&session, "", "bad", "b", nullptr, 0), TQ_RTN_BAD_ARGUMENT);
}

TEST_F(CertsByName, PfxFilesOfBothGenerationsAndAWrongPassword) {
    for (const char *form : {"", "-legacy"}) {
        SCOPED_TRACE(*form ? form : "3.0 defaults");
        const std::string label = std::string("pfx") + form;
        const Bytes pfx = shBytes("openssl pkcs12 -export " + std::string(form) + " -inkey '" +
                                  pkcs7File("signer.key.pem") + "' -in '" + pkcs7File("signer.pem") +
                                  "' -certfile '" + pkcs7File("chain.pem") + "' -passout pass:pw");
        EXPECT_EQ(TQP11Crypt_WritePFX(&session, pfx.data(), static_cast<int>(pfx.size()), "wrong",
                                      label.c_str(), "id", 0),
                  TQ_RTN_P12_BAD_MAC);
        EXPECT_EQ(objects().find(label), std::string::npos);
        ASSERT_EQ(TQP11Crypt_WritePFX(&session, pfx.data(), static_cast<int>(pfx.size()), "pw", label.c_str(),
                                      "id", 0),
                  TQ_RTN_OK);
        EXPECT_EQ(peerRead("cert", "--label " + label), tqtest::readFile(pkcs7File("signer.der")));
        expectPeerSignature(label, pkcs7File("signer.key.pem"));
        const tqtest::CodeCase cases[] = {
            {"cut short",
             TQP11Crypt_WritePFX(&session, pfx.data(), static_cast<int>(pfx.size() / 2), "pw", "cut", "id",
                                 0),
             TQ_RTN_BAD_PKCS12},
            {"empty", TQP11Crypt_WritePFX(&session, pfx.data(), 0, "pw", "cut", "id", 0),
             TQ_RTN_BAD_ARGUMENT},
            {"negative", TQP11Crypt_WritePFX(&session, pfx.data(), -1, "pw", "cut", "id", 0),
             TQ_RTN_BAD_ARGUMENT},
        };
        tqtest::expectCodes(cases);
    }
}

TEST_F(CertsByName, CertificateTextsX509AndPkcs7) {
    ASSERT_EQ(TQP11_WriteX509Cert(&session, pem("recipient.pem").c_str(), "x509", "a", 0), TQ_RTN_OK);
    const std::string p7 = sh("openssl crl2pkcs7 -nocrl -certfile '" + pkcs7File("chain.pem") +
                              "' -certfile '" + pkcs7File("signer.pem") + "'");
    ASSERT_EQ(TQP11_WriteP7Cert(&session, p7.c_str(), "p7", "b", 0), TQ_RTN_OK);
    EXPECT_EQ(peerRead("cert", "--label x509"), tqtest::readFile(pkcs7File("recipient.der")));
    EXPECT_EQ(peerRead("cert", "--label p7"), tqtest::readFile(pkcs7File("signer.der")));
    const tqtest::CodeCase cases[] = {
        {"no certificate", TQP11_WriteX509Cert(&session, "not a certificate", "c", "a", 0),
         TQ_RTN_BAD_BASE64},
        {"no PKCS#7", TQP11_WriteP7Cert(&session, pem("signer.pem").c_str(), "c", "a", 0), TQ_RTN_BAD_BASE64},
        {"empty", TQP11_WriteX509Cert(&session, "", "c", "a", 0), TQ_RTN_BAD_ARGUMENT},
        {"null", TQP11_WriteP7Cert(&session, nullptr, "c", "a", 0), TQ_RTN_BAD_ARGUMENT},
    };
    tqtest::expectCodes(cases);
}

TEST_F(CertsByName, AcceptedCertificatesTakeTheirKeysLabelAndWholeId) {
    EXPECT_EQ(TQP11_AcceptCert(&session, pem("signer.pem").c_str(), 0), TQP11_RTN_OBJECT_NOT_EXIST);
    // The ID's zero byte must not end it.
    peer("--keypairgen --key-type rsa:2048 --label generated --id 00ff0001");
    importPair(pkcs7File("other.key.pem"), "unrelated", "77");
    const std::string publicKey = token.file("generated.pub.der");
    peer("--read-object --type pubkey --label generated --output-file '" + publicKey + "'");
    const std::string dir = token.file("");
    sh("openssl rsa -pubin -inform DER -in '" + publicKey + "' -out '" + dir +
       "gen.pub.pem' 2>/dev/null && "
       "openssl req -new -key '" +
       pkcs7File("other.key.pem") + "' -subj /CN=Generated -out '" + dir +
       "gen.csr' && "
       "openssl x509 -req -in '" +
       dir + "gen.csr' -force_pubkey '" + dir + "gen.pub.pem' -CA '" + pkcs7File("inter.pem") + "' -CAkey '" +
       pkcs7File("inter.key.pem") + "' -set_serial 77 -days 30 -out '" + dir + "gen.pem' 2>/dev/null");
    const std::string certText = tqtest::readText(dir + "gen.pem");
    ASSERT_EQ(TQP11_AcceptCert(&session, certText.c_str(), 0), TQ_RTN_OK);
    const Bytes der = shBytes("openssl x509 -in '" + dir + "gen.pem' -outform DER");
    EXPECT_EQ(peerRead("cert", "--id 00ff0001"), der);
    EXPECT_EQ(peerRead("cert", "--label generated"), der);

    // From a PKCS#7 text, and no key matching.
    peer("--delete-object --type cert --label generated");
    const std::string p7 = sh("openssl crl2pkcs7 -nocrl -certfile '" + dir + "gen.pem' -certfile '" +
                              pkcs7File("chain.pem") + "'");
    ASSERT_EQ(TQP11_AcceptCert(&session, p7.c_str(), 0), TQ_RTN_OK);
    EXPECT_EQ(peerRead("cert", "--id 00ff0001"), der);
    EXPECT_EQ(TQP11_AcceptCert(&session, pem("signer.pem").c_str(), 0), TQ_RTN_KEY_MISMATCH);
    EXPECT_EQ(TQP11_AcceptCert(&session, "", 0), TQ_RTN_BAD_ARGUMENT);
    EXPECT_EQ(TQP11_AcceptCert(&session, "neither certificate nor PKCS#7", 0), TQ_RTN_BAD_BASE64);
}

TEST_F(CertsByName, ReadersByLabelByIdAndPrivate) {
    // Ours first: SoftHSM2 looks for other processes' objects on its next search.
    writePrivateCertificate("other", "hidden", {0x03});
    peerWriteCert("signer", "signer", "01");
    peerWriteCert("recipient", "recipient", "02");
    struct Row {
        const char *what;
        int (*read)(TQXP11_SESSION *, const char *, int, TQXCRYPT_HANDLE **);
        const char *name;
        int flags;
        const char *expected;  // fixture whose DER must come back, or null
        int rc;
    } rows[] = {
        {"label", TQXP11Crypt_ReadCertificate, "recipient", 0, "recipient", TQ_RTN_OK},
        {"CKA_ID", TQXP11Crypt_ReadCertificate, "02", TQXP11_BY_CKA_ID, "recipient", TQ_RTN_OK},
        {"CKA_ID lower-case", TQXP11Crypt_ReadCertificateWithCKAID, "01", 0, "signer", TQ_RTN_OK},
        {"private by label", TQXP11Crypt_ReadCertificateWithLabel, "hidden", TQXP11_PRIVATE_CERT, "other",
         TQ_RTN_OK},
        {"private by CKA_ID", TQXP11Crypt_ReadCertificateWithCKAID, "03", TQXP11_PRIVATE_CERT, "other",
         TQ_RTN_OK},
        {"private, public asked", TQXP11Crypt_ReadCertificate, "hidden", 0, nullptr,
         TQP11_RTN_OBJECT_NOT_EXIST},
        {"unknown CKA_ID", TQXP11Crypt_ReadCertificate, "0102", TQXP11_BY_CKA_ID, nullptr,
         TQP11_RTN_OBJECT_NOT_EXIST},
        {"one-character ID", TQXP11Crypt_ReadCertificate, "1", TQXP11_BY_CKA_ID, nullptr,
         TQ_RTN_BAD_ARGUMENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HandleOwner read;
        ASSERT_EQ(row.read(&session, row.name, row.flags, read.out()), row.rc);
        if (!row.expected) continue;
        BlobOwner der;
        ASSERT_EQ(TQXCrypt_EncodeObject(read.get(), TQXCRYPT_KIND_CERTIFICATE, &der, 0, nullptr), 0);
        EXPECT_EQ(der.bytes(), tqtest::readFile(pkcs7File(std::string(row.expected) + ".der")));
    }
    char *text = nullptr;
    ASSERT_EQ(TQP11_ReadCertificate(&session, "01", TQXP11_BY_CKA_ID, &text), TQ_RTN_OK);
    EXPECT_EQ(std::string(text), sh("openssl base64 -in '" + pkcs7File("signer.der") + "'"));
    TQCryptMemFree(text);

    TQXP11_OBJECT *list = nullptr;
    CK_ULONG count = 0;
    ASSERT_EQ(TQXP11Crypt_ListCerts(&session, 0, &list, &count), TQ_RTN_OK);
    EXPECT_EQ(count, 2u);  // the public ones
    TQXP11_ReleaseObjectList(list, count);
}

TEST_F(CertsByName, KeyUsageChoosesTheLatestEndAmongQualifiers) {
    TQXP11_OBJECT *list = nullptr;
    CK_ULONG count = 0;
    int index = 7;
    EXPECT_EQ(TQXP11Crypt_GetCertByKeyUsage(&session, 0, 0x80, &index, &list, &count), TQ_RTN_NO_CERTIFICATE);
    EXPECT_EQ(index, -1);
    const std::string dir = token.file("");
    struct Made {
        const char *name, *usage;
        int days;
    } made[] = {{"short", "digitalSignature", 30},
                {"long", "digitalSignature,nonRepudiation", 90},
                {"longest", "keyEncipherment", 400}};
    for (const Made &m : made) {
        sh("openssl req -x509 -new -key '" + pkcs7File("other.key.pem") + "' -subj /CN=" + m.name +
           " -days " + std::to_string(m.days) + " -addext keyUsage=" + m.usage + " -out '" + dir + m.name +
           ".pem'");
        ASSERT_EQ(
            TQP11_WriteX509Cert(&session, tqtest::readText(dir + m.name + ".pem").c_str(), m.name, m.name, 0),
            TQ_RTN_OK);
    }
    // A certificate without the extension never qualifies.
    ASSERT_EQ(TQP11_WriteX509Cert(&session, pem("other.pem").c_str(), "none", "n", 0), TQ_RTN_OK);
    auto chosen = [&](int usage, int expectedRc) {
        index = 7;
        EXPECT_EQ(TQXP11Crypt_GetCertByKeyUsage(&session, 0, usage, &index, &list, &count), expectedRc);
        EXPECT_EQ(count, 4u);
        std::string label = index >= 0 && list ? list[index].label : "";
        TQXP11_ReleaseObjectList(list, count);
        list = nullptr;
        return label;
    };
    EXPECT_EQ(chosen(0x80, TQ_RTN_OK), "long");
    EXPECT_EQ(chosen(0xC0, TQ_RTN_OK), "long");
    EXPECT_EQ(chosen(0, TQ_RTN_OK), "longest");
    EXPECT_EQ(chosen(0x01, TQ_RTN_NO_CERTIFICATE), "");
    EXPECT_EQ(index, -1);
}

TEST_F(CertsByName, DeletingByLabelAndById) {
    peerWriteCert("signer", "first", "0a0b");
    peerWriteCert("recipient", "second", "0a0b");
    peerWriteCert("other", "third", "0c");
    // An empty ID text names no ID: the certificate stored without one stays.
    HandleOwner signer(certificate(pkcs7File("signer.pem")));
    ASSERT_EQ(TQXP11Crypt_WriteCertificate(&session, signer.get(), "no-id", nullptr, 0), TQ_RTN_OK);
    EXPECT_EQ(TQXP11Crypt_DeleteObject(&session, "", TQXP11_KIND_CERTIFICATE, 0, TQXP11_BY_CKA_ID),
              TQ_RTN_BAD_ARGUMENT);
    EXPECT_NE(objects().find("label:      no-id"), std::string::npos);
    ASSERT_EQ(TQXP11Crypt_DeleteObject(&session, "no-id", TQXP11_KIND_CERTIFICATE, 0, 0), TQ_RTN_OK);
    ASSERT_EQ(TQXP11Crypt_DeleteObject(&session, "third", TQXP11_KIND_CERTIFICATE, 0, 0), TQ_RTN_OK);
    // Every object of the ID goes, whatever its label.
    ASSERT_EQ(TQXP11Crypt_DeleteObject(&session, "0A0b", TQXP11_KIND_CERTIFICATE, 0, TQXP11_BY_CKA_ID),
              TQ_RTN_OK);
    EXPECT_EQ(objects().find("Certificate Object"), std::string::npos);
    const tqtest::CodeCase cases[] = {
        {"label gone", TQXP11Crypt_DeleteObject(&session, "third", TQXP11_KIND_CERTIFICATE, 0, 0),
         TQP11_RTN_OBJECT_NOT_EXIST},
        {"ID gone", TQXP11Crypt_DeleteObject(&session, "0a0b", TQXP11_KIND_CERTIFICATE, 0, TQXP11_BY_CKA_ID),
         TQP11_RTN_OBJECT_NOT_EXIST},
        {"not hex", TQXP11Crypt_DeleteObject(&session, "zz", TQXP11_KIND_CERTIFICATE, 0, TQXP11_BY_CKA_ID),
         TQ_RTN_BAD_HEX},
        {"null session", TQXP11Crypt_DeleteObject(nullptr, "x", TQXP11_KIND_CERTIFICATE, 0, 0),
         TQ_RTN_BAD_ARGUMENT},
    };
    tqtest::expectCodes(cases);
}

TEST_F(CertsByName, DeletingAKeySetByItsCertificate) {
    importPair(pkcs7File("signer.key.pem"), "set", "01");
    peerWriteCert("signer", "set", "01");
    importPair(pkcs7File("recipient.key.pem"), "kept", "02");
    peerWriteCert("recipient", "kept", "02");
    peerWriteCert("other", "lonely", "03");  // no keys of its own
    ASSERT_EQ(TQXP11Crypt_DeleteCertificate(&session, pem("signer.pem").c_str(), 0), TQ_RTN_OK);
    ASSERT_EQ(TQXP11Crypt_DeleteCertificate(&session, pem("other.pem").c_str(), 0), TQ_RTN_OK);
    std::string listed = objects();
    EXPECT_EQ(listed.find("label:      set"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("label:      lonely"), std::string::npos) << listed;
    EXPECT_NE(listed.find("label:      kept"), std::string::npos) << listed;
    EXPECT_EQ(TQXP11Crypt_DeleteCertificate(&session, pem("signer.pem").c_str(), 0), TQ_RTN_KEY_MISMATCH);

    // Without a login the private key stays, and the result says so.
    ASSERT_EQ(TQXP11_Logout(&session), TQP11_RTN_OK);
    EXPECT_EQ(TQXP11Crypt_DeleteCertificate(&session, pem("recipient.pem").c_str(), 0),
              TQP11_RTN_USER_NOT_LOGGED_IN);
    listed = objects();
    EXPECT_EQ(listed.find("Certificate Object"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Private Key Object; RSA \n  label:      kept"), std::string::npos) << listed;
}

TEST_F(CertsByName, GeneratedPairsGetDefaultIdsAndSign) {
    struct Row {
        const char *label, *privateId, *publicId, *expectedPrivate, *expectedPublic;
    } rows[] = {
        {"both-null", nullptr, nullptr, TQXP11_DEFAULT_KEY_ID, TQXP11_DEFAULT_KEY_ID},
        {"both-empty", "", "", TQXP11_DEFAULT_KEY_ID, TQXP11_DEFAULT_KEY_ID},
        {"private-only", "mine", "", "mine", TQXP11_DEFAULT_KEY_ID},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        HandleOwner key;
        ASSERT_EQ(TQXP11Crypt_GenerateKeyPair(&session, row.label, row.privateId, row.label, row.publicId,
                                              2048, 0, key.out()),
                  TQ_RTN_OK);
        TQXP11_OBJECT pri{}, pub{};
        ASSERT_EQ(TQXP11Crypt_ReadObject(&session, row.label, TQXP11_KIND_RSA_PRIVATE, 1, 0, &pri),
                  TQ_RTN_OK);
        ASSERT_EQ(TQXP11Crypt_ReadObject(&session, row.label, TQXP11_KIND_RSA_PUBLIC, 0, 0, &pub), TQ_RTN_OK);
        const auto text = [](const TQXP11_BYTES &b) {
            return std::string(reinterpret_cast<char *>(b.data), b.length);
        };
        EXPECT_EQ(text(pri.valueRecord->rsaPrivate.id), row.expectedPrivate);
        EXPECT_EQ(text(pub.valueRecord->rsaPublic.id), row.expectedPublic);
        TQXP11_FreeObject(&pri);
        TQXP11_FreeObject(&pub);

        const Bytes data = tqtest::randomBytes(200, 9);
        BlobOwner signature;
        ASSERT_EQ(TQXCrypt_PureSign(key.get(), data.data(), data.size(),
                                    TQXCRYPT_HASH_SHA256 | TQXCRYPT_PURE_HASH_DATA, &signature),
                  0);
        const std::string dir = token.file(row.label);
        const Bytes pubDer = peerRead("pubkey", std::string("--label ") + row.label);
        tqtest::writeFile(dir + ".pub.der", pubDer);
        tqtest::writeFile(dir + ".data", data);
        tqtest::writeFile(dir + ".sig", signature.bytes());
        sh("openssl dgst -sha256 -keyform DER -verify '" + dir + ".pub.der' -signature '" + dir + ".sig' '" +
           dir + ".data' | grep -q 'Verified OK'");
    }
    HandleOwner key;
    EXPECT_EQ(TQXP11Crypt_GenerateKeyPair(&session, "both-null", nullptr, "new", nullptr, 2048, 0, key.out()),
              TQP11_RTN_OBJECT_EXIST);
    EXPECT_EQ(TQXP11Crypt_GenerateKeyPair(nullptr, "a", nullptr, "a", nullptr, 2048, 0, key.out()),
              TQ_RTN_BAD_ARGUMENT);
}

TEST_F(CertsByName, RenamersAndExtractable) {
    importPair(pkcs7File("signer.key.pem"), "key", "01");
    peerWriteCert("signer", "cert", "01");
    // Kind 19 is a private object whatever flag the caller gives.
    ASSERT_EQ(TQP11_ChangeLabel(&session, "key", TQXP11_KIND_RSA_PRIVATE, 0, "renamed-private", 0),
              TQ_RTN_OK);
    EXPECT_EQ(TQP11_ChangeObjectLabel(&session, "key", TQXP11_KIND_RSA_PUBLIC, 0, "renamed-public", 0),
              TQ_RTN_OK);
    // The caller's flag counts here: no public private key carries the label.
    EXPECT_EQ(TQP11_ChangeObjectLabel(&session, "renamed-private", TQXP11_KIND_RSA_PRIVATE, 0, "x", 0),
              TQP11_RTN_OBJECT_NOT_EXIST);
    EXPECT_EQ(
        TQP11_ChangeObjectLabel(&session, "renamed-private", TQXP11_KIND_RSA_PRIVATE, 1, "private-again", 0),
        TQ_RTN_OK);
    ASSERT_EQ(TQP11_ChangeObjLabelEx(&session, "cert", TQXP11_KIND_CERTIFICATE, "certificate", "new-id", 0),
              TQ_RTN_OK);
    ASSERT_EQ(TQP11_ChangeObjLabel(&session, "private-again", TQXP11_KIND_RSA_PRIVATE, "last", 0), TQ_RTN_OK);
    const std::string listed = objects();
    EXPECT_NE(listed.find("label:      certificate\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("ID:         6e65772d6964"), std::string::npos) << listed;
    EXPECT_NE(listed.find("label:      renamed-public"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Private Key Object; RSA \n  label:      last"), std::string::npos) << listed;

    HandleOwner generated;
    ASSERT_EQ(TQXP11Crypt_GenerateKeyPair(&session, "loose", nullptr, "loose", nullptr, 1024,
                                          TQXP11_EXTRACTABLE, generated.out()),
              TQ_RTN_OK);
    const auto access = [&] {
        const std::string all = objects();
        const size_t at = all.find("Private Key Object; RSA \n  label:      loose");
        const size_t line = all.find("Access:", at);
        return at == std::string::npos ? std::string() : all.substr(line, all.find('\n', line) - line);
    };
    EXPECT_NE(access().find(" extractable"), std::string::npos) << access();
    ASSERT_EQ(TQP11_SetObjExtractable(&session, "loose", TQXP11_KIND_RSA_PRIVATE, CK_FALSE), TQ_RTN_OK);
    EXPECT_EQ(access().find(" extractable"), std::string::npos) << access();
}

// A name beyond the label field is refused before the token hears of it.
TEST_F(CertsByName, LabelsTooLongAreRefusedBeforeAnyTokenCall) {
    const std::string tooLong(256, 'x');
    const char *name = tooLong.c_str();
    shim::reset();
    const tqtest::CodeCase cases[] = {
        {"ChangeObjLabel", TQP11_ChangeObjLabel(&session, name, TQXP11_KIND_CERTIFICATE, "n", 0),
         TQ_RTN_BAD_ARGUMENT},
        {"ChangeObjLabelEx", TQP11_ChangeObjLabelEx(&session, name, TQXP11_KIND_CERTIFICATE, "n", "i", 0),
         TQ_RTN_BAD_ARGUMENT},
        {"ChangeLabel", TQP11_ChangeLabel(&session, name, TQXP11_KIND_CERTIFICATE, 0, "n", 0),
         TQ_RTN_BAD_ARGUMENT},
        {"ChangeObjectLabel", TQP11_ChangeObjectLabel(&session, name, TQXP11_KIND_CERTIFICATE, 0, "n", 0),
         TQ_RTN_BAD_ARGUMENT},
        {"new label", TQP11_ChangeObjectLabel(&session, "n", TQXP11_KIND_CERTIFICATE, 0, name, 0),
         TQ_RTN_BAD_ARGUMENT},
        {"SetObjExtractable", TQP11_SetObjExtractable(&session, name, TQXP11_KIND_RSA_PRIVATE, CK_TRUE),
         TQ_RTN_BAD_ARGUMENT},
        {"DeleteObject", TQXP11Crypt_DeleteObject(&session, name, TQXP11_KIND_CERTIFICATE, 0, 0),
         TQ_RTN_BAD_ARGUMENT},
    };
    tqtest::expectCodes(cases);
    for (const char *call : {"C_FindObjectsInit", "C_SetAttributeValue", "C_DestroyObject"})
        EXPECT_EQ(tokenCalls(call), 0) << call;
    // 255 characters still fit.
    EXPECT_EQ(
        TQXP11Crypt_DeleteObject(&session, std::string(255, 'x').c_str(), TQXP11_KIND_CERTIFICATE, 0, 0),
        TQP11_RTN_OBJECT_NOT_EXIST);
}

}  // namespace
