/*
 * Makes binary patches from the files of earlier releases to newly packed ones, and carries over
 * patches of a former run that can still be proved right. WriteReleasePatches plans one job for
 * each pair of target and earlier version, runs the jobs on a task pool, then goes through the
 * results in target order and commits the kept files as one batch. A job makes a single frame or,
 * for a large pair, splits into segment tasks of which the last to end assembles the patch. Either
 * way the bytes patched are checked against the archive's SHA-256 before Settle weighs the patch's
 * size. KeepEarlierPatches adds to the same index and record, so it belongs after
 * WriteReleasePatches.
 */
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
#include "update/patch/segmented_patch.h"
#include "update/run/task_pool.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The native path of a manifest path below folder.
fs::path BelowFolder(const fs::path& folder, const std::string& strRelative)
{
    // Manifest paths use backslashes: "data\map.bin" becomes "data/map.bin" below folder.
    std::string strNative = strRelative;
    std::replace(strNative.begin(), strNative.end(), '\\', '/');
    return folder / strNative;
}

// The whole of a regular file of at most nMaxBytes; false otherwise.
bool ReadWholeFile(const fs::path& path, uint64_t nMaxBytes, std::string& strBytes)
{
    // The :: is needed, because this function hides the global one of the same name.
    std::optional<std::string> bytes = ::ReadWholeFile(path, nMaxBytes);
    if (!bytes)
    {
        return false;
    }
    strBytes = std::move(*bytes);
    return true;
}

// Uses the same checksum stream as ReadPublishedArchive, so a loose file and an archived one are
// compared with the manifest alike.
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
    // Points into the caller's vector of releases, which must stay unchanged until the jobs have
    // run.
    const CEarlierRelease* pEarlier;
    uint32_t dwOld;
};

// The outcome of one job, in the slot with the job's number. A single task writes it at a time, so
// it needs no lock, and it is read only after the pool has run.
struct CResult
{
    enum class EKind
    {
        Kept,       // written, in file
        NotSmaller, // made, but not clearly smaller than the archive: strWhy says by how much (a status line)
        TooLarge,   // a version is larger than the pack run holds to make a patch (a status line)
        Skipped,    // the earlier version could not be used: strWhy says why (a status line, not an error)
        Failed,     // the patch could not be written: strWhy says why (the run ends)
    };
    // A job that did not get to its end counts as failed, not as kept.
    EKind eKind = EKind::Failed;
    std::string strWhy;
    CPatchSource source;
    CPatchProof proof;
    std::optional<CAtomicFile> file; // closed unflushed, for the batch
};

// The earlier version's bytes: from its archive, or from the file where the earlier folder still holds it. False
// with strWhy empty when it is larger than nMaxBytes (nSize then says how large, where the archive tells).
bool ReadEarlierVersion(const CEarlierRelease& earlier, const std::string& strRelative, uint32_t dwOld,
                        uint64_t nMaxBytes, std::string& strBytes, uint64_t& nSize, std::string& strWhy)
{
    const fs::path archive = BelowFolder(earlier.folder, strRelative + kArchiveSuffix);
    CPublishedFile file;
    std::string strReason;
    // The name, the archive's integrity and the manifest's checksum must all agree before the
    // archived bytes are used; otherwise the loose file gets its chance.
    if (ReadPublishedArchive(archive, strRelative, file, strReason, &strBytes, nMaxBytes) == EPublishedArchive::Holds &&
        file.dwChecksum == dwOld)
    {
        nSize = file.nSize;
        // ReadPublishedArchive leaves strBytes empty when the file is over the limit, so differing
        // sizes mean too large. An empty file has 0 on both sides and passes.
        if (strBytes.size() == file.nSize)
        {
            return true;
        }
        // The empty reason is how RunJob tells a version that is too large from one that cannot be
        // used.
        strWhy.clear();
        return false;
    }
    if (ReadWholeFile(BelowFolder(earlier.folder, strRelative), nMaxBytes, strBytes) && ChecksumOf(strBytes) == dwOld)
    {
        nSize = strBytes.size();
        return true;
    }
    // strReason is empty when the archive was read well but sums to another version, or when the
    // file there is no ZIP archive.
    strWhy = strReason.empty() ? "its archive does not hold the version its manifest lists" : strReason;
    return false;
}

std::string TooLargeWhy(uint64_t nSize)
{
    return "a version of " + std::to_string(nSize) + " bytes, over the " + std::to_string(kMaxPatchVersionBytes) +
           " the pack run holds to make a patch";
}

// Keeps a made patch of nPatchSize bytes (whose SHA-256 is strPatchSha256) only when clearly smaller than the
// archive.
void Settle(const CJob& job, const CPatchTarget& target, bool bSha256, const std::string& strOld, uint64_t nPatchSize,
            const std::string& strPatchSha256, CResult& result)
{
    // Multiplied across instead of divided, so nothing is rounded. For an archive of 1000 bytes a
    // patch of 800 is kept (4000 against 4000), and one of 801 is not (4005 against 4000).
    if (nPatchSize * kPatchKeepDenominator > target.nArchiveSize * kPatchKeepNumerator)
    {
        result.eKind = CResult::EKind::NotSmaller;
        result.strWhy = "its patch from " + job.pEarlier->strName + " is " + std::to_string(nPatchSize) +
                        " bytes, not clearly smaller than its archive of " + std::to_string(target.nArchiveSize);
        result.file.reset();
        return;
    }
    if (!result.file->CloseUnflushed())
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + PackFailureReason(errno);
        return;
    }
    // Computed whatever bSha256 says, because the proof needs it; bSha256 only decides whether the
    // index shows it.
    const std::string strOldSha256 = CSha256::HexOf(strOld);
    result.eKind = CResult::EKind::Kept;
    result.source.dwNewChecksum = target.dwChecksum;
    result.source.nNewSize = target.nSize;
    result.source.dwOldChecksum = job.dwOld;
    result.source.nOldSize = strOld.size();
    result.source.strOldSha256 = bSha256 ? strOldSha256 : std::string();
    result.source.nPatchSize = nPatchSize;
    result.proof = {strOldSha256, target.strSha256, strPatchSha256};
}

// Finishing ends the hash, so the object must be replaced before it can hash anything else.
std::string HexOf(CSha256& sha256)
{
    const CSha256::Digest digest = sha256.Finish();
    return ToHex(digest.data(), digest.size());
}

// A segmented patch under way: the earlier version and its index, shared by the segment tasks; the last one to end
// writes the patch.
struct CSegmentedWork
{
    CJob job;
    // This and pResult point to objects owned by WriteReleasePatches, which keeps them alive until
    // the pool has run.
    const CPatchTarget* pTarget = nullptr;
    bool bSha256 = false;
    CResult* pResult = nullptr;
    std::string strOld;
    std::optional<CReferenceIndex> index;
    // The three vectors have one slot for each segment and get their size before the first task
    // starts. Each task writes only its own slots, so no lock is taken for them.
    std::vector<CPatchSegment> segments;
    std::vector<std::string> frames;
    std::vector<std::string> segmentSha256; // of the bytes each segment was made from
    // Segments not yet ended; the task that takes it from 1 to 0 finishes the patch.
    std::atomic<std::size_t> nLeft{0};
    // Guards strFailure while segments run. The last task reads it without the lock, since by then
    // no other segment can write it.
    std::mutex mutex;
    std::string strFailure; // the first failure of a segment
};

void RunSegment(CSegmentedWork& work, std::size_t nSegment, std::stop_token stop)
{
    std::string strWhy;
    try
    {
        const CPatchTarget& target = *work.pTarget;
        const uint64_t nOffset = nSegment * kSegmentBytes;
        // All segments are full but perhaps the last: a target of two and a half segments gives
        // the third one half a segment.
        const auto nSize = static_cast<std::size_t>(std::min(kSegmentBytes, target.nSize - nOffset));
        CNativeFile source;
        std::string strSegment(nSize, '\0');
        if (!source.Open(NativeWinPath(target.strSource), kOpenRead))
        {
            strWhy = "cannot read it: " + PackFailureReason(errno);
        }
        else if (source.ReadAt(strSegment.data(), nSize, nOffset) != static_cast<int64_t>(nSize))
        {
            strWhy = "cannot read it: " + (errno != 0 ? PackFailureReason(errno) : std::string("it became shorter"));
        }
        else
        {
            CPatchSegment& segment = work.segments[nSegment];
            segment.nSize = nSize;
            // Hashes the bytes as this task read them, for MadeFromTheArchivedBytes to compare
            // later: the file could change between the reads of different segments.
            work.segmentSha256[nSegment] = CSha256::HexOf(strSegment);
            segment.ranges = work.index->RangesLike(strSegment);
            std::optional<std::string> frame =
                MakeSegmentFrame(work.strOld, segment.ranges, strSegment, kPatchLevel, stop, strWhy);
            if (frame)
            {
                segment.nFrameSize = frame->size();
                // Frames stay in memory until the last segment ends, because the table that
                // precedes them in the file needs all their sizes.
                work.frames[nSegment] = std::move(*frame);
            }
            else
            {
                strWhy = "cannot write its patch: " + strWhy;
            }
        }
    }
    catch (const std::exception& e)
    {
        strWhy = std::string("cannot make its patch: ") + e.what();
    }
    // An empty strWhy means success. When several segments fail, only the first reason to arrive
    // is kept.
    if (!strWhy.empty())
    {
        const std::lock_guard lock(work.mutex);
        if (work.strFailure.empty())
        {
            work.strFailure = std::move(strWhy);
        }
    }
}

// Whether the segments were made from the bytes the archive holds: the file read through once more, each segment's
// part hashed as its task hashed it, and the whole as the archive's bytes.
bool MadeFromTheArchivedBytes(const CSegmentedWork& work)
{
    // Both checks are needed. The whole hash shows that the file now equals the archived bytes,
    // and the part hashes show that the tasks saw those same bytes; a file changed during the run
    // and then changed back would pass the first alone.
    const CPatchTarget& target = *work.pTarget;
    CNativeFile source;
    if (!source.Open(NativeWinPath(target.strSource), kOpenRead))
    {
        return false;
    }
    CSha256 whole;
    std::optional<CSha256> part;
    part.emplace();
    CByteBuffer buffer(1 << 20);
    std::size_t nSegment = 0;
    uint64_t nInSegment = 0;
    for (uint64_t nAt = 0; nAt < target.nSize;)
    {
        // The smallest of buffer, rest of file and rest of segment, so a read does not cross a
        // segment's end. With 300 KiB left in the segment, the 1 MiB buffer takes just 300 KiB.
        const auto nWant = static_cast<std::size_t>(
            std::min<uint64_t>({buffer.size(), target.nSize - nAt, work.segments[nSegment].nSize - nInSegment}));
        if (source.ReadAt(buffer.data(), nWant, nAt) != static_cast<int64_t>(nWant))
        {
            return false;
        }
        whole.Add(buffer.data(), nWant);
        part->Add(buffer.data(), nWant);
        nAt += nWant;
        nInSegment += nWant;
        // After the last segment nSegment is one past the end, but nAt has then reached nSize and
        // the loop stops before using it.
        if (nInSegment == work.segments[nSegment].nSize)
        {
            if (HexOf(*part) != work.segmentSha256[nSegment])
            {
                return false;
            }
            part.emplace();
            nInSegment = 0;
            ++nSegment;
        }
    }
    return HexOf(whole) == target.strSha256;
}

// After the last segment: the table and the frames into the patch's file.
void FinishSegmented(CSegmentedWork& work)
{
    CResult& result = *work.pResult;
    // Tested first, because a failed segment may have neither size nor frame, and the steps below
    // rely on both.
    if (!work.strFailure.empty())
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = work.strFailure;
        return;
    }
    if (!MadeFromTheArchivedBytes(work))
    {
        // The patch would make other bytes than the archive holds.
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "the file changed after it was packed";
        return;
    }
    CSegmentTable table;
    table.nReferenceSize = work.strOld.size();
    table.nTargetSize = work.pTarget->nSize;
    // Moved only now: the check above still needed the segments' sizes.
    table.segments = std::move(work.segments);
    const std::string strTable = SegmentTableFrame(table);
    // Covers the table and then the frames, in the order they are written, so it equals the hash
    // of the finished file.
    CSha256 patchSha256;
    patchSha256.Add(reinterpret_cast<const unsigned char*>(strTable.data()), strTable.size());
    uint64_t nPatchSize = strTable.size();
    bool bWritten = result.file->File().WriteAll(strTable.data(), strTable.size());
    for (const std::string& strFrame : work.frames)
    {
        // After one failed write the rest are not tried.
        bWritten = bWritten && result.file->File().WriteAll(strFrame.data(), strFrame.size());
        patchSha256.Add(reinterpret_cast<const unsigned char*>(strFrame.data()), strFrame.size());
        nPatchSize += strFrame.size();
    }
    if (!bWritten)
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + PackFailureReason(errno);
        return;
    }
    Settle(work.job, *work.pTarget, work.bSha256, work.strOld, nPatchSize, HexOf(patchSha256), result);
}

// Runs one job up to its result, or up to its segment tasks: in the segmented case it may return
// while other segments still run, and result is complete only once the pool is done. target and
// result must therefore outlive the call; job is copied.
void RunJob(const CJob& job, const CPatchTarget& target, bool bSha256, CTaskPool& tasks, std::stop_token stop,
            CResult& result)
{
    // Tested before the earlier version is read, so an oversized target costs no reading.
    if (target.nSize > kMaxPatchVersionBytes)
    {
        result.eKind = CResult::EKind::TooLarge;
        result.strWhy = TooLargeWhy(target.nSize);
        return;
    }
    auto strOld = std::make_unique<std::string>();
    uint64_t nOldSize = 0;
    std::string strWhy;
    if (!ReadEarlierVersion(*job.pEarlier, target.strRelative, job.dwOld, kMaxPatchVersionBytes, *strOld, nOldSize,
                            strWhy))
    {
        result.eKind = strWhy.empty() ? CResult::EKind::TooLarge : CResult::EKind::Skipped;
        result.strWhy = strWhy.empty() ? TooLargeWhy(nOldSize) : std::move(strWhy);
        return;
    }
    const fs::path patchPath = NativeWinPath(PatchFileName(target.strSource, job.dwOld));
    result.file.emplace();
    if (!result.file->Create(patchPath, 0644))
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + PackFailureReason(errno);
        return;
    }
    if (!PatchWindowLog(strOld->size(), target.nSize))
    {
        // Too large together for one frame: segments, each a task of its own, the first on this thread.
        auto work = std::make_shared<CSegmentedWork>();
        // The shared pointer goes into every segment task, so the work lives until the last of
        // them is gone.
        work->job = job;
        work->pTarget = &target;
        work->bSha256 = bSha256;
        work->pResult = &result;
        work->strOld = std::move(*strOld);
        strOld.reset();
        // Built after strOld has moved to its place in work, from the very string the segments are
        // made against.
        work->index.emplace(work->strOld);
        // Rounded up: two and a half segments give 3, exactly two give 2, and an empty target
        // gives 0.
        const auto nSegments = static_cast<std::size_t>((target.nSize + kSegmentBytes - 1) / kSegmentBytes);
        work->segments.resize(nSegments);
        work->frames.resize(nSegments);
        work->segmentSha256.resize(nSegments);
        // Set before any task is pushed, since a task could otherwise end and count down from the
        // wrong number.
        work->nLeft = nSegments;
        const auto runSegment = [work, stop](std::size_t nSegment)
        {
            RunSegment(*work, nSegment, stop);
            // fetch_sub returns the value before the subtraction: three segments see 3, 2 and 1,
            // and whoever sees 1 is the last.
            if (work->nLeft.fetch_sub(1) == 1)
            {
                // Pushed segment tasks run outside the try block around RunJob, so an exception
                // from finishing must be turned into a result here.
                try
                {
                    FinishSegmented(*work);
                }
                catch (const std::exception& e)
                {
                    work->pResult->eKind = CResult::EKind::Failed;
                    work->pResult->strWhy = std::string("cannot make its patch: ") + e.what();
                    work->pResult->file.reset();
                }
            }
        };
        // With an empty target no segment would count down to the end, so the patch is finished
        // directly.
        if (nSegments == 0)
        {
            FinishSegmented(*work);
            return;
        }
        // Runs from nSegments - 1 down to 1: for three segments it pushes 2, then 1, and leaves 0
        // to this thread.
        for (std::size_t n = nSegments; n-- > 1;)
        {
            tasks.Push([runSegment, n] { runSegment(n); }, true);
        }
        runSegment(0);
        return;
    }
    CNativeFile source;
    if (!source.Open(NativeWinPath(target.strSource), kOpenRead))
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot read it: " + PackFailureReason(errno);
        return;
    }
    // What the patch makes and the patch itself, by SHA-256, for the record that lets a later run keep it.
    CSha256 targetSha256;
    CSha256 patchSha256;
    // Both hashes are taken while the patch is made, which spares reading the target and the patch
    // a second time.
    const CPatchBytesSeen seen{[&](const unsigned char* pData, std::size_t nData) { targetSha256.Add(pData, nData); },
                               [&](const unsigned char* pData, std::size_t nData) { patchSha256.Add(pData, nData); }};
    const std::optional<uint64_t> nPatchSize =
        MakePatch(*strOld, source, target.nSize, result.file->File(), stop, strWhy, &seen);
    if (!nPatchSize)
    {
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "cannot write its patch: " + strWhy;
        return;
    }
    if (HexOf(targetSha256) != target.strSha256)
    {
        // The patch would make other bytes than the archive holds.
        result.eKind = CResult::EKind::Failed;
        result.strWhy = "the file changed after it was packed";
        return;
    }
    Settle(job, target, bSha256, *strOld, *nPatchSize, HexOf(patchSha256), result);
}

// The SHA-256 of a regular file of exactly nSize bytes; empty when it has another size or cannot be read.
std::string Sha256OfFile(const fs::path& path, uint64_t nSize)
{
    CNativeFile file;
    CFileInfo info;
    // The size is compared before any byte is read, so a file of another size costs no hashing.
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
        // Zero means the file became shorter since Stat; without this return the loop would not
        // end.
        if (nRead <= 0)
        {
            return {};
        }
        sha256.Add(buffer.data(), static_cast<std::size_t>(nRead));
        nOffset += static_cast<uint64_t>(nRead);
    }
    const CSha256::Digest digest = sha256.Finish();
    // Reads are not cut to nSize, so a file that grew overshoots it. For 100000 listed bytes and a
    // file now of 120000, nOffset can end at 120000 and the result is empty.
    return nOffset == nSize ? ToHex(digest.data(), digest.size()) : std::string();
}

} // namespace

// Fills release from the folder's manifest alone; archives are first opened by the jobs, so a
// missing one shows up there as a skipped version.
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
    // What is dropped here is not found by the lookup in WriteReleasePatches, so it leads to no
    // job.
    DropProgramFiles(release.list);
    return true;
}

// Plans, runs, then collects. Only the middle step is parallel, which keeps the status lines and
// the index in the same order for any thread count. After false, index and record may already hold
// entries for patches that were not put in place, so they must not be written out.
bool WriteReleasePatches(const std::vector<CPatchTarget>& targets, const std::vector<CEarlierRelease>& earlier,
                         bool bSha256, unsigned nThreads, std::stop_token stop,
                         const std::function<void(const std::string&)>& onSkip, PatchIndex& index, PatchRecord& record,
                         std::string& strPath, std::string& strWhy)
{
    std::vector<CJob> jobs;
    std::vector<std::size_t> jobsOf(targets.size(), 0); // the jobs of each target follow one another
    std::vector<bool> listedBefore(targets.size(), false);
    for (std::size_t i = 0; i < targets.size(); ++i)
    {
        std::vector<uint32_t> from; // one patch from each earlier version, the first release that has it
        for (const CEarlierRelease& release : earlier)
        {
            const auto it = release.list.find(targets[i].strRelative);
            if (it == release.list.end())
            {
                continue;
            }
            // Set before the tests below, so a file that is listed with unchanged content gets
            // neither a patch nor a status line.
            listedBefore[i] = true;
            // Leaves out unchanged content, a version already taken from a release before, and
            // versions over the limit. If three releases list checksums A, A and B and the new one
            // is C, the jobs are A from the first release and B from the third.
            if (it->second == targets[i].dwChecksum || std::find(from.begin(), from.end(), it->second) != from.end() ||
                from.size() == kMaxPatchSources)
            {
                continue;
            }
            from.push_back(it->second);
            jobs.push_back({i, &release, it->second});
            ++jobsOf[i];
        }
    }
    // Has its full size before the tasks are pushed and must not grow afterwards, since they hold
    // references to its elements.
    std::vector<CResult> results(jobs.size());
    CTaskPool tasks;
    for (std::size_t n = 0; n < jobs.size(); ++n)
    {
        // n is captured by value because the loop changes it; the rest is captured by reference
        // and outlives the tasks, as the pool runs within this function.
        tasks.Push(
            [&, n]
            {
                try
                {
                    RunJob(jobs[n], targets[jobs[n].nTarget], bSha256, tasks, stop, results[n]);
                }
                catch (const std::exception& e)
                {
                    // Both versions are held in memory: a failed allocation ends the run like a failed write.
                    results[n].eKind = CResult::EKind::Failed;
                    results[n].strWhy = std::string("cannot make its patch: ") + e.what();
                    results[n].file.reset();
                }
            });
    }
    tasks.Run(nThreads, stop);
    // Must come before the results are read: jobs that a stop kept from running still have the
    // default Failed with no reason, and would be reported as failures of their files.
    if (stop.stop_requested())
    {
        strWhy = "stopped";
        return false;
    }

    CReplaceBatch batch;
    // Runs on through all jobs across the targets: with 2, 0 and 1 jobs, the first target takes
    // results 0 and 1, and the third takes result 2.
    std::size_t n = 0;
    for (std::size_t nTarget = 0; nTarget < targets.size(); ++nTarget)
    {
        const CPatchTarget& target = targets[nTarget];
        if (jobsOf[nTarget] == 0)
        {
            if (!listedBefore[nTarget])
            {
                onSkip("Not patching: " + target.strRelative + " (no earlier release lists it)");
            }
            continue;
        }
        bool bKept = false;
        std::string strReasons;
        for (const std::size_t nEnd = n + jobsOf[nTarget]; n < nEnd; ++n)
        {
            CResult& result = results[n];
            switch (result.eKind)
            {
            case CResult::EKind::Failed:
                strPath = target.strRelative;
                strWhy = result.strWhy;
                // Nothing has been committed at this point, so one failed patch keeps all the
                // patches of this run from being put in place.
                return false;
            case CResult::EKind::Skipped:
                onSkip("Not patching from " + jobs[n].pEarlier->strName + ": " + target.strRelative + " (" +
                       result.strWhy + ")");
                break;
            case CResult::EKind::NotSmaller:
            case CResult::EKind::TooLarge:
                strReasons += (strReasons.empty() ? "" : "; ") + result.strWhy;
                break;
            case CResult::EKind::Kept:
                batch.Add(std::move(*result.file), target.strRelative, result.source.nPatchSize);
                index[target.strRelative].push_back(result.source);
                record[{target.strRelative, result.source.dwOldChecksum}] = result.proof;
                bKept = true;
                break;
            }
        }
        // Reasons are told only when the target ends without a patch. Skipped versions had their
        // own lines above and are not in strReasons.
        if (!bKept && !strReasons.empty())
        {
            onSkip("Not patching: " + target.strRelative + " (" + strReasons + ")");
        }
    }
    if (!batch.Commit(&strPath))
    {
        strWhy = "cannot put its patch in place: " + PackFailureReason(errno);
        return false;
    }
    return true;
}

// Expects index to hold the patches this run made already: they win over earlier ones from the
// same version and count towards kMaxPatchSources.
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
    // A missing or unreadable index or record just means that no earlier patch is kept; it is not
    // an error.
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
            // This creates an empty entry when the path has none yet; the end of the outer loop
            // removes it if nothing was kept.
            std::vector<CPatchSource>& kept = index[strPath];
            const bool bMade =
                std::any_of(kept.begin(), kept.end(),
                            [&](const CPatchSource& other) { return other.dwOldChecksum == source.dwOldChecksum; });
            const auto proof = proofs->find({strPath, source.dwOldChecksum});
            // The test for a missing proof must stand before those that read proof->second.
            if (bMade || kept.size() >= kMaxPatchSources || proof == proofs->end() ||
                source.dwNewChecksum != file->second.dwChecksum || source.nNewSize != file->second.nSize ||
                proof->second.strNewSha256 != file->second.strSha256 ||
                (!source.strOldSha256.empty() && source.strOldSha256 != proof->second.strOldSha256))
            {
                continue;
            }
            // The patch file last: reading it is the costly part.
            const fs::path patch = BelowFolder(".", PatchFileName(strPath, source.dwOldChecksum));
            // A patch that is missing, unreadable or of another size gives an empty string here
            // instead of a digest.
            if (Sha256OfFile(patch, source.nPatchSize) != proof->second.strPatchSha256)
            {
                continue;
            }
            CPatchSource keptSource = source;
            // Follows the present bSha256, not the earlier index, so the SHA-256 can appear or
            // vanish from one run to the next.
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
