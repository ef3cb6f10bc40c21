#pragma once

#include "update/lists/patch_index.h"
#include "update/lists/patch_list.h"
#include "update/net/http_transfer.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What one mirror serves as update information: its manifest and, when the run has a release key, the signed
// release that vouches for it.
struct CMirrorManifest
{
    std::string strText; // patch.dat as served
    PatchList list;
    std::optional<CRelease> release;   // verified with the key; only with a key
    std::vector<std::string> ownFiles; // the paths of list that name the program's own files, which a run passes over
};

// Why a mirror's update information was not taken: the error line and, when known, the detail.
struct CMirrorFailure
{
    std::string strLine;
    std::string strDetail;
};

class CMirrorSources;

// The mirrors to try for one file, in order, as Next gives them (CMirrorSources::TriesFor).
class CMirrorTries
{
public:
    // The next mirror to try; nothing when none is left.
    std::optional<std::string> Next();

private:
    friend class CMirrorSources;
    CMirrorTries(CMirrorSources& sources, std::optional<std::string> first,
                 std::function<std::vector<std::string>()> others, const std::string& strPath, uint32_t dwChecksum,
                 const CRelease* pRelease)
        : m_pSources(&sources), m_first(std::move(first)), m_getOthers(std::move(others)), m_strPath(strPath),
          m_dwChecksum(dwChecksum), m_pRelease(pRelease)
    {
    }

    CMirrorSources* m_pSources;
    std::optional<std::string> m_first;
    std::function<std::vector<std::string>()> m_getOthers;
    std::string m_strPath;
    uint32_t m_dwChecksum;
    const CRelease* m_pRelease;
    bool m_bFirstGiven = false;
    std::optional<std::vector<std::string>> m_others;
    std::size_t m_nNext = 0;
};

// The mirrors of one update run as sources of files. Each mirror's update information is fetched once, when
// first needed, and checked as the selected mirror's is: a manifest that arrived whole, and with a release key
// a release signed with it, made for that manifest and not older than the release the install last accepted.
// A mirror that could not be reached is not asked again in the run, so each costs at most one connect timeout.
// Used on the run's thread only.
class CMirrorSources
{
public:
    // target carries the run's progress and stop request; nAccepted is the release the install last accepted.
    CMirrorSources(std::optional<CReleasePublicKey> key, uint64_t nAccepted, const CTransferTarget& target)
        : m_key(std::move(key)), m_nAccepted(nAccepted), m_target(target)
    {
    }

    // strHost's update information, fetched and checked on the first call; null when it was not usable (or a
    // stop request ended the fetch), with the reason in Failure(strHost).
    const CMirrorManifest* Load(const std::string& strHost);
    CMirrorFailure Failure(const std::string& strHost) const;
    // The patch index strHost serves beside the manifest Load took, fetched on the first call: empty when it has
    // none, or one that does not arrive whole, does not read, or (with a key) is not the one its release lists.
    // Patches are a saving, never a need: whatever is wrong with them, the archives remain, and nothing is shown.
    const PatchIndex& Patches(const std::string& strHost);
    // Why the manifest Load took from strHost is not proven complete, or nothing when it is. With a key its
    // verified release proves it. Without one the release.dat strHost serves beside it must name the manifest's
    // SHA-256 and the number of files it lists (the record a pack run writes when it signs nothing, or a signed
    // release, whose signature cannot be checked without a key). Fetched on the first call, when files are to go.
    std::optional<std::string> WhyUnproven(const std::string& strHost);

    // Whether a file may be taken from strHost: its update information is usable and lists the file with the
    // same checksum, and with a key it serves the very release the run installs (pRelease).
    bool Agrees(const std::string& strHost, const std::string& strPath, uint32_t dwChecksum, const CRelease* pRelease);

    // The mirrors to try for a file: first, when given (the selected mirror, or the one its archive was fetched
    // ahead from), then the mirrors others lists, in its order, each only when it is not first, was not found
    // unreachable and agrees about the file (Agrees), with the run's release pRelease. others is asked, and each
    // of its mirrors looked at, only once the mirrors before are used up, so a file the first serves costs no
    // other mirror a request.
    CMirrorTries TriesFor(std::optional<std::string> first, std::function<std::vector<std::string>()> others,
                          const std::string& strPath, uint32_t dwChecksum, const CRelease* pRelease)
    {
        return CMirrorTries(*this, std::move(first), std::move(others), strPath, dwChecksum, pRelease);
    }

    // A mirror that did not answer a request: no further request goes to it in this run.
    void MarkUnreachable(const std::string& strHost);
    // A mirror that missed a transfer's deadline (too slow): no further request goes to it in this run either.
    void MarkFailing(const std::string& strHost);
    // Whether a run should ask strHost for archives first: it was not found unreachable, and its update
    // information, if it was fetched, was usable.
    bool IsUsable(const std::string& strHost) const;
    bool IsUnreachable(const std::string& strHost) const;

private:
    struct CState
    {
        std::optional<CMirrorManifest> manifest;
        CMirrorFailure failure;
        bool bLoaded = false;
        std::optional<PatchIndex> patches;
        std::optional<std::optional<std::string>> whyUnproven;
    };

    std::optional<CReleasePublicKey> m_key;
    uint64_t m_nAccepted;
    CTransferTarget m_target;
    std::map<std::string, CState> m_states;
    std::set<std::string> m_unreachable;
};
