/*
 * Fetches a mirror's manifest, release file and patch index when first needed, and keeps the
 * outcome per host so that later calls answer from memory. Load has to come first: Patches and
 * WhyUnproven work from the manifest it stored and do not fetch one. Hosts marked unreachable or
 * failing share one set, which these three consult before they start a fetch. CMirrorTries builds
 * on this to hand out, one at a time, the mirrors that can supply a given file.
 */
#include "update/mirror_sources.h"

#include "update/files/program_files.h"
#include "update/net/transfer_failure.h"
#include "update/sign/sha256.h"

#include <algorithm>

namespace
{

// Load reports the second line only for the release step, which runs when there is a key; trouble
// with the manifest itself gives the first.
constexpr const char* kDownloadFailedLine = "Error downloading update information";
constexpr const char* kVerifyFailedLine = "Error verifying update information";

// The detail for a patch.dat that holds no line a manifest has.
std::string NotAManifest(std::string_view text)
{
    // A text of nothing but white space gives npos, so that is ruled out before the character is
    // read.
    const std::size_t nStart = text.find_first_not_of(" \t\r\n");
    const bool bPage = nStart != std::string_view::npos && text[nStart] == '<';
    return std::string("what the mirror sent as ") + kManifestFileName + " is not a manifest" +
           (bPage ? " (a web page)" : "");
}

} // namespace

// Null means no usable manifest, with the reason left for Failure. Once bLoaded is set the outcome
// stands, good or bad, and the mirror is not asked again. A host marked unreachable after a
// successful load therefore still returns its manifest.
const CMirrorManifest* CMirrorSources::Load(const std::string& strHost)
{
    CState& state = m_states[strHost];
    if (state.bLoaded)
    {
        return state.manifest ? &*state.manifest : nullptr;
    }
    const auto stopped = [this] { return m_target.stop.stop_requested(); };
    if (IsUnreachable(strHost))
    {
        state.bLoaded = true;
        state.failure = {kDownloadFailedLine, {}};
        return nullptr;
    }

    CDownload download = DownloadBody(MirrorFileUrl(strHost, kManifestFileName), m_target, kMaxPatchListBytes);
    const CDownloadInfo& info = download.info;
    std::optional<std::string>& text = download.body;
    if (stopped())
    {
        return nullptr; // not settled: a stop request is no verdict on the mirror
    }
    // Settled from here on: each failure below is final for this host, except a stop during the
    // release download, which takes this back.
    state.bLoaded = true;
    // Being slow only marks the host for later decisions; a body that did arrive is still read
    // below.
    if (info.bTooSlow)
    {
        MarkFailing(strHost);
    }
    if (!text)
    {
        state.failure = {kDownloadFailedLine, TransferFailureDetail(kManifestFileName, info, kMaxPatchListBytes)};
        return nullptr;
    }
    if (text->empty())
    {
        state.failure = {kDownloadFailedLine, std::string("the mirror's ") + kManifestFileName + " is empty"};
        return nullptr;
    }
    // A NUL byte cuts a manifest text short, so the files listed after it would go unchecked.
    if (text->find('\0') != std::string::npos)
    {
        state.failure = {kDownloadFailedLine, NotAManifest(*text)};
        return nullptr;
    }
    CMirrorManifest manifest;
    // The text is kept beside the parsed list because the release names the SHA-256 of these exact
    // bytes, and WhyUnproven hashes them again later.
    manifest.strText = std::move(*text);
    ReadPatchList(manifest.strText, manifest.list);
    // A web page (a single-page site's, a captive portal's login) or a file of some other kind: reading it as
    // a list of no files would make every installed file look dropped.
    if (manifest.list.empty())
    {
        state.failure = {kDownloadFailedLine, NotAManifest(manifest.strText)};
        return nullptr;
    }
    // A list a Windows folder cannot hold would fail at the same file on every run, or have two files take turns
    // in one: it is refused before anything is fetched, and the next mirror's is tried.
    if (std::optional<std::string> why = WhyWindowsCannotInstall(manifest.list, &manifest.ownFiles))
    {
        state.failure = {kDownloadFailedLine, std::move(*why)};
        return nullptr;
    }

    // The release must pass VerifyRelease, name this manifest's hash and not be older than the
    // accepted one. A failed step leaves manifest.release empty, which skips the later steps, so
    // strError keeps the first reason.
    if (m_key)
    {
        const CDownload releaseDownload =
            DownloadBody(MirrorFileUrl(strHost, kReleaseFileName), m_target, kMaxReleaseFileBytes);
        const CDownloadInfo& releaseInfo = releaseDownload.info;
        const std::optional<std::string>& releaseText = releaseDownload.body;
        if (stopped())
        {
            // The manifest read so far is a local and is dropped, so the next Load fetches both
            // files again.
            state.bLoaded = false;
            return nullptr;
        }
        if (releaseInfo.bTooSlow)
        {
            MarkFailing(strHost);
        }
        std::string strError;
        if (!releaseText)
        {
            strError = TransferFailureDetail(kReleaseFileName, releaseInfo, kMaxReleaseFileBytes);
        }
        else
        {
            manifest.release = VerifyRelease(*releaseText, *m_key, strError);
        }
        if (manifest.release && manifest.release->strManifestSha256 != CSha256::HexOf(manifest.strText))
        {
            strError = std::string(kManifestFileName) + " is not the one the release was signed for";
            manifest.release.reset();
        }
        // An equal number passes, so the same release can be installed again: with 7 accepted, 7
        // and 8 pass and 6 is refused.
        if (manifest.release && manifest.release->nNumber < m_nAccepted)
        {
            strError = "release " + std::to_string(manifest.release->nNumber) + " is older than release " +
                       std::to_string(m_nAccepted) + " installed before";
            manifest.release.reset();
        }
        if (!manifest.release)
        {
            state.failure = {kVerifyFailedLine, strError};
            return nullptr;
        }
    }
    // Reached only after the checks above, so with a key a stored manifest always carries its
    // release. Agrees and WhyUnproven build on that.
    state.manifest = std::move(manifest);
    return &*state.manifest;
}

const PatchIndex& CMirrorSources::Patches(const std::string& strHost)
{
    CState& state = m_states[strHost];
    if (state.patches)
    {
        return *state.patches;
    }
    // The empty index is stored before anything is tried, so each early return below settles on
    // "no patches" and nothing is fetched twice. Calling this before Load has stored a manifest
    // makes that empty answer stick.
    state.patches.emplace();
    if (!state.manifest || IsUnreachable(strHost))
    {
        return *state.patches;
    }
    const CReleaseFileEntry* pSigned = nullptr;
    if (state.manifest->release)
    {
        // A signed release without patches lists no index: there is nothing to ask for.
        const auto it = state.manifest->release->files.find(kPatchIndexFileName);
        if (it == state.manifest->release->files.end())
        {
            return *state.patches;
        }
        pSigned = &it->second;
    }
    // The signed size tightens the limit: an index signed as 5,000 bytes is fetched with a limit
    // of 5,000, not 64 MiB.
    const uint64_t nMax = pSigned != nullptr ? std::min(pSigned->nSize, kMaxPatchIndexBytes) : kMaxPatchIndexBytes;
    const CDownload download = DownloadBody(MirrorFileUrl(strHost, kPatchIndexFileName), m_target, nMax);
    const std::optional<std::string>& text = download.body;
    // The size is compared first, which spares hashing a text of the wrong length. Without a
    // release pSigned is null, and only the transfer's outcome counts here.
    if (!download.bComplete || !text ||
        (pSigned != nullptr && (text->size() != pSigned->nSize || CSha256::HexOf(*text) != pSigned->strSha256)))
    {
        return *state.patches;
    }
    std::string strWhy;
    // The reason in strWhy is not passed on: an index that does not read is treated like a mirror
    // without one.
    if (std::optional<PatchIndex> index = ReadPatchIndex(*text, strWhy))
    {
        state.patches = std::move(*index);
    }
    return *state.patches;
}

std::optional<std::string> CMirrorSources::WhyUnproven(const std::string& strHost)
{
    CState& state = m_states[strHost];
    if (state.whyUnproven)
    {
        return *state.whyUnproven;
    }
    // whyUnproven is an optional inside an optional: the outer says whether the question is
    // settled, the inner holds the reason, or nothing when proven. The parameter's type matters,
    // since assigning std::nullopt straight to the field would clear the outer one and leave the
    // question open.
    const auto settle = [&state](std::optional<std::string> why) { return *(state.whyUnproven = std::move(why)); };
    if (!state.manifest)
    {
        return settle(std::string("no manifest was taken from the mirror"));
    }
    if (state.manifest->release)
    {
        return settle(std::nullopt); // verified with the key, for this very manifest
    }
    if (IsUnreachable(strHost))
    {
        return settle(std::string("the mirror no longer answers"));
    }
    const CDownload download = DownloadBody(MirrorFileUrl(strHost, kReleaseFileName), m_target, kMaxReleaseFileBytes);
    if (m_target.stop.stop_requested())
    {
        return std::string("the run was stopped"); // not settled: a stop is no verdict on the mirror
    }
    if (!download.body)
    {
        const std::string strWhy = TransferFailureDetail(kReleaseFileName, download.info, kMaxReleaseFileBytes);
        return settle(strWhy.empty() ? std::string(kReleaseFileName) + " did not arrive" : strWhy);
    }
    std::string strError;
    // No key goes into this call: what is tested below is that the record and the manifest belong
    // together, by hash and by file count.
    const std::optional<CReleaseRecord> record = ReadReleaseRecord(*download.body, strError);
    if (!record)
    {
        return settle(strError);
    }
    if (record->strManifestSha256 != CSha256::HexOf(state.manifest->strText))
    {
        return settle(std::string(kReleaseFileName) + " was made for another " + kManifestFileName);
    }
    // Equal text can still give another count, since ReadPatchList skips malformed lines and
    // merges repeated paths: 100 files recorded with one unreadable line leaves 99.
    if (record->nFiles != state.manifest->list.size())
    {
        return settle(std::string(kReleaseFileName) + " counts " + std::to_string(record->nFiles) + " files, " +
                      kManifestFileName + " gave " + std::to_string(state.manifest->list.size()));
    }
    return settle(std::nullopt);
}

CMirrorFailure CMirrorSources::Failure(const std::string& strHost) const
{
    // Uses find rather than operator[], so asking about a host never loaded adds no state for it;
    // the answer is then the general line without detail.
    const auto it = m_states.find(strHost);
    return it == m_states.end() ? CMirrorFailure{kDownloadFailedLine, {}} : it->second.failure;
}

bool CMirrorSources::Agrees(const std::string& strHost, const std::string& strPath, uint32_t dwChecksum,
                            const CRelease* pRelease)
{
    // This may download: the first question about a host loads its manifest.
    const CMirrorManifest* pManifest = Load(strHost);
    if (pManifest == nullptr)
    {
        return false;
    }
    if (m_key)
    {
        // One signed release lists one manifest, so the file's checksum, hash and size are the same too.
        return pRelease != nullptr && pManifest->release && *pManifest->release == *pRelease;
    }
    // Without a key only this one file has to match; the two manifests may differ elsewhere.
    const auto it = pManifest->list.find(strPath);
    return it != pManifest->list.end() && it->second == dwChecksum;
}

void CMirrorSources::MarkUnreachable(const std::string& strHost)
{
    m_unreachable.insert(strHost);
}

void CMirrorSources::MarkFailing(const std::string& strHost)
{
    m_unreachable.insert(strHost);
}

bool CMirrorSources::IsUnreachable(const std::string& strHost) const
{
    return m_unreachable.count(strHost) != 0;
}

bool CMirrorSources::IsUsable(const std::string& strHost) const
{
    if (IsUnreachable(strHost))
    {
        return false;
    }
    const auto it = m_states.find(strHost);
    // A host not loaded yet counts as usable, because nothing speaks against it so far; this never
    // starts a download to find out.
    return it == m_states.end() || !it->second.bLoaded || it->second.manifest.has_value();
}

std::optional<std::string> CMirrorTries::Next()
{
    if (!m_bFirstGiven)
    {
        // Set even when there is no first host, so this branch runs once. The first host is handed
        // out without asking IsUnreachable or Agrees.
        m_bFirstGiven = true;
        if (m_first)
        {
            return m_first;
        }
    }
    if (!m_others)
    {
        // The other hosts are asked for only once the first has been used up, and the list is then
        // kept for later calls.
        m_others = m_getOthers();
    }
    while (m_nNext < m_others->size())
    {
        const std::string& strHost = (*m_others)[m_nNext++];
        // Agrees comes last because it may download a manifest; the two cheap tests spare that.
        // m_nNext has already moved on, so a host passed over here is not tried again.
        if (strHost != m_first && !m_pSources->IsUnreachable(strHost) &&
            m_pSources->Agrees(strHost, m_strPath, m_dwChecksum, m_pRelease))
        {
            return strHost;
        }
    }
    return std::nullopt;
}
