// The feedback captcha's picture: the code in a 5 x 7 pixel font, scaled to the height asked for,
// on a light ground with a few grey specks, written as an 8-bit greyscale PNG with zlib.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

namespace {

// Letters are placed kGlyphWidth + 1 cells apart, so a change here also moves the spacing and the
// bit test in captchaPng.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Rows from the top; bit 4 is the leftmost pixel.
struct Glyph {
  char ch;
  std::uint8_t rows[kGlyphHeight];
};
// Holds digits and capital letters only; a lower-case letter is not found and leaves a gap.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};

const Glyph* glyphOf(char ch) {
  for (const Glyph& g : kFont) {
    if (g.ch == ch) return &g;
  }
  return nullptr;  // drawn as a gap
}

// Writes the most significant byte first, as PNG requires: 120 becomes 00 00 00 78. The shift
// binds tighter than the mask, so each byte is cut out after shifting.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
}

// Appends one PNG chunk. The length counts the data alone while the checksum covers type and data,
// which is why those two are joined first. The type must have four characters.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

}  // namespace

// Paints grey values into one byte per pixel, specks first and letters over them, then adds the
// filter bytes, compresses the rows and wraps them in PNG chunks. Returns the file's bytes, or an
// empty string when compression fails.
std::string captchaPng(const std::string& code, int width, int height) {
  // Clamped before anything is allocated, so zero, negative or huge sizes from a request are
  // brought into range. The largest picture is 1024 x 512, or 524288 bytes, and width * height
  // fits an int.
  width = std::clamp(width, 16, 1024);
  height = std::clamp(height, 8, 512);
  constexpr std::uint8_t kGround = 0xF2;
  constexpr std::uint8_t kInk = 0x26;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, kGround);
  // Specks from a fixed sequence, so one code always gives the same picture.
  std::uint32_t seed = 2463534242u;
  // One speck for every 40 pixels: 120 x 30 gives 90, some of which may fall on the same spot.
  for (int i = 0; i < width * height / 40; ++i) {
    // A xorshift step; it never reaches zero from a non-zero seed, but a zero seed would stay zero
    // for ever.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    pixels[seed % pixels.size()] = 0xB0;
  }
  // The letters take about three quarters of the height and one cell of space between them.
  const int cells = std::max<int>(1, static_cast<int>(code.size()) * (kGlyphWidth + 1) - 1);
  // The smaller of the two fits wins. At 120 x 30 with four letters, the height allows 22 / 7 = 3
  // and the width 108 / 23 = 4, so the scale is 3, the text is 69 x 21, left is 25 and top is 4.
  const int scale = std::max(1, std::min(height * 3 / 4 / kGlyphHeight, width * 9 / 10 / cells));
  const int left = (width - cells * scale) / 2;
  const int top = (height - kGlyphHeight * scale) / 2;
  for (std::size_t k = 0; k < code.size(); ++k) {
    const Glyph* g = glyphOf(code[k]);
    // The position comes from k, so a skipped character still takes up its width.
    if (g == nullptr) continue;
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        // Column 0 shifts by 4 and so tests bit 4, the leftmost pixel.
        if ((g->rows[row] >> (kGlyphWidth - 1 - col) & 1) == 0) continue;
        const int x0 = left + (static_cast<int>(k) * (kGlyphWidth + 1) + col) * scale;
        const int y0 = top + row * scale;
        // The bounds clip the letters to the picture. With scale 1 as the minimum, four letters in
        // a width of 16 give left = (16 - 23) / 2 = -3, and without the clipping the writes would
        // miss their row.
        for (int y = std::max(0, y0); y < std::min(height, y0 + scale); ++y) {
          for (int x = std::max(0, x0); x < std::min(width, x0 + scale); ++x) {
            pixels[static_cast<std::size_t>(y) * width + x] = kInk;
          }
        }
      }
    }
  }

  // Each row starts with its filter type (0: none).
  std::string raw;
  // One byte more than the width for each row's filter type.
  raw.reserve(static_cast<std::size_t>(width + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(&pixels[static_cast<std::size_t>(y) * width]),
               static_cast<std::size_t>(width));
  }
  // packedSize goes in as the buffer's capacity, the worst case from compressBound, and comes back
  // as the real length, hence the resize after the call.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return "";
  }
  packed.resize(packedSize);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // With the two sizes the header has 4 + 4 + 5 = 13 bytes.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale, no interlace
  // PNG needs IHDR first and IEND last.
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace korvix::devservice::internal
