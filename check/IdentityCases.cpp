// The launcher's file as the system sees it: its version strings through the version library,
// as a file's properties page reads them, and its Authenticode signature through WinVerifyTrust.

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cwchar>
#include <map>

namespace
{
const wchar_t kTranslation[] = L"040904e4";
std::wstring Hex(unsigned long value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", value);
    return text;
}

// The names of the verdicts that WinVerifyTrust gives a file's signature most often.
std::wstring TrustVerdict(LONG status)
{
    switch (static_cast<unsigned long>(status))
    {
    case 0: return L"WinVerifyTrust accepts it: the signature matches the file and chains to a root this system trusts";
    case 0x800B0100: return L"no signature (TRUST_E_NOSIGNATURE)";
    case 0x80096010: return L"the file's digest does not match its signature (TRUST_E_BAD_DIGEST)";
    case 0x800B0109: return L"chains to a root this system does not trust (CERT_E_UNTRUSTEDROOT)";
    case 0x800B010A: return L"its certificate chain cannot be built to a trusted root (CERT_E_CHAINING)";
    case 0x800B0101: return L"a certificate has expired (CERT_E_EXPIRED)";
    case 0x800B010C: return L"a certificate was revoked (CERT_E_REVOKED)";
    case 0x800B0111: return L"the signer is explicitly distrusted (TRUST_E_EXPLICIT_DISTRUST)";
    case 0x80096019: return L"a certificate may not sign code (TRUST_E_BASIC_CONSTRAINTS)";
    case 0x80092003: return L"the file cannot be read as a signed file (CRYPT_E_FILE_ERROR)";
    case 0x800B0003: return L"the file is of no form the system can check (TRUST_E_SUBJECT_FORM_UNKNOWN)";
    default: return L"WinVerifyTrust said " + Hex(static_cast<unsigned long>(status));
    }
}

const unsigned long kUntrustedRoot = 0x800B0109; // CERT_E_UNTRUSTEDROOT

// What a verification left of its signer: the signer's name, and whether the chain it built ends
// at a root this system does not trust.
struct Signer
{
    std::wstring name;
    bool untrustedRoot = false;
};

Signer ReadSigner(HANDLE state)
{
    Signer read;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr)
        return read;
    if (signer->pChainContext != nullptr)
        read.untrustedRoot = (signer->pChainContext->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0;
    if (signer->csCertChain == 0 || signer->pasCertChain == nullptr || signer->pasCertChain[0].pCert == nullptr)
        return read;
    wchar_t name[256] = {};
    CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    read.name = name;
    return read;
}
} // namespace

void CheckVersionStrings(const CheckContext& context)
{
    const std::wstring name = L"version strings";
    if (!context.Wanted(name))
        return;
    CFindings findings;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(context.launcher.c_str(), &ignored);
    std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
    if (size == 0 || !GetFileVersionInfoW(context.launcher.c_str(), 0, size, &block[0]))
    {
        context.report->Case(name, Verdict::kFailed, L"the system reads no version block from the file (error " + std::to_wstring(GetLastError()) + L")");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    std::wstring fixedVersion = L"none";
    if (VerQueryValueW(&block[0], L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof(*fixed))
        fixedVersion = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                       std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    // The fixed part holds the same version as the string table.
    const std::vector<VersionStringCase> strings = VersionStrings();
    for (const VersionStringCase& entry : strings)
        if (entry.key == L"FileVersion" && entry.rule == L"is")
            findings.ExpectText(L"file version (fixed part)", entry.value, fixedVersion);

    // The properties page finds the strings through the translation entry.
    WORD* translation = nullptr;
    std::wstring table = L"none";
    if (VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) && length >= 4)
    {
        wchar_t text[16];
        std::swprintf(text, 16, L"%04x%04x", translation[0], translation[1]);
        table = text;
    }
    findings.ExpectText(L"translation", kTranslation, table);
    // Each string as the properties page shows it, then each against its rule.
    std::map<std::wstring, std::wstring> texts;
    for (const VersionStringCase& entry : strings)
    {
        const std::wstring query = L"\\StringFileInfo\\" + table + L"\\" + entry.key;
        wchar_t* value = nullptr;
        std::wstring& text = texts[entry.key];
        if (VerQueryValueW(&block[0], query.c_str(), reinterpret_cast<void**>(&value), &length) && value != nullptr && length > 0)
            text.assign(value, wcsnlen(value, length));
        context.report->Note(L"  " + entry.key + L": " + text);
    }
    for (const VersionStringCase& entry : strings)
    {
        const std::wstring& text = texts[entry.key];
        if (entry.rule == L"is")
            findings.ExpectText(entry.key, entry.value, text);
        else if (entry.rule == L"given")
            findings.Expect(!text.empty(), entry.key, L"a text", L"none");
        else
            findings.Expect(text == texts[entry.value], entry.key, L"the text of " + entry.value + L", " + CFindings::Shown(texts[entry.value]),
                            CFindings::Shown(text));
    }
    context.Conclude(name, findings);
}

void CheckSignature(const CheckContext& context)
{
    const std::wstring name = L"Authenticode signature";
    if (!context.Wanted(name))
        return;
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
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const Signer signer = ReadSigner(data.hWVTStateData);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    context.report->Note(L"WinVerifyTrust: " + Hex(static_cast<unsigned long>(status)) + L", " + TrustVerdict(status));
    // A verifier that accepts a chain which itself ends at an untrusted root (Wine's does) is not
    // taken at its word: users' systems would refuse such a file.
    if (status == 0 && signer.untrustedRoot)
    {
        status = static_cast<LONG>(kUntrustedRoot);
        context.report->Note(L"the signer's certificate chain ends at a root this system does not trust: read as CERT_E_UNTRUSTEDROOT");
    }
    const std::wstring verdict = TrustVerdict(status) + (signer.name.empty() ? L"" : L"; signer " + CFindings::Shown(signer.name));
    context.report->Note(context.developmentBuild
                             ? L"signature rule: a development build (--development-build): a signature whose root this system does not trust passes too"
                             : L"signature rule: a release: only a signature that this system trusts passes");
    const unsigned long verdictCode = static_cast<unsigned long>(status);
    if (verdictCode == 0)
        context.report->Case(name, Verdict::kPassed, verdict);
    else if (verdictCode == kUntrustedRoot && context.developmentBuild)
        // A development build's signature: the file is intact, and the root it carries is the
        // build's own, which no system trusts.
        context.report->Case(name, Verdict::kPassed, L"signature intact, not a release: " + verdict);
    else if (verdictCode == kUntrustedRoot)
        context.report->Case(name, Verdict::kFailed, L"expected a signature that this system trusts (a release), saw " + verdict +
                                                         L" (a development build passes with --development-build)");
    else if (verdictCode == 0x800B010A)
        // No chain to any root at all, not even an untrusted one: a release that lacks its
        // intermediate certificate, say. Users' systems would refuse it.
        context.report->Case(name, Verdict::kFailed, L"expected a certificate chain that can be built, saw " + verdict);
    else
        context.report->Case(name, Verdict::kFailed, L"expected a signature that matches the file, saw " + verdict);
}
