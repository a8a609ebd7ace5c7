// The launcher's Authenticode signature: WinVerifyTrust checks that it matches the file, and the
// certificate chains of its signer and of its time stamp, as that verification built them, say
// whom it chains to. The verdict reads both chains whatever WinVerifyTrust returned, since it
// gives one code for the first fault it met: a time stamp that chains to the development root
// says TRUST_E_TIME_STAMP of a file that is intact. A development build passes only for the root
// that `make` signs with, whose certificate the kit carries (fixtures\<arch>\development-root.cer),
// compared by its SHA-256 thumbprint: any other root that this system does not trust fails. A
// release never passes by that root, even on a machine that trusts it.

#include "Cases.h"

#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "Handle.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace
{
std::wstring Hex(unsigned long value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", value);
    return text;
}

// The names of the verdicts that WinVerifyTrust gives a file's signature most often.
std::wstring TrustVerdict(HRESULT status)
{
    switch (status)
    {
    case S_OK: return L"WinVerifyTrust accepts it: the signature matches the file and chains to a root this system trusts";
    case TRUST_E_NOSIGNATURE: return L"no signature (TRUST_E_NOSIGNATURE)";
    case TRUST_E_BAD_DIGEST: return L"the file's digest does not match its signature (TRUST_E_BAD_DIGEST)";
    case CERT_E_UNTRUSTEDROOT: return L"chains to a root this system does not trust (CERT_E_UNTRUSTEDROOT)";
    case CERT_E_CHAINING: return L"its certificate chain cannot be built to a trusted root (CERT_E_CHAINING)";
    case CERT_E_EXPIRED: return L"a certificate has expired (CERT_E_EXPIRED)";
    case CERT_E_REVOKED: return L"a certificate was revoked (CERT_E_REVOKED)";
    case TRUST_E_EXPLICIT_DISTRUST: return L"the signer is explicitly distrusted (TRUST_E_EXPLICIT_DISTRUST)";
    case TRUST_E_BASIC_CONSTRAINTS: return L"a certificate may not sign code (TRUST_E_BASIC_CONSTRAINTS)";
    case CRYPT_E_FILE_ERROR: return L"the file cannot be read as a signed file (CRYPT_E_FILE_ERROR)";
    case TRUST_E_SUBJECT_FORM_UNKNOWN: return L"the file is of no form the system can check (TRUST_E_SUBJECT_FORM_UNKNOWN)";
    case TRUST_E_TIME_STAMP: return L"the time stamp or its certificate cannot be verified (TRUST_E_TIME_STAMP)";
    case TRUST_E_COUNTER_SIGNER: return L"the time stamp's signer is not valid (TRUST_E_COUNTER_SIGNER)";
    default: return L"WinVerifyTrust said " + Hex(static_cast<unsigned long>(status));
    }
}

// Verdicts of the file itself, reached before any chain is judged: what WinVerifyTrust says stands.
bool IsVerdictOfTheFile(HRESULT status)
{
    return status == TRUST_E_NOSIGNATURE || status == TRUST_E_BAD_DIGEST || status == CRYPT_E_FILE_ERROR ||
           status == TRUST_E_SUBJECT_FORM_UNKNOWN;
}

// The faults of a certificate chain by name, as CertGetCertificateChain flags them.
std::wstring ChainFaults(DWORD errors)
{
    static const struct
    {
        DWORD flag;
        const wchar_t* name;
    } kFaults[] = {
        {CERT_TRUST_IS_UNTRUSTED_ROOT, L"its root is not among this machine's trusted roots"},
        {CERT_TRUST_IS_PARTIAL_CHAIN, L"it cannot be built up to a root"},
        {CERT_TRUST_IS_NOT_TIME_VALID, L"a certificate is outside its validity period"},
        {CERT_TRUST_IS_REVOKED, L"a certificate was revoked"},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, L"a certificate's signature is not valid"},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, L"a certificate is not for this use"},
        {CERT_TRUST_IS_EXPLICIT_DISTRUST, L"a certificate is explicitly distrusted"},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, L"a certificate's basic constraints are broken"},
        {CERT_TRUST_IS_CYCLIC, L"it is cyclic"},
    };
    std::wstring text;
    DWORD named = 0;
    for (const auto& fault : kFaults)
        if ((errors & fault.flag) != 0)
        {
            text += (text.empty() ? L"" : L", ") + std::wstring(fault.name);
            named |= fault.flag;
        }
    if ((errors & ~named) != 0)
        text += (text.empty() ? L"" : L", ") + std::wstring(L"chain status ") + Hex(errors & ~named);
    return text;
}

std::wstring HexBytes(const std::vector<BYTE>& bytes)
{
    std::wstring text;
    wchar_t pair[3];
    for (const BYTE b : bytes)
    {
        std::swprintf(pair, 3, L"%02X", b);
        text += pair;
    }
    return text;
}

// The provider that hashes with SHA-256 on every system the launcher supports: the default one
// (PROV_RSA_FULL) has no SHA-256 on Windows XP SP3, its AES provider has. Released with the process.
HCRYPTPROV Sha256Provider()
{
    static HCRYPTPROV provider = 0;
    if (provider == 0 && !CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        provider = 0;
    return provider;
}

// The SHA-256 thumbprint of a certificate: the hash of its encoded form, as Windows shows it;
// empty where it cannot be computed.
std::vector<BYTE> Thumbprint(const BYTE* encoded, DWORD size)
{
    std::vector<BYTE> hash(32);
    DWORD length = static_cast<DWORD>(hash.size());
    const HCRYPTPROV provider = Sha256Provider();
    if (provider == 0 || !CryptHashCertificate(provider, CALG_SHA_256, 0, encoded, size, hash.data(), &length))
        return std::vector<BYTE>();
    hash.resize(length);
    return hash;
}

std::wstring SimpleName(PCCERT_CONTEXT certificate)
{
    wchar_t name[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

// A chain that WinVerifyTrust built for the signer or for the time stamp's signer.
struct Chain
{
    bool built = false;
    DWORD errors = 0; // CERT_TRUST_* error flags of the whole chain
    std::wstring signer;
    std::wstring root;
    std::vector<BYTE> rootThumbprint;
};

Chain ReadChain(const CRYPT_PROVIDER_SGNR* signer)
{
    Chain chain;
    if (signer == nullptr)
        return chain;
    if (signer->csCertChain > 0 && signer->pasCertChain != nullptr && signer->pasCertChain[0].pCert != nullptr)
        chain.signer = SimpleName(signer->pasCertChain[0].pCert);
    const CERT_CHAIN_CONTEXT* context = signer->pChainContext;
    if (context == nullptr || context->cChain == 0 || context->rgpChain[0]->cElement == 0)
        return chain;
    const CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
    const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    chain.built = true;
    chain.errors = context->TrustStatus.dwErrorStatus;
    chain.root = SimpleName(root);
    chain.rootThumbprint = Thumbprint(root->pbCertEncoded, root->cbCertEncoded);
    return chain;
}

// What one chain says under the rule in force: it passes when this system trusts its root, or,
// for a development build, when it ends at the kit's development root and has no other fault.
// Under the release rule a chain that ends at the development root fails, trusted or not: a
// machine trusts it where a developer imported it, which makes no file a release.
struct ChainVerdict
{
    bool passes = false;
    std::wstring text;
};

ChainVerdict Judge(const Chain& chain, const std::vector<BYTE>& developmentRoot, bool developmentBuild)
{
    ChainVerdict verdict;
    if (!chain.built)
    {
        verdict.text = L"no certificate chain was built" + (chain.signer.empty() ? L"" : L" for " + Shown(chain.signer));
        return verdict;
    }
    const std::wstring who = L"by " + Shown(chain.signer) + L", root " + Shown(chain.root) + L" (SHA-256 " +
                             HexBytes(chain.rootThumbprint) + L")";
    const bool developmentRooted = !chain.rootThumbprint.empty() && chain.rootThumbprint == developmentRoot;
    if (chain.rootThumbprint.empty())
        verdict.text = who + L": its root's thumbprint could not be computed (no SHA-256 provider), so it cannot be told from the "
                             L"kit's development root";
    else if (developmentRooted && !developmentBuild)
        verdict.text = who + L": its root is the kit's development root" +
                       (chain.errors == 0 ? L", which this machine trusts (someone imported it): a development build, not a release"
                                          : L": a development build, not a release");
    else if (chain.errors == 0)
    {
        verdict.passes = true;
        verdict.text = L"trusted by this system, " + who;
    }
    else if (chain.errors == CERT_TRUST_IS_UNTRUSTED_ROOT && developmentBuild && developmentRooted)
    {
        verdict.passes = true;
        verdict.text = L"intact, not a release: " + who + L" is the kit's development root, which this system does not trust";
    }
    else if (chain.errors == CERT_TRUST_IS_UNTRUSTED_ROOT && developmentBuild)
        verdict.text = who + L": its root is neither among this machine's trusted roots nor the kit's development root (SHA-256 " +
                       HexBytes(developmentRoot) + L")";
    else if (chain.errors == CERT_TRUST_IS_UNTRUSTED_ROOT)
        verdict.text = who + L": its root is not among this machine's trusted roots (CERT_E_UNTRUSTEDROOT). Windows fetches a public "
                             L"authority's root when it first needs it: a machine offline may lack one that others trust";
    else
        verdict.text = who + L": " + ChainFaults(chain.errors);
    return verdict;
}

// What a verification left: the error of its step that reads the file and its digest, and the
// chains of the signer and of the time stamp (the signer's first countersigner), if any.
struct Signature
{
    bool signerFound = false;
    HRESULT fileStepError = S_OK;
    bool timeStamped = false;      // WinVerifyTrust read a signer of the time stamp
    bool carriesTimeStamp = false; // the signature holds a time stamp, read or not
    Chain signer;
    Chain timeStamp;
};

// Whether the signer's unsigned attributes hold a time stamp, of either kind Authenticode knows.
bool CarriesTimeStamp(const CMSG_SIGNER_INFO* signer)
{
    if (signer == nullptr)
        return false;
    for (DWORD i = 0; i < signer->UnauthAttrs.cAttr; ++i)
    {
        const char* id = signer->UnauthAttrs.rgAttr[i].pszObjId;
        if (id != nullptr && (std::strcmp(id, szOID_RSA_counterSign) == 0 || std::strcmp(id, szOID_RFC3161_counterSign) == 0))
            return true;
    }
    return false;
}

Signature ReadSignature(HANDLE state)
{
    Signature read;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (provider == nullptr)
        return read;
    if (provider->padwTrustStepErrors != nullptr && provider->cdwTrustStepErrors > TRUSTERROR_STEP_FINAL_OBJPROV)
        read.fileStepError = static_cast<HRESULT>(provider->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_OBJPROV]);
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr)
        return read;
    read.signerFound = true;
    read.signer = ReadChain(signer);
    read.carriesTimeStamp = CarriesTimeStamp(signer->psSigner);
    if (signer->csCounterSigners > 0 && signer->pasCounterSigners != nullptr)
    {
        read.timeStamped = true;
        read.timeStamp = ReadChain(&signer->pasCounterSigners[0]);
    }
    return read;
}

// The development root's SHA-256 thumbprint, from the certificate the kit carries; empty when it
// cannot be read.
std::vector<BYTE> DevelopmentRoot(const CheckContext& context)
{
    const std::wstring path = context.LauncherArchitectureFixture(kDevelopmentRootName);
    const CFileHandle file(CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return std::vector<BYTE>();
    std::vector<BYTE> encoded(64 * 1024);
    DWORD size = 0;
    if (!ReadFile(file.Get(), encoded.data(), static_cast<DWORD>(encoded.size()), &size, nullptr) || size == 0)
        return std::vector<BYTE>();
    const CCertificateContext certificate(CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(), size));
    if (!certificate)
        return std::vector<BYTE>();
    return Thumbprint(certificate.Get()->pbCertEncoded, certificate.Get()->cbCertEncoded);
}
} // namespace

CaseVerdict CheckSignature(const CheckContext& context)
{
    // Either rule needs it: a development build passes by it, a release fails by it.
    const std::vector<BYTE> developmentRoot = DevelopmentRoot(context);
    if (developmentRoot.empty())
        return Failed(L"the kit's development root " + Shown(context.LauncherArchitectureFixture(kDevelopmentRootName)) +
                      L" cannot be read as a certificate (or no SHA-256 provider hashes it): copy the whole windows-check folder");

    WINTRUST_FILE_INFO file;
    ZeroMemory(&file, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = context.launcher.c_str();
    WINTRUST_DATA data;
    ZeroMemory(&data, sizeof(data));
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Nothing is fetched from the network: the check tells what the file carries, on any machine.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HRESULT status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const Signature signature = ReadSignature(data.hWVTStateData);
    // The verification's state is closed by WinVerifyTrust itself, asked with the same data: no
    // close function of a handle alone that an owner could call.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    context.report->Note(L"WinVerifyTrust: " + Hex(static_cast<unsigned long>(status)) + L", " + TrustVerdict(status));
    context.report->Note(context.developmentBuild
                             ? L"signature rule: a development build (--development-build): a signature whose root this system does not "
                               L"trust passes too when that root is the kit's development root, SHA-256 " +
                                   HexBytes(developmentRoot)
                             : L"signature rule: a release: only a signature that this system trusts passes, and never one whose root "
                               L"is the kit's development root, SHA-256 " + HexBytes(developmentRoot));
    // The file itself first: a digest that does not match, or no signature, is the file's fault
    // whatever its chains would say.
    const HRESULT fileFault = IsVerdictOfTheFile(status) ? status : signature.fileStepError;
    if (fileFault != S_OK || !signature.signerFound)
        return Failed(L"expected a signature that matches the file, saw " + TrustVerdict(fileFault != S_OK ? fileFault : status));

    const ChainVerdict signer = Judge(signature.signer, developmentRoot, context.developmentBuild);
    ChainVerdict timeStamp;
    if (!signature.timeStamped)
    {
        // Windows reads a time stamp's signer with the signature's; a verifier that does not (Wine's)
        // leaves it unjudged, which is said.
        timeStamp.passes = true;
        timeStamp.text = signature.carriesTimeStamp ? L"present, but WinVerifyTrust read no signer of it: not judged"
                                                    : L"none (the signature is valid only while its certificate is)";
    }
    else
    {
        timeStamp = Judge(signature.timeStamp, developmentRoot, context.developmentBuild);
        // WinVerifyTrust refused the time stamp although its chain has no fault: the time stamp
        // itself is broken.
        if ((status == TRUST_E_TIME_STAMP || status == TRUST_E_COUNTER_SIGNER) && signature.timeStamp.built && signature.timeStamp.errors == 0)
        {
            timeStamp.passes = false;
            timeStamp.text += L", but WinVerifyTrust refused it: " + TrustVerdict(status);
        }
    }
    context.report->Note(L"signature: " + signer.text);
    context.report->Note(L"time stamp: " + timeStamp.text);
    const std::wstring both = L"signature " + signer.text + L"; time stamp " + timeStamp.text;
    const std::wstring expected = context.developmentBuild
                                      ? L"expected a signature and time stamp that this system trusts or that chain to the kit's development root, saw "
                                      : L"expected a signature and time stamp that this system trusts (a release), saw ";
    const std::wstring hint = context.developmentBuild ? L"" : L" (a development build passes with --development-build)";
    if (!signer.passes || !timeStamp.passes)
        return Failed(expected + both + hint);
    // A refusal that neither chain accounts for is not passed over.
    if (status != S_OK && signature.signer.errors == 0 && signature.timeStamp.errors == 0)
        return Failed(L"expected a signature that this system accepts, saw " + TrustVerdict(status) +
                      L", which neither chain accounts for; " + both);
    return Passed(both);
}
