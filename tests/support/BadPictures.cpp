/*
 * Builds damaged or oversized PNG and JPEG files for picture-loading tests, each made on demand by
 * name. PNGs are assembled by hand from scanlines compressed with zlib into IHDR, IDAT and IEND
 * chunks with computed CRCs, so a case can choose exactly which part is wrong. Other cases start
 * from a noise picture encoded by JUCE and cut or patch its bytes. The name-to-maker table is
 * built once, on the first call to badPictureNames or badPicture.
 */
#include "BadPictures.h"

#include <functional>
#include <map>
#include <zlib.h>

namespace vktest
{
namespace
{
    void appendBigEndian (juce::MemoryOutputStream& out, juce::uint32 value)
    {
        out.writeIntBigEndian ((int) value);
    }

    void appendChunk (juce::MemoryOutputStream& out, const char* type, const juce::MemoryBlock& body)
    {
        appendBigEndian (out, (juce::uint32) body.getSize());
        juce::MemoryBlock typed (type, 4);
        typed.append (body.getData(), body.getSize());
        out.write (typed.getData(), typed.getSize());
        // The CRC covers the four type bytes and the body, not the length field, as PNG requires.
        appendBigEndian (out, (juce::uint32) crc32 (0, static_cast<const Bytef*> (typed.getData()), (uInt) typed.getSize()));
    }

    /** A PNG of the given scanlines (each with its filter byte), compressed at the zlib level. */
    juce::MemoryBlock png (juce::uint32 width, juce::uint32 height, int bitDepth, int colourType,
                           const juce::MemoryBlock& scanlines, int level)
    {
        // The 13 byte IHDR body: width and height, then bit depth, colour type and three method
        // bytes.
        juce::MemoryOutputStream header;
        appendBigEndian (header, width);
        appendBigEndian (header, height);
        header.writeByte ((char) bitDepth);
        header.writeByte ((char) colourType);
        header.writeByte (0);  // deflate
        header.writeByte (0);  // adaptive filters
        header.writeByte (0);  // not interlaced

        // compressBound gives room for the worst case; compress2 stores the real size back into
        // compressedSize, and the block is cut down to it.
        auto compressedSize = compressBound ((uLong) scanlines.getSize());
        juce::MemoryBlock compressed (compressedSize);
        compress2 (static_cast<Bytef*> (compressed.getData()), &compressedSize,
                   static_cast<const Bytef*> (scanlines.getData()), (uLong) scanlines.getSize(), level);
        compressed.setSize (compressedSize);

        juce::MemoryOutputStream out;
        out.write ("\x89PNG\r\n\x1a\n", 8);
        appendChunk (out, "IHDR", header.getMemoryBlock());
        appendChunk (out, "IDAT", compressed);
        appendChunk (out, "IEND", {});
        return out.getMemoryBlock();
    }

    /** A black-and-white PNG (one bit a pixel) of that size: tiny even at a huge size. */
    juce::MemoryBlock blankPng (juce::uint32 width, juce::uint32 height)
    {
        // A filter byte plus one bit a pixel rounded up to whole bytes: at width 16000 a row is 1
        // + 2000 = 2001 bytes, 32,016,000 zero bytes over 16000 rows, which level 9 squeezes into
        // a small IDAT.
        const auto rowBytes = 1 + (width + 7) / 8;
        return png (width, height, 1, 0, juce::MemoryBlock ((size_t) rowBytes * height, true), 9);
    }

    /** Where the first chunk of the type starts (its length field). */
    size_t chunkStart (const juce::MemoryBlock& file, const char* type)
    {
        const auto* bytes = static_cast<const char*> (file.getData());
        // Chunks begin after the 8 signature bytes, and each takes 12 bytes of length, type and
        // CRC besides its body; a type not found gives the file's size.
        for (size_t at = 8; at + 8 <= file.getSize();)
        {
            const auto length = juce::ByteOrder::bigEndianInt (bytes + at);
            if (memcmp (bytes + at + 4, type, 4) == 0)
                return at;
            at += 12 + length;
        }
        return file.getSize();
    }

    juce::MemoryBlock firstHalf (juce::MemoryBlock bytes)
    {
        // An odd size rounds down: 1001 bytes keep 500.
        bytes.setSize (bytes.getSize() / 2);
        return bytes;
    }

    juce::MemoryBlock noisePng() { return encode (noisePicture (64, 64), juce::PNGImageFormat()); }
    juce::MemoryBlock noiseJpeg() { return encode (noisePicture (64, 64), juce::JPEGImageFormat()); }

    const std::map<juce::String, std::function<juce::MemoryBlock()>>& makers()
    {
        // A function-local static, built on the first call and shared afterwards; std::map keeps
        // the names sorted, which fixes the order badPictureNames returns.
        static const std::map<juce::String, std::function<juce::MemoryBlock()>> table {
            // Stored without compression, so that the flipped byte is a row's filter type: libpng
            // stops at "bad adaptive filter value". Its checksum was taken after the flip.
            { "PngWithAFlippedByteInIdat", [] {
                  constexpr juce::uint32 side = 32;
                  const auto noise = noisePicture ((int) side, (int) side);
                  juce::MemoryOutputStream rows;
                  for (int y = 0; y < (int) side; ++y)
                  {
                      // Each row is a filter byte and 32 RGB triples, 97 bytes, written at bit
                      // depth 8 and colour type 2; level 0 stores them uncompressed, so 0xff lands
                      // in the file as a filter type, which PNG allows only from 0 to 4.
                      rows.writeByte (y == 16 ? (char) 0xff : 0);  // filter type 0, flipped on one row
                      for (int x = 0; x < (int) side; ++x)
                      {
                          const auto c = noise.getPixelAt (x, y);
                          rows.writeByte ((char) c.getRed());
                          rows.writeByte ((char) c.getGreen());
                          rows.writeByte ((char) c.getBlue());
                      }
                  }
                  return png (side, side, 8, 2, rows.getMemoryBlock(), 0);
              } },
            // A byte flipped in the pixel data after the file was written: "IDAT: CRC error".
            { "PngWithACrcError", [] {
                  auto bytes = noisePng();
                  const auto idat = chunkStart (bytes, "IDAT");
                  // Skips the length and type fields and flips the lowest bit of the 101st data
                  // byte, so the stored CRC no longer matches.
                  static_cast<juce::uint8*> (bytes.getData())[idat + 8 + 100] ^= 0x01;
                  return bytes;
              } },
            { "PngCutAtHalf", [] { return firstHalf (noisePng()); } },
            { "NoBytes", [] { return juce::MemoryBlock(); } },
            { "PngSignatureThenZeroBytes", [] {
                  juce::MemoryBlock bytes ("\x89PNG\r\n\x1a\n", 8);
                  bytes.setSize (1000, true);
                  return bytes;
              } },
            // Well-formed files that would cost 1 GB and 196 MB in memory.
            { "PngDeclaring16000x16000", [] { return blankPng (16000, 16000); } },
            { "PngDeclaring7000x7000", [] { return blankPng (7000, 7000); } },
            { "JpegCutAtHalf", [] { return firstHalf (noiseJpeg()); } },
            { "JpegCutBeforeItsEndMarker", [] {
                  auto bytes = noiseJpeg();
                  // Drops the last two bytes, where a JPEG ends with its end-of-image marker.
                  bytes.setSize (bytes.getSize() - 2);
                  return bytes;
              } },
            // The frame header says 16,000 x 16,000; the rest is a small picture's.
            { "JpegDeclaring16000x16000", [] {
                  auto bytes = noiseJpeg();
                  auto* b = static_cast<juce::uint8*> (bytes.getData());
                  // 0xff 0xc0 opens a baseline frame header: two length bytes, one precision byte,
                  // then height and width, two big-endian bytes each; at + 9 < size keeps b[at +
                  // 8] in range.
                  for (size_t at = 2; at + 9 < bytes.getSize(); ++at)
                      if (b[at] == 0xff && b[at + 1] == 0xc0)
                      {
                          // 16000 is 0x3e80, so both high bytes become 62 and both low bytes 128.
                          b[at + 5] = b[at + 7] = 16000 >> 8;
                          b[at + 6] = b[at + 8] = 16000 & 0xff;
                          break;
                      }
                  return bytes;
              } },
            { "JpegOf9000x8", [] { return encode (noisePicture (9000, 8), juce::JPEGImageFormat()); } },
        };
        return table;
    }
}

juce::MemoryBlock encode (const juce::Image& image, juce::ImageFileFormat&& format)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::Image noisePicture (int width, int height)
{
    // The seed depends only on the size, so the same size always gives the same pixels.
    juce::Random random (width * 7919 + height);
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000));
    return image;
}

std::vector<juce::String> badPictureNames()
{
    std::vector<juce::String> names;
    for (const auto& [name, make] : makers())
        names.push_back (name);
    return names;
}

juce::MemoryBlock badPicture (const juce::String& name)
{
    // An unknown name makes at throw std::out_of_range.
    return makers().at (name)();
}
}
