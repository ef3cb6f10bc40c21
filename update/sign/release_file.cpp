/*
 * Writes and reads the line-based release text. SignRelease checks a release, builds its lines and
 * appends a signature over them. VerifyRelease goes the other way: it splits off the signature
 * line, checks it against the exact bytes above, and only then has ParseReleaseBody turn them into
 * a CRelease. ReadReleaseRecord takes both the unsigned record FormatReleaseRecord makes and the
 * signed form, whose signature it leaves unchecked. No state is kept between calls; signing and
 * reading report failure as nullopt with strError set.
 */
#include "update/sign/release_file.h"

#include "update/files/line_fields.h"
#include "update/sign/sha256.h"

#include <charconv>
#include <sodium.h>

namespace
{

// The line end belongs to the header, so a first line ending in "release 12" does not match.
constexpr std::string_view kHeader = "ZentorUpdate release 1\n";
constexpr std::string_view kSignaturePrefix = "signature ";

// A release's numbers may have leading zeros.
bool ParseNumber(std::string_view text, uint64_t& nValue)
{
    return ParseDecimal(text, nValue, EDecimalSpelling::LeadingZeros);
}

bool IsSha256Hex(std::string_view text)
{
    return IsLowerHex(text, 64);
}

// Splits off the next line (without its "\n"); false when no complete line is left.
bool NextLine(std::string_view& text, std::string_view& line)
{
    const std::size_t nEnd = text.find('\n');
    if (nEnd == std::string_view::npos)
    {
        return false;
    }
    line = text.substr(0, nEnd);
    text.remove_prefix(nEnd + 1);
    return true;
}

// The space after the word is required, which keeps "files 3" from being taken for a "file" line.
bool StartsWithWord(std::string_view line, std::string_view word, std::string_view& rest)
{
    if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ')
    {
        return false;
    }
    rest = line.substr(word.size() + 1);
    return true;
}

// The lines of a release above its signature (or of a record, when pnFiles is given: then a "files" line stands
// in its place). Nothing, with strError set, when one is malformed or a needed one is missing.
std::optional<CRelease> ParseReleaseBody(std::string_view body, std::optional<uint64_t>* pnFiles, std::string& strError)
{
    CRelease release;
    std::string_view rest = body;
    std::string_view line;
    if (!rest.starts_with(kHeader))
    {
        strError = "the release file is of an unknown format";
        return std::nullopt;
    }
    rest.remove_prefix(kHeader.size());
    int nLine = 1;
    bool bNumber = false;
    bool bManifest = false;
    // A tail without a line end would end this loop unnoticed, so callers pass text that ends in
    // "\n".
    while (NextLine(rest, line))
    {
        ++nLine;
        std::string_view value;
        bool bOk = false;
        if (StartsWithWord(line, "number", value))
        {
            // The flag is tested before it is set, so a second "number" line is malformed;
            // "manifest" works the same way.
            bOk = !bNumber && ParseNumber(value, release.nNumber);
            bNumber = true;
        }
        else if (StartsWithWord(line, "manifest", value))
        {
            bOk = !bManifest && IsSha256Hex(value);
            release.strManifestSha256 = value;
            bManifest = true;
        }
        else if (pnFiles != nullptr && StartsWithWord(line, "files", value))
        {
            uint64_t nFiles = 0;
            bOk = !pnFiles->has_value() && ParseNumber(value, nFiles);
            *pnFiles = nFiles;
        }
        else if (StartsWithWord(line, "file", value))
        {
            // Only the first two spaces split the line, so a path may hold spaces: in a 64-digit
            // hash followed by " 12 a b.txt" they stand at 64 and 67, the size is "12" and the
            // path "a b.txt".
            const std::size_t nHashEnd = value.find(' ');
            const std::size_t nSizeEnd = nHashEnd == std::string_view::npos ? nHashEnd : value.find(' ', nHashEnd + 1);
            CReleaseFileEntry entry;
            if (nSizeEnd != std::string_view::npos && IsSha256Hex(value.substr(0, nHashEnd)) &&
                ParseNumber(value.substr(nHashEnd + 1, nSizeEnd - nHashEnd - 1), entry.nSize) &&
                nSizeEnd + 1 < value.size())
            {
                entry.strSha256 = value.substr(0, nHashEnd);
                // A path listed twice makes emplace report false, and the line counts as
                // malformed.
                bOk = release.files.emplace(std::string(value.substr(nSizeEnd + 1)), entry).second;
            }
        }
        if (!bOk)
        {
            strError = "line " + std::to_string(nLine) + " of the release file is malformed";
            return std::nullopt;
        }
    }
    if (!bNumber || !bManifest)
    {
        strError = "the release file lacks its number or manifest hash";
        return std::nullopt;
    }
    return release;
}

} // namespace

std::optional<std::string> SignRelease(const CRelease& release, const CReleaseSecretKey& key, std::string& strError)
{
    if (!IsSha256Hex(release.strManifestSha256))
    {
        strError = "the manifest hash is not 64 lower-case hex digits";
        return std::nullopt;
    }
    for (const auto& [strPath, entry] : release.files)
    {
        // A line end inside a path would split its entry into two lines, and the reader refuses an
        // empty path.
        if (strPath.empty() || strPath.find('\n') != std::string::npos)
        {
            strError = "the path \"" + strPath + "\" cannot go into a release file";
            return std::nullopt;
        }
        if (!IsSha256Hex(entry.strSha256))
        {
            strError = "the hash of " + strPath + " is not 64 lower-case hex digits";
            return std::nullopt;
        }
    }
    std::string strText(kHeader);
    strText += "number " + std::to_string(release.nNumber) + "\n";
    strText += "manifest " + release.strManifestSha256 + "\n";
    // The map yields its paths in sorted order, so equal releases give the same text to sign.
    for (const auto& [strPath, entry] : release.files)
    {
        strText += "file " + entry.strSha256 + " " + std::to_string(entry.nSize) + " " + strPath + "\n";
    }
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // Signs the text as it stands, up to and including the last "\n"; the signature line is added
    // afterwards and is not covered.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(strText.data()),
                         strText.size(), key.bytes.data());
    strText += std::string(kSignaturePrefix) + ToHex(signature.data(), signature.size()) + "\n";
    return strText;
}

std::optional<CRelease> VerifyRelease(std::string_view text, const CReleasePublicKey& key, std::string& strError)
{
    // The signature line is the last; it signs every byte before it.
    const std::size_t nSignature = text.rfind(std::string("\n") + std::string(kSignaturePrefix));
    if (nSignature == std::string_view::npos)
    {
        strError = "the release file is not signed";
        return std::nullopt;
    }
    // The first line end after the signature line begins must be the text's last byte, so nothing
    // can follow that line unsigned.
    if (!text.ends_with("\n") || text.find('\n', nSignature + 1) != text.size() - 1)
    {
        strError = "the release file does not end with its signature line";
        return std::nullopt;
    }
    // Keeps the "\n" before the signature line, since SignRelease signed it too.
    const std::string_view body = text.substr(0, nSignature + 1);
    // The 2 stands for the line ends before and after the signature line. With nSignature 200 and
    // a text of 340 bytes, the hex starts at 211 and is 340 - 200 - 2 - 10 = 128 digits long.
    const std::string_view signatureHex =
        text.substr(nSignature + 1 + kSignaturePrefix.size(), text.size() - nSignature - 2 - kSignaturePrefix.size());
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (!FromHex(signatureHex, signature.data(), signature.size()))
    {
        strError = "the release file's signature is malformed";
        return std::nullopt;
    }
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                    key.bytes.data()) != 0)
    {
        strError = "the release file's signature does not match the release key";
        return std::nullopt;
    }

    // Without pnFiles a "files" line is malformed here, even under a valid signature.
    return ParseReleaseBody(body, nullptr, strError);
}

// The hash is written unchecked; ReadReleaseRecord refuses the text if it is not 64 lower-case hex
// digits.
std::string FormatReleaseRecord(uint64_t nNumber, const std::string& strManifestSha256, uint64_t nFiles)
{
    return std::string(kHeader) + "number " + std::to_string(nNumber) + "\nmanifest " + strManifestSha256 + "\nfiles " +
           std::to_string(nFiles) + "\n";
}

std::optional<CReleaseRecord> ReadReleaseRecord(std::string_view text, std::string& strError)
{
    if (!text.starts_with(kHeader))
    {
        strError = "release.dat is not a release file";
        return std::nullopt;
    }
    // The signed form: the lines above its signature, which lists every file of its manifest (and the patch
    // index, which no manifest lists).
    const std::size_t nSignature = text.rfind(std::string("\n") + std::string(kSignaturePrefix));
    if (nSignature != std::string_view::npos)
    {
        const std::optional<CRelease> release = ParseReleaseBody(text.substr(0, nSignature + 1), nullptr, strError);
        if (!release)
        {
            return std::nullopt;
        }
        // The count is 0 or 1, so ten entries including the patch index give 9 files, and without
        // it 10.
        return CReleaseRecord{release->strManifestSha256,
                              release->files.size() - release->files.count(kPatchIndexFileName)};
    }
    // ParseReleaseBody would silently drop an unfinished last line, so it is refused first.
    if (!text.ends_with("\n"))
    {
        strError = "release.dat ends inside a line";
        return std::nullopt;
    }
    std::optional<uint64_t> nFiles;
    const std::optional<CRelease> release = ParseReleaseBody(text, &nFiles, strError);
    if (!release)
    {
        return std::nullopt;
    }
    // A signed release cut off before its signature line ends up here: it has no "files" line to
    // give the count.
    if (!nFiles || !release->files.empty())
    {
        strError = "release.dat is neither signed nor a release record";
        return std::nullopt;
    }
    return CReleaseRecord{release->strManifestSha256, *nFiles};
}
