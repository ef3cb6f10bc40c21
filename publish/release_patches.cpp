#include "publish/release_patches.h"

#include "publish/archive_pool.h"
#include "publish/published_archive.h"
#include "update/files/atomic_file.h"
#include "update/files/checksum_stream.h"
#include "update/files/native_file.h"
#include "update/files/program_files.h"
#include "update/files/small_file.h"
#include "update/files/win_path.h"
#include "update/patch/patch_maker.h"
#include "update/patch/patch_window.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The native path of a manifest path below folder.
fs::path BelowFolder(const fs::path& folder, const std::string& strRelative)
{
    std::string strNative = strRelative;
    std::replace(strNative.begin(), strNative.end(), '\\', '/');
    return folder / strNative;
}

// The whole of a regular file of at most nMaxBytes; false otherwise.
bool ReadWholeFile(const fs::path& path, uint64_t nMaxBytes, std::string& strBytes)
{
    std::optional<std::string> bytes = ::ReadWholeFile(path, nMaxBytes);
    if (!bytes)
    {
        return false;
    }
    strBytes = std::move(*bytes);
    return true;
}

uint32_t ChecksumOf(const std::string& strBytes)
{
    CChecksumStream checksum;
    checksum.Add(reinterpret_cast<const unsigned char*>(strBytes.data()), strBytes.size());
    return checksum.Sum();
}

// One patch to make: from the version dwOld of an earlier release to a target.
struct CJob
{
    std::size_t nTarget;
    const CEarlierRelease* pEarlier;
    uint32_t dwOld;
};

struct CResult
{
    enum class EKind
    {
        Kept,    // written, in file
        Dropped, // made, but not clearly smaller than the archive, or the versions are too large together
        Skipped, // the earlier version could not be used: strWhy says why (a status line, not an error)
        Failed,  // the patch could not be written: strWhy says why (the run ends)
    };
    EKind eKind = EKind::Dropped;
    std::string strWhy;
    CPatchSource source;
    CPatchProof proof;
    std::optional<CAtomicFile> file; // closed unflushed, for the batch
};

// The earlier version's bytes: from its archive, or from the file where the earlier folder still holds it.
bool ReadEarlierVersion(const CEarlierRelease& earlier, const std::string& strRelative, uint32_t dwOld,
                        uint64_t nMaxBytes, std::string& strBytes, std::string& strWhy)
{
    const fs::path archive = BelowFolder(earlier.folder, strRelative + kArchiveSuffix);
    CPublishedFile file;
    std::string strReason;
    if (ReadPublishedArchive(archive, strRelative, file, strReason, &strBytes, nMaxBytes) == EPublishedArchive::Holds &&
        file.dwChecksum == dwOld)
    {
        if (strBytes.size() == file.nSize)
        {
            return true;
        }
        strWhy.clear(); // too large for a patch: no line for that
        return false;
    }
    if (ReadWholeFile(BelowFolder(earlier.folder, strRelative), nMaxBytes, strBytes) && ChecksumOf(strBytes) == dwOld)
    {
        return true;
    }
    strWhy = strReason.empty() ? "its archive does not hold the version its manifest lists" : strReason;
    return false;
}

void RunJob(const CJob& job, const CPatchTarget& target, bool bSha256, std::stop_token stop, CResult& result)
{
    // Versions too large together get no patch; the earlier one is read only when it can be used.
    if (!PatchWindowLog(0, target.nSize))
    {
        result.eKind = CResult::EKind::Dropped;
        return;
    }
    std::string strOld;
    std::string strWhy;
    if (!ReadEarlierVersion(*job.pEarlier, target.strRelative, job.dwOld, (uint64_t{1} << kMaxPatchWindowLog), strOld,
                            strWhy))
    {
        result.eKind = strWhy.empty() ? CResult::EKind::Dropped : CResult::EKind::Skipped;
        result.strWhy = std::move(strWhy);
        return;
    }
    if (!PatchWindowLog(strOld.size(), target.nSize))
    {
        result.eKind = CResult::EKind::Dropped;
        return;
    }
    const fs::path patchPath = NativeWinPath(PatchFileName(target.strSource, job.dwOld));
    CNativeFile source;
    if (!source.Open(NativeWinPath(target.strSource), kOpenRead))
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot read it: " + PackFailureReason(errno);
        return;
    }
    result.file.emplace();
    if (!result.file->Create(patchPath, 0644))
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + PackFailureReason(errno);
        return;
    }
    // What the patch makes and the patch itself, by SHA-256, for the record that lets a later run keep it.
    CSha256 targetSha256;
    CSha256 patchSha256;
    const CPatchBytesSeen seen{[&](const unsigned char* pData, std::size_t nData) { targetSha256.Add(pData, nData); },
                               [&](const unsigned char* pData, std::size_t nData) { patchSha256.Add(pData, nData); }};
    const std::optional<uint64_t> nPatchSize =
        MakePatch(strOld, source, target.nSize, result.file->File(), stop, strWhy, &seen);
    if (!nPatchSize)
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + strWhy;
        return;
    }
    const CSha256::Digest made = targetSha256.Finish();
    if (ToHex(made.data(), made.size()) != target.strSha256)
    {
        // The patch would make other bytes than the archive holds.
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "the file changed after it was packed";
        return;
    }
    if (*nPatchSize * kPatchKeepDenominator > target.nArchiveSize * kPatchKeepNumerator)
    {
        result.eKind = CResult::EKind::Dropped;
        result.file.reset();
        return;
    }
    if (!result.file->CloseUnflushed())
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + PackFailureReason(errno);
        return;
    }
    const std::string strOldSha256 = CSha256::HexOf(strOld);
    const CSha256::Digest patch = patchSha256.Finish();
    result.eKind = CResult::EKind::Kept;
    result.source.dwNewChecksum = target.dwChecksum;
    result.source.nNewSize = target.nSize;
    result.source.dwOldChecksum = job.dwOld;
    result.source.nOldSize = strOld.size();
    result.source.strOldSha256 = bSha256 ? strOldSha256 : std::string();
    result.source.nPatchSize = *nPatchSize;
    result.proof = {strOldSha256, target.strSha256, ToHex(patch.data(), patch.size())};
}

// The SHA-256 of a regular file of exactly nSize bytes; empty when it has another size or cannot be read.
std::string Sha256OfFile(const fs::path& path, uint64_t nSize)
{
    CNativeFile file;
    CFileInfo info;
    if (!file.Open(path, kOpenRead) || !file.Stat(info) || info.eType != EFileType::Regular || info.nSize != nSize)
    {
        return {};
    }
    CSha256 sha256;
    std::vector<unsigned char> buffer(1u << 16);
    uint64_t nOffset = 0;
    while (nOffset < nSize)
    {
        const int64_t nRead = file.ReadAt(buffer.data(), buffer.size(), nOffset);
        if (nRead <= 0)
        {
            return {};
        }
        sha256.Add(buffer.data(), static_cast<std::size_t>(nRead));
        nOffset += static_cast<uint64_t>(nRead);
    }
    const CSha256::Digest digest = sha256.Finish();
    return nOffset == nSize ? ToHex(digest.data(), digest.size()) : std::string();
}

} // namespace

bool ReadEarlierRelease(const std::string& strFolder, CEarlierRelease& release, std::string& strWhy)
{
    release.folder = fs::path(strFolder);
    release.strName = strFolder;
    release.list.clear();
    std::string strText;
    if (!ReadWholeFile(release.folder / kManifestFileName, kMaxPatchListBytes, strText))
    {
        strWhy = std::string("an earlier release needs its ") + kManifestFileName + ", which cannot be read there";
        return false;
    }
    ReadPatchList(strText, release.list);
    DropProgramFiles(release.list);
    return true;
}

bool WriteReleasePatches(const std::vector<CPatchTarget>& targets, const std::vector<CEarlierRelease>& earlier,
                         bool bSha256, unsigned nThreads, std::stop_token stop,
                         const std::function<void(const std::string&)>& onSkip, PatchIndex& index, PatchRecord& record,
                         std::string& strPath, std::string& strWhy)
{
    std::vector<CJob> jobs;
    for (std::size_t i = 0; i < targets.size(); ++i)
    {
        std::vector<uint32_t> from; // one patch from each earlier version, the first release that has it
        for (const CEarlierRelease& release : earlier)
        {
            const auto it = release.list.find(targets[i].strRelative);
            if (it == release.list.end() || it->second == targets[i].dwChecksum ||
                std::find(from.begin(), from.end(), it->second) != from.end() || from.size() == kMaxPatchSources)
            {
                continue;
            }
            from.push_back(it->second);
            jobs.push_back({i, &release, it->second});
        }
    }
    std::vector<CResult> results(jobs.size());
    std::atomic<std::size_t> nNext{0};
    const auto work = [&]
    {
        for (std::size_t n; (n = nNext.fetch_add(1)) < jobs.size() && !stop.stop_requested();)
        {
            try
            {
                RunJob(jobs[n], targets[jobs[n].nTarget], bSha256, stop, results[n]);
            }
            catch (const std::exception& e)
            {
                // Both versions are held in memory: a failed allocation ends the run like a failed write.
                results[n].eKind = CResult::EKind::Failed;
                results[n].strWhy = std::string("cannot make its patch: ") + e.what();
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < std::min<std::size_t>(nThreads, jobs.size()); ++i)
        {
            threads.emplace_back(work);
        }
        work();
    }
    if (stop.stop_requested())
    {
        strWhy = "stopped";
        return false;
    }

    CReplaceBatch batch;
    for (std::size_t n = 0; n < jobs.size(); ++n)
    {
        CResult& result = results[n];
        const CPatchTarget& target = targets[jobs[n].nTarget];
        switch (result.eKind)
        {
        case CResult::EKind::Failed:
            strPath = target.strRelative;
            strWhy = result.strWhy;
            return false;
        case CResult::EKind::Skipped:
            onSkip("Not patching from " + jobs[n].pEarlier->strName + ": " + target.strRelative + " (" + result.strWhy +
                   ")");
            break;
        case CResult::EKind::Dropped:
            break;
        case CResult::EKind::Kept:
            batch.Add(std::move(*result.file), target.strRelative, result.source.nPatchSize);
            index[target.strRelative].push_back(result.source);
            record[{target.strRelative, result.source.dwOldChecksum}] = result.proof;
            break;
        }
    }
    if (!batch.Commit(&strPath))
    {
        strWhy = "cannot put its patch in place: " + PackFailureReason(errno);
        return false;
    }
    return true;
}

void KeepEarlierPatches(const std::map<std::string, CListedFile>& listed, bool bSha256, PatchIndex& index,
                        PatchRecord& record)
{
    std::string strText;
    std::string strWhy;
    if (!ReadWholeFile(fs::path(kPatchIndexFileName), kMaxPatchIndexBytes, strText))
    {
        return;
    }
    const std::optional<PatchIndex> earlier = ReadPatchIndex(strText, strWhy);
    // Each record line is as long as at most about one index line and the SHA-256s: its cap follows the index's.
    std::string strRecord;
    const std::optional<PatchRecord> proofs =
        ReadWholeFile(fs::path(kPatchRecordFileName), 4 * kMaxPatchIndexBytes, strRecord) ? ReadPatchRecord(strRecord)
                                                                                          : std::nullopt;
    if (!earlier || !proofs)
    {
        return;
    }
    for (const auto& [strPath, sources] : *earlier)
    {
        const auto file = listed.find(strPath);
        if (file == listed.end())
        {
            continue;
        }
        for (const CPatchSource& source : sources)
        {
            std::vector<CPatchSource>& kept = index[strPath];
            const bool bMade =
                std::any_of(kept.begin(), kept.end(),
                            [&](const CPatchSource& other) { return other.dwOldChecksum == source.dwOldChecksum; });
            const auto proof = proofs->find({strPath, source.dwOldChecksum});
            if (bMade || kept.size() >= kMaxPatchSources || proof == proofs->end() ||
                source.dwNewChecksum != file->second.dwChecksum || source.nNewSize != file->second.nSize ||
                proof->second.strNewSha256 != file->second.strSha256 ||
                (!source.strOldSha256.empty() && source.strOldSha256 != proof->second.strOldSha256))
            {
                continue;
            }
            // The patch file last: reading it is the costly part.
            const fs::path patch = BelowFolder(".", PatchFileName(strPath, source.dwOldChecksum));
            if (Sha256OfFile(patch, source.nPatchSize) != proof->second.strPatchSha256)
            {
                continue;
            }
            CPatchSource keptSource = source;
            keptSource.strOldSha256 = bSha256 ? proof->second.strOldSha256 : std::string();
            kept.push_back(std::move(keptSource));
            record[proof->first] = proof->second;
        }
        if (index[strPath].empty())
        {
            index.erase(strPath);
        }
    }
}
