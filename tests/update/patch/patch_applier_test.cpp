#include "update/files/native_file.h"
#include "update/patch/patch_applier.h"
#include "update/patch/patch_maker.h"
#include "update/patch/patch_window.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The earlier version of a data file, and a later one: scattered edits and an insertion.
std::string EarlierVersion()
{
    return RandomBytes(3 << 20, 7);
}

std::string LaterVersion(const std::string& strEarlier)
{
    std::string strLater = strEarlier;
    for (std::size_t i = 4096; i < strLater.size(); i += 300000)
    {
        strLater[i] ^= 0x5a;
    }
    strLater.insert(1 << 20, RandomBytes(20000, 8));
    return strLater;
}

std::string MakePatchOf(const TempDir& dir, const std::string& strEarlier, const std::string& strLater)
{
    WriteFile(dir / "later", strLater);
    CNativeFile target;
    CNativeFile out;
    EXPECT_TRUE(target.Open(dir / "later", kOpenRead));
    EXPECT_TRUE(out.Open(dir / "patch", kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
    std::string strWhy;
    const std::optional<uint64_t> size = MakePatch(strEarlier, target, strLater.size(), out, {}, strWhy);
    EXPECT_TRUE(size) << strWhy;
    const std::string strPatch = ReadFile(dir / "patch");
    EXPECT_EQ(size.value_or(0), strPatch.size());
    return strPatch;
}

struct CApplied
{
    bool bOk = false;
    std::string strResult;
    std::string strSeen; // what the data callback saw
    std::string strWhy;
};

// Applies patch to reference in pieces of nPiece bytes.
CApplied Apply(const TempDir& dir, const std::string& strReference, const std::string& strPatch, uint64_t nMaxSize,
               std::size_t nPiece)
{
    CApplied applied;
    {
        CNativeFile out;
        EXPECT_TRUE(out.Open(dir / "result", kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
        CPatchApplier applier(strReference, out, nMaxSize,
                              [&](const unsigned char* p, std::size_t n)
                              { applied.strSeen.append(reinterpret_cast<const char*>(p), n); });
        bool bOk = true;
        for (std::size_t i = 0; bOk && i < strPatch.size(); i += nPiece)
        {
            bOk = applier.Feed(strPatch.data() + i, std::min(nPiece, strPatch.size() - i));
        }
        applied.bOk = bOk && applier.Finish();
        applied.strWhy = applier.Why();
        EXPECT_EQ(applier.Written(), applied.strSeen.size());
    }
    applied.strResult = ReadFile(dir / "result");
    return applied;
}

TEST(PatchApplier, TurnsTheEarlierVersionIntoTheLaterInPiecesOfAnyLength)
{
    const TempDir dir;
    const std::string strEarlier = EarlierVersion();
    const std::string strLater = LaterVersion(strEarlier);
    const std::string strPatch = MakePatchOf(dir, strEarlier, strLater);
    // The patch holds the edits, not the file: random data does not compress, so only matches make it small.
    EXPECT_LT(strPatch.size(), strLater.size() / 20);
    for (const std::size_t nPiece : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{7}})
    {
        const CApplied applied = Apply(dir, strEarlier, strPatch, strLater.size(), nPiece);
        ASSERT_TRUE(applied.bOk) << applied.strWhy;
        EXPECT_TRUE(applied.strResult == strLater) << "piece " << nPiece;
        EXPECT_TRUE(applied.strSeen == strLater) << "piece " << nPiece;
    }
}

#ifndef _WIN32 // the zstd tool through a shell
TEST(PatchApplier, ReadsWhatZstdPatchFromMakesAndZstdReadsOurs)
{
    const TempDir dir;
    const std::string strEarlier = RandomBytes(200000, 3) + std::string(100000, 'x');
    std::string strLater = strEarlier;
    strLater.replace(150000, 10, "0123456789");
    WriteFile(dir / "earlier", strEarlier);
    WriteFile(dir / "later", strLater);
    ASSERT_EQ(RunTool("zstd -q -19 --long --patch-from=" + (dir / "earlier").string() + " " + (dir / "later").string() +
                      " -o " + (dir / "tool.patch").string()),
              0);
    const CApplied fromTool = Apply(dir, strEarlier, ReadFile(dir / "tool.patch"), strLater.size(), 65536);
    ASSERT_TRUE(fromTool.bOk) << fromTool.strWhy;
    EXPECT_TRUE(fromTool.strResult == strLater);

    WriteFile(dir / "ours.patch", MakePatchOf(dir, strEarlier, strLater));
    ASSERT_EQ(RunTool("zstd -q -d --long=27 --patch-from=" + (dir / "earlier").string() + " " +
                      (dir / "ours.patch").string() + " -o " + (dir / "decoded").string()),
              0);
    EXPECT_TRUE(ReadFile(dir / "decoded") == strLater);
}
#endif

// Every way a patch can be wrong ends in a failure, never in a file that passes for the later version.
TEST(PatchApplier, RefusesWhatIsNotThePatchOfThisReference)
{
    const TempDir dir;
    const std::string strEarlier = RandomBytes(300000, 11);
    std::string strLater = strEarlier;
    strLater.replace(1000, 3, "abc");
    const std::string strPatch = MakePatchOf(dir, strEarlier, strLater);
    std::string strFlipped = strPatch;
    strFlipped[strFlipped.size() / 2] ^= 0x01;
    std::string strOtherReference = strEarlier;
    strOtherReference[200000] ^= 0x01;

    struct Case
    {
        const char* pszName;
        std::string strReference;
        std::string strPatch;
        uint64_t nMaxSize;
    };
    const Case cases[] = {
        {"cut short", strEarlier, strPatch.substr(0, strPatch.size() - 5), strLater.size()},
        {"a flipped bit", strEarlier, strFlipped, strLater.size()},
        {"bytes after the frame", strEarlier, strPatch + "x", strLater.size()},
        {"two frames", strEarlier, strPatch + strPatch, 2 * strLater.size()},
        {"another reference", strOtherReference, strPatch, strLater.size()},
        {"larger than allowed", strEarlier, strPatch, strLater.size() - 1},
        {"no zstd frame", strEarlier, "not a patch at all", strLater.size()},
        {"empty", strEarlier, "", strLater.size()},
    };
    for (const Case& c : cases)
    {
        const CApplied applied = Apply(dir, c.strReference, c.strPatch, c.nMaxSize, 65536);
        EXPECT_FALSE(applied.bOk) << c.pszName;
        EXPECT_FALSE(applied.strWhy.empty()) << c.pszName;
        EXPECT_LE(applied.strResult.size(), c.nMaxSize) << c.pszName;
    }
}

#ifndef _WIN32 // the zstd tool through a shell
TEST(PatchApplier, RefusesAFrameWhoseWindowIsLargerThanAnyPatchUses)
{
    const TempDir dir;
    const std::string strData = RandomBytes(4096, 5);
    WriteFile(dir / "data", strData);
    // Read from a pipe, whose size zstd cannot know, --long=28 declares a 256 MiB window.
    ASSERT_EQ(RunTool("cat " + (dir / "data").string() + " | zstd -q -1 --long=28 > " + (dir / "big").string()), 0);
    const CApplied applied = Apply(dir, "", ReadFile(dir / "big"), strData.size(), 65536);
    EXPECT_FALSE(applied.bOk);
}
#endif

TEST(PatchWindow, SpansTheReferenceAndTheTargetUpToTheLimit)
{
    EXPECT_EQ(PatchWindowLog(0, 0), 10);
    EXPECT_EQ(PatchWindowLog(1000, 24), 10);
    EXPECT_EQ(PatchWindowLog(1000, 25), 11);
    EXPECT_EQ(PatchWindowLog(uint64_t{1} << 26, uint64_t{1} << 26), kMaxPatchWindowLog);
    EXPECT_FALSE(PatchWindowLog(uint64_t{1} << 26, (uint64_t{1} << 26) + 1));
    EXPECT_FALSE(PatchWindowLog(~uint64_t{0}, 2));
}

TEST(PatchMaker, RefusesVersionsTooLargeTogetherAndATargetCutShort)
{
    const TempDir dir;
    WriteFile(dir / "short", "abc");
    CNativeFile target;
    CNativeFile out;
    ASSERT_TRUE(target.Open(dir / "short", kOpenRead));
    ASSERT_TRUE(out.Open(dir / "patch", kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
    std::string strWhy;
    EXPECT_FALSE(MakePatch("", target, uint64_t{1} << 28, out, {}, strWhy));
    EXPECT_FALSE(strWhy.empty());
    strWhy.clear();
    EXPECT_FALSE(MakePatch("abc", target, 10, out, {}, strWhy));
    EXPECT_FALSE(strWhy.empty());
}

} // namespace
