#include "update/files/name_fold.h"

#include "update/files/file_entry.h"
#include "update/files/native_fs.h"
#include "update/files/win_path.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

TEST(UpcaseCodeUnit, IsTheSimpleUpperCaseMappingOfEachCodeUnit)
{
    struct Case
    {
        char16_t unit;
        char16_t upper;
    };
    const Case cases[] = {
        {u'a', u'A'},
        {u'Z', u'Z'},
        {u'1', u'1'},
        {u'\u00E9', u'\u00C9'}, // é
        {u'\u00FC', u'\u00DC'},
        {u'\u00FF', u'\u0178'},
        {u'\u00B5', u'\u039C'}, // ÿ, micro sign
        {u'\u00DF', u'\u00DF'}, // ß: its upper case is two letters, so it stays
        {u'\u017F', u'S'},
        {u'\u0131', u'I'}, // long s, dotless i
        {u'\u0130', u'\u0130'},
        {u'\u212A', u'\u212A'}, // İ and the Kelvin sign are upper case already
        {u'\u01C6', u'\u01C4'},
        {u'\u01C5', u'\u01C4'}, // dž, Dž
        {u'\u1F80', u'\u1F88'},
        {u'\u1FB3', u'\u1FBC'}, // ypogegrammeni: the one-letter form
        {u'\u1F88', u'\u1F88'},
        {u'\u0149', u'\u0149'}, // no one-letter upper case
        {u'\u24D0', u'\u24B6'},
        {u'\uFF41', u'\uFF21'}, // circled and full-width letters
        {u'\u0430', u'\u0410'},
        {u'\u03C3', u'\u03A3'},
        {u'\u03C2', u'\u03A3'}, // Cyrillic а, σ and final ς
        {char16_t(0xD801), char16_t(0xD801)},
        {char16_t(0xDC28), char16_t(0xDC28)}, // surrogates map to themselves
        {u'\uFFFD', u'\uFFFD'},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(static_cast<unsigned>(UpcaseCodeUnit(c.unit)), static_cast<unsigned>(c.upper))
            << std::hex << static_cast<unsigned>(c.unit);
    }
}

// Two names are one file in a Windows folder exactly when their keys are equal.
TEST(WindowsNameKey, IsEqualExactlyForNamesOfOneWindowsFile)
{
    struct Case
    {
        const char* pszA;
        const char* pszB;
        bool bSame;
    };
    const Case cases[] = {
        {"Readme.TXT", "readme.txt", true},
        {"\xC3\x9C"
         "bersicht.txt",
         "\xC3\xBC"
         "bersicht.txt",
         true},                                                   // Übersicht, übersicht
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", true}, // Été, été
        {"readme.txt", "readme.txt.", true},
        {"readme.txt", "readme.txt . .", true},
        {"readme.txt", "readme.txt ", true},
        {"a\xFF.txt", "a\xFE.txt", true},          // both are a U+FFFD on Windows
        {"a\xFF.txt", "a\xEF\xBF\xBD.txt", true},  // and that is U+FFFD itself
        {"a\xFF\xFF.txt", "a\xFF.txt", false},     // two of them are not one
        {"r..\xEF\xBF.", "r..\xEF\xBF\xBD", true}, // a sequence cut short is U+FFFD, whose bytes it begins
        {"\xC5\xBF", "S", true},                   // long s
        {"\xC4\xB1", "i", true},                   // dotless i and i are I
        {"\xC4\xB0", "i", false},                  // İ is not
        {"\xE2\x84\xAA", "k", false},              // the Kelvin sign is not K
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false},                              // no full case mapping
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false}, // beyond the BMP nothing folds (Deseret)
        {" readme.txt", "readme.txt", false},            // leading spaces stay
        {"a b", "a  b", false},
        {"a.b", "ab", false},
        {"caf\xC3\xA9", "cafe\xCC\x81", false}, // composed and decomposed: Windows does not normalise
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WindowsNameKey(c.pszA) == WindowsNameKey(c.pszB), c.bSame) << c.pszA << " / " << c.pszB;
        // The lookup's way of asking, which makes no key for an ASCII name, agrees both ways round.
        EXPECT_EQ(HasWindowsNameKey(c.pszA, WindowsNameKey(c.pszB)), c.bSame) << c.pszA << " / " << c.pszB;
        EXPECT_EQ(HasWindowsNameKey(c.pszB, WindowsNameKey(c.pszA)), c.bSame) << c.pszB << " / " << c.pszA;
    }
    // The key of an ASCII name is its lower-case spelling: keys of such names sort as those spellings always have.
    EXPECT_EQ(WindowsNameKey("Data_File.TXT."), "data_file.txt");
    // A name the lookup takes for its own key is that.
    for (const char* pszName : {"readme.txt", "f000123.1a2b3c4d.pack", ".zentorupdate.index", "a b", "a\\b"})
    {
        EXPECT_TRUE(IsOwnWindowsNameKey(pszName)) << pszName;
        EXPECT_EQ(WindowsNameKey(pszName), pszName);
    }
    for (const char* pszName : {"Readme.txt", "readme.txt.", "readme ", "", "\xC3\xA9t\xC3\xA9", "a\xFF", "a/b"})
    {
        EXPECT_FALSE(IsOwnWindowsNameKey(pszName)) << pszName;
    }
}

TEST(WindowsPathKey, ResolvesThePathAsWindowsDoes)
{
    struct Case
    {
        const char* pszPath;
        const char* pszKey;
    };
    const Case cases[] = {
        {"System\\Kelvorn.EXE", "system\\kelvorn.exe"},
        {"system/kelvorn.exe", "system\\kelvorn.exe"},
        {".\\updater.ini", "updater.ini"},
        {"./updater.ini", "updater.ini"},
        {"a\\..\\updater.ini", "updater.ini"},
        {"a\\b\\..\\..\\updater.ini", "updater.ini"},
        {"a\\. .\\updater.ini", "updater.ini"},
        {"a\\\\b", "a\\b"},
        {"\\a", "a"},
        {"a\\", "a"},
        {"maps \\arena.map.", "maps\\arena.map"},
        {"a.\\b", "a\\b"},
        {"a \\B", "a\\b"},
        {"A/.Hidden", "a\\.hidden"},
        {".hidden", ".hidden"},
        {"a/b.", "a\\b"},
        {"a/b/", "a\\b"},
        {"a..b\\c d", "a..b\\c d"},
        {"..\\x", "..\\x"},
        {"a\\..\\..\\x", "..\\x"},
        {"\xC3\x9C"
         "ber\\x",
         "\xC3\x9C"
         "ber\\x"},
        {"\xC3\xBC"
         "ber\\x",
         "\xC3\x9C"
         "ber\\x"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WindowsPathKey(c.pszPath), c.pszKey) << c.pszPath;
    }
}

// The quick way for ASCII paths (sixteen bytes at a time where the processor has it) and the general one agree, for
// every length around the sixteen-byte steps and beyond the 64 bytes the quick way takes, with a separator, a dot
// or a space at every place: told against the rule written plainly here.
TEST(WindowsPathKey, AgreesWithThePlainRuleAtEveryLengthAndPlace)
{
    const auto reference = [](const std::string& strPath)
    {
        std::vector<std::string> parts;
        std::string part;
        for (std::size_t i = 0; i <= strPath.size(); ++i)
        {
            if (i == strPath.size() || strPath[i] == '\\' || strPath[i] == '/')
            {
                const std::size_t nDots = static_cast<std::size_t>(std::count(part.begin(), part.end(), '.'));
                const bool bDotsAndSpaces = part.find_first_not_of(". ") == std::string::npos;
                if (bDotsAndSpaces && nDots >= 2)
                {
                    if (!parts.empty() && parts.back() != "..")
                    {
                        parts.pop_back();
                    }
                    else
                    {
                        parts.push_back("..");
                    }
                }
                else if (!bDotsAndSpaces)
                {
                    while (part.back() == '.' || part.back() == ' ')
                    {
                        part.pop_back();
                    }
                    for (char& c : part)
                    {
                        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                    }
                    parts.push_back(part);
                }
                part.clear();
            }
            else
            {
                part.push_back(strPath[i]);
            }
        }
        std::string strKey;
        for (const std::string& name : parts)
        {
            strKey += (strKey.empty() ? "" : "\\") + name;
        }
        return strKey;
    };
    for (std::size_t nLength = 1; nLength <= 80; ++nLength)
    {
        const std::string strPlain = std::string(nLength, 'X');
        EXPECT_EQ(WindowsPathKey(strPlain), reference(strPlain)) << nLength;
        for (std::size_t nAt = 0; nAt < nLength; ++nAt)
        {
            for (const char c : {'\\', '/', '.', ' '})
            {
                std::string strPath = strPlain;
                strPath[nAt] = c;
                EXPECT_EQ(WindowsPathKey(strPath), reference(strPath)) << strPath;
                if (nAt + 1 < nLength)
                {
                    for (const char next : {'\\', '.', ' ', 'Q'})
                    {
                        std::string strPair = strPath;
                        strPair[nAt + 1] = next;
                        EXPECT_EQ(WindowsPathKey(strPair), reference(strPair)) << strPair;
                    }
                }
            }
        }
    }
}

TEST(WhyWindowsCannotHold, NamesTheRuleAPathBreaks)
{
    struct Case
    {
        const char* pszPath;
        const char* pszReason; // a part of the reason; nullptr when Windows holds the path
    };
    const Case cases[] = {
        {"sounds\\aux.wav", "device name"},
        {"con.txt", "device name"},
        {"NUL", "device name"},
        {"Com1", "device name"},
        {"lpt9.tar.gz", "device name"},
        {"a\\PRN\\b.txt", "device name"},
        {"con .txt", "device name"},
        {"COM\xC2\xB9.txt", "device name"},
        {"what?.txt", "holds ?"},
        {"a<b", "holds <"},
        {"a>b", "holds >"},
        {"C:\\x", "holds :"},
        {"say \"hi\"", "holds \""},
        {"a|b", "holds |"},
        {"*.txt", "holds *"},
        {"bell\x07.wav", "control character 0x07"},
        {"maps \\x.txt", "\"maps \" ends with a space"},
        {"readme.txt.", "\"readme.txt.\" ends with a dot"},
        {"dir.\\x", "ends with a dot"},
        {"...", "ends with a dot"},
        {"plain.txt", nullptr},
        {"sounds\\auxiliary.wav", nullptr},
        {"console.txt", nullptr},
        {"com10.txt", nullptr},
        {"lpt0", nullptr},
        {"my.con", nullptr},
        {"nul_file", nullptr},
        {".\\a.txt", nullptr},
        {"tracks\\xr591\\tube 1.spm", nullptr},
        {"100% #1 [a] {b} (c) ~!@$^&=+,;'.txt", nullptr},
        {"\xC3\x9C"
         "bersicht.txt",
         nullptr},
        {".hidden", nullptr},
    };
    for (const Case& c : cases)
    {
        const std::optional<std::string> why = WhyWindowsCannotHold(c.pszPath);
        if (c.pszReason == nullptr)
        {
            EXPECT_FALSE(why) << c.pszPath << ": " << why.value_or("");
        }
        else
        {
            ASSERT_TRUE(why) << c.pszPath;
            EXPECT_NE(why->find(c.pszReason), std::string::npos) << c.pszPath << ": " << *why;
        }
    }
}

TEST(FindWindowsClash, FindsTwoNamesOfOneFileAndAFileThatMustBeAFolder)
{
    struct Case
    {
        std::vector<std::string_view> paths;
        const char* pszFirst; // nullptr: no clash
        const char* pszSecond;
        bool bFileAndFolder;
    };
    const Case cases[] = {
        {{"Readme.txt", "a.txt", "readme.txt"}, "Readme.txt", "readme.txt", false},
        {{"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"}, "\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", false},
        {{"x.txt", "x.txt."}, "x.txt", "x.txt.", false},
        {{"a\xFF", "a\xFE"}, "a\xFF", "a\xFE", false},
        {{"data\\x.bin", "Data/X.BIN"}, "data\\x.bin", "Data/X.BIN", false},
        {{"maps", "Maps\\arena.map"}, "maps", "Maps\\arena.map", true},
        {{"a\\b\\c.txt", "A\\B"}, "A\\B", "a\\b\\c.txt", true},
        {{"Maps\\a.map", "maps\\b.map", "sounds\\a.map"}, nullptr, nullptr, false},
        {{"a", "ab", "a.b"}, nullptr, nullptr, false},
        {{}, nullptr, nullptr, false},
    };
    for (const Case& c : cases)
    {
        const std::optional<CWindowsClash> clash = FindWindowsClash(c.paths);
        if (c.pszFirst == nullptr)
        {
            EXPECT_FALSE(clash) << clash->Describe();
            continue;
        }
        ASSERT_TRUE(clash) << c.pszFirst;
        EXPECT_EQ(clash->strFirst, c.pszFirst);
        EXPECT_EQ(clash->strSecond, c.pszSecond);
        EXPECT_EQ(clash->bFileAndFolder, c.bFileAndFolder) << clash->Describe();
    }
    EXPECT_EQ(FindWindowsClash({"Readme.txt", "readme.txt"})->Describe(),
              "Readme.txt and readme.txt, which name one file on Windows");
}

// The platform's own view of names agrees with the keys: a name whose key is another's opens that one's file, and
// the lookup of the install folder (ResolveWinPath, the POSIX build's Windows-style one) finds it, so the Windows
// build and the Linux build see one install alike.
TEST(WindowsNameKey, AgreesWithTheLookupOfTheInstallFolder)
{
    struct Case
    {
        const char* pszOnDisk;
        const char* pszAsked;
    };
    const Case cases[] = {
        {"Readme.txt", "README.TXT"},
        {"\xC3\x9C"
         "bersicht.txt",
         "\xC3\xBC"
         "bersicht.txt"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT"},
        {"\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xE2\x80\x8B.bin",
         "\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xE2\x80\x8B.bin"},
        {"readme2.txt", "readme2.txt."},
        {"a\xFF.txt", "a\xFE.txt"},
    };
    TempDir root;
    ScopedCurrentDir inRoot(root.Path());
    for (const Case& c : cases)
    {
        ASSERT_EQ(WindowsNameKey(c.pszOnDisk), WindowsNameKey(c.pszAsked)) << c.pszOnDisk;
        WriteFile(root.Path() / "d" / NativePath(c.pszOnDisk), c.pszOnDisk);
        const std::string strStored = Utf8FileName(ResolveWinPath(std::string("d\\") + c.pszOnDisk));
        CFolderListingCache listings;
        for (CFolderListingCache* pListings : {static_cast<CFolderListingCache*>(nullptr), &listings})
        {
            const fs::path resolved = ResolveWinPath(std::string("D\\") + c.pszAsked, pListings);
            EXPECT_EQ(Utf8FileName(resolved), strStored) << c.pszAsked;
            CFileEntry entry;
            EXPECT_TRUE(entry.SetPath(std::string("D\\") + c.pszAsked, 0, pListings)) << c.pszAsked;
        }
    }
    // A name whose key is another's is not found for it.
    EXPECT_FALSE(fs::exists(ResolveWinPath("d\\Stra\xC3\x9F"
                                           "e")));
    WriteFile(root.Path() / "d" / "STRASSE", "x");
    CFileEntry entry;
    EXPECT_FALSE(entry.SetPath("d\\Stra\xC3\x9F"
                               "e",
                               0));
}

} // namespace
