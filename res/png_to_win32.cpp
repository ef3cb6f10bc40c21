// Turns the artwork (res/<id>.png, 8-bit RGB or RGBA, as res/make_art.cpp writes it) into what the Windows
// resource compiler takes: a 24-bit BMP, or for the icon a one-image ICO (24-bit colour and a 1-bit mask from the
// alpha). A build tool, run on the build machine while the Windows build is made; it reads only the PNG forms the
// generator writes (no interlace, no palette) and says so for any other.
//
//   png_to_win32 bmp IN.png OUT.bmp
//   png_to_win32 ico IN.png OUT.ico
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Pixels are four bytes each, R, G, B, A, whatever the PNG held; pixel (x, y) starts at (y *
// nWidth + x) * 4.
struct Image
{
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    std::vector<uint8_t> rgba; // top row first
};

// PNG stores its integers high byte first. Widening to uint32_t before the shift keeps a first
// byte of 0x80 or more out of the sign bit of int.
uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::vector<uint8_t> ReadAll(const char* pszPath)
{
    std::ifstream in(pszPath, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error(std::string("cannot read ") + pszPath);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Predicts from left (a), above (b) and above left (c) by taking the one nearest to a + b - c.
// Ties go to a, then b, and the order must stay, as the encoder used the same. For a=10, b=20,
// c=15 the estimate is 15, the distances are 5, 5 and 0, and c wins.
int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Walks the chunks to collect the header and the compressed data, inflates that in one go, undoes
// the row filters and widens the result to RGBA. Anything it does not accept ends in an exception,
// which main reports.
Image DecodePng(const std::vector<uint8_t>& file)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin()))
    {
        throw std::runtime_error("not a PNG file");
    }
    Image image;
    int nChannels = 0;
    std::vector<uint8_t> compressed;
    // 12 is what a chunk takes besides its data: length, type and checksum, 4 bytes each.
    for (std::size_t n = 8; n + 12 <= file.size();)
    {
        const uint32_t nLength = BigEndian32(&file[n]);
        // The loop condition has made sure that this subtraction cannot go below zero; adding
        // nLength to n instead could wrap where size_t has 32 bits.
        if (nLength > file.size() - n - 12)
        {
            throw std::runtime_error("a chunk runs past the end");
        }
        const std::string strType(reinterpret_cast<const char*>(&file[n + 4]), 4);
        const uint8_t* pData = &file[n + 8];
        if (strType == "IHDR")
        {
            image.nWidth = BigEndian32(pData);
            image.nHeight = BigEndian32(pData + 4);
            const int nDepth = pData[8];
            const int nColourType = pData[9];
            if (nDepth != 8 || (nColourType != 2 && nColourType != 6) || pData[12] != 0)
            {
                throw std::runtime_error("only 8-bit RGB or RGBA without interlace is read");
            }
            nChannels = nColourType == 2 ? 3 : 4;
        }
        else if (strType == "IDAT")
        {
            // The IDAT chunks are slices of a single zlib stream, cut at arbitrary points, so they
            // are joined before inflating.
            compressed.insert(compressed.end(), pData, pData + nLength);
        }
        else if (strType == "IEND")
        {
            break;
        }
        n += 12 + nLength;
    }
    // nChannels is still 0 when no IHDR was met. The size limit keeps the 32-bit products in Dib
    // from overflowing: 16384 * 3 bytes by 16384 rows is about 805 million.
    if (nChannels == 0 || image.nWidth == 0 || image.nHeight == 0 || image.nWidth > 16384 || image.nHeight > 16384)
    {
        throw std::runtime_error("no usable image header");
    }
    const std::size_t nStride = std::size_t{image.nWidth} * nChannels;
    // Every row is preceded by its filter byte: a 2 x 2 RGB image has a stride of 6 and inflates
    // to 14 bytes.
    std::vector<uint8_t> raw((nStride + 1) * image.nHeight);
    uLongf nRawLength = static_cast<uLongf>(raw.size());
    // Too much data makes uncompress fail; too little shows as a shorter nRawLength. Passing both
    // checks means raw is filled exactly.
    if (uncompress(raw.data(), &nRawLength, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        nRawLength != raw.size())
    {
        throw std::runtime_error("the image data does not inflate to its size");
    }
    std::vector<uint8_t> pixels(nStride * image.nHeight);
    for (uint32_t y = 0; y < image.nHeight; ++y)
    {
        const uint8_t nFilter = raw[y * (nStride + 1)];
        const uint8_t* pIn = &raw[y * (nStride + 1) + 1];
        uint8_t* pOut = &pixels[y * nStride];
        // The row above the first one counts as zeros.
        const uint8_t* pUp = y > 0 ? &pixels[(y - 1) * nStride] : nullptr;
        for (std::size_t x = 0; x < nStride; ++x)
        {
            // The same channel one pixel to the left, already restored; rows must therefore be
            // decoded left to right and top to bottom.
            const int a = x >= static_cast<std::size_t>(nChannels) ? pOut[x - nChannels] : 0;
            const int b = pUp != nullptr ? pUp[x] : 0;
            const int c = pUp != nullptr && x >= static_cast<std::size_t>(nChannels) ? pUp[x - nChannels] : 0;
            int nPredicted = 0;
            switch (nFilter)
            {
            case 0:
                break;
            case 1:
                nPredicted = a;
                break;
            case 2:
                nPredicted = b;
                break;
            case 3:
                nPredicted = (a + b) / 2;
                break;
            case 4:
                nPredicted = Paeth(a, b, c);
                break;
            default:
                throw std::runtime_error("unknown row filter");
            }
            // The sum is meant to wrap at 256: a stored 250 with a prediction of 10 gives 4.
            pOut[x] = static_cast<uint8_t>(pIn[x] + nPredicted);
        }
    }
    image.rgba.resize(std::size_t{image.nWidth} * image.nHeight * 4);
    for (std::size_t i = 0; i < std::size_t{image.nWidth} * image.nHeight; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            image.rgba[i * 4 + k] = pixels[i * nChannels + k];
        }
        // RGB input becomes fully opaque, so an icon made from it has no transparent mask bits.
        image.rgba[i * 4 + 3] = nChannels == 4 ? pixels[i * nChannels + 3] : 255;
    }
    return image;
}

void Put16(std::vector<uint8_t>& out, uint32_t n)
{
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
}

// Low half first, which makes the value little-endian: 0x01020304 is written as 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t n)
{
    Put16(out, n & 0xFFFF);
    Put16(out, n >> 16);
}

// A BITMAPINFOHEADER and the 24-bit rows bottom up (each padded to 4 bytes); for an icon the height is doubled
// and the 1-bit AND mask follows (1: transparent).
std::vector<uint8_t> Dib(const Image& image, bool bIcon)
{
    std::vector<uint8_t> out;
    // Rounds up to a multiple of 4: 5 pixels are 15 bytes, stored as 16.
    const uint32_t nRowBytes = (image.nWidth * 3 + 3) & ~3u;
    // One bit per pixel, rounded up to whole 32-bit words: 33 pixels take 8 bytes.
    const uint32_t nMaskRowBytes = ((image.nWidth + 31) / 32) * 4;
    Put32(out, 40);
    Put32(out, image.nWidth);
    Put32(out, bIcon ? image.nHeight * 2 : image.nHeight);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0); // BI_RGB
    Put32(out, nRowBytes * image.nHeight + (bIcon ? nMaskRowBytes * image.nHeight : 0));
    Put32(out, 2835); // 72 DPI
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // The test comes before the decrement, so y runs from nHeight - 1 down to 0 without the
    // unsigned counter wrapping inside the body.
    for (uint32_t y = image.nHeight; y-- > 0;)
    {
        const std::size_t nStart = out.size();
        for (uint32_t x = 0; x < image.nWidth; ++x)
        {
            const uint8_t* p = &image.rgba[(std::size_t{y} * image.nWidth + x) * 4];
            // A 24-bit DIB holds blue, green, red.
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        out.resize(nStart + nRowBytes, 0);
    }
    if (bIcon)
    {
        for (uint32_t y = image.nHeight; y-- > 0;)
        {
            std::vector<uint8_t> row(nMaskRowBytes, 0);
            for (uint32_t x = 0; x < image.nWidth; ++x)
            {
                // The mask knows only on and off, so alpha is cut at half.
                if (image.rgba[(std::size_t{y} * image.nWidth + x) * 4 + 3] < 128)
                {
                    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in row[1].
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

// Puts the 14-byte file header before the DIB. The pixels start at 54, right behind both headers,
// since 24-bit colour has no palette.
std::vector<uint8_t> Bmp(const Image& image)
{
    const std::vector<uint8_t> dib = Dib(image, false);
    std::vector<uint8_t> out = {'B', 'M'};
    Put32(out, static_cast<uint32_t>(14 + dib.size()));
    Put32(out, 0);
    Put32(out, 14 + 40);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

// Writes a 6-byte directory, one 16-byte entry and the DIB, which hence starts at offset 22.
std::vector<uint8_t> Ico(const Image& image)
{
    if (image.nWidth > 256 || image.nHeight > 256)
    {
        throw std::runtime_error("an icon is at most 256 x 256");
    }
    const std::vector<uint8_t> dib = Dib(image, true);
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1); // an icon
    Put16(out, 1); // one image
    // The size field is one byte; 0 stands for 256.
    out.push_back(static_cast<uint8_t>(image.nWidth == 256 ? 0 : image.nWidth));
    out.push_back(static_cast<uint8_t>(image.nHeight == 256 ? 0 : image.nHeight));
    out.push_back(0); // no palette
    out.push_back(0);
    Put16(out, 1);  // planes
    Put16(out, 24); // bits per pixel
    Put32(out, static_cast<uint32_t>(dib.size()));
    Put32(out, 6 + 16);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

} // namespace

// Exits with 2 for wrong usage, 1 when reading, converting or writing fails, and 0 once OUT is in
// place.
int main(int argc, char** argv)
{
    if (argc != 4 || (std::string(argv[1]) != "bmp" && std::string(argv[1]) != "ico"))
    {
        std::fprintf(stderr, "usage: png_to_win32 bmp|ico IN.png OUT\n");
        return 2;
    }
    try
    {
        const Image image = DecodePng(ReadAll(argv[2]));
        const std::vector<uint8_t> out = std::string(argv[1]) == "bmp" ? Bmp(image) : Ico(image);
        // The output gets its final name only after it was written, so a failed write does not
        // leave a partial OUT for the build to pick up.
        const std::string strTemporary = std::string(argv[3]) + ".tmp";
        {
            // The inner block closes the stream before the rename below.
            std::ofstream file(strTemporary, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
            if (!file)
            {
                throw std::runtime_error("cannot write " + strTemporary);
            }
        }
        if (std::rename(strTemporary.c_str(), argv[3]) != 0)
        {
            throw std::runtime_error(std::string("cannot write ") + argv[3]);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "png_to_win32: %s: %s\n", argv[2], e.what());
        return 1;
    }
    return 0;
}
