// Writes the recorder's generated pictures: the bitmap font (tahoma.png, 256 x 256, white glyphs
// on black from the glyph rows in glyphs.txt) and the idle logo (logo128.png, 128 x 128 with alpha,
// drawn here). Usage: make_images <glyphs.txt> <output folder>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The font picture is a 16 x 16 grid of kCell-pixel cells, one per cell number 0..255. For
// example, cell 65 sits in column 1 (65 % 16) and row 4 (65 / 16).
constexpr int kFontSide = 256;
constexpr int kCell = 16;
// Only the top 11 pixel rows of each 16-pixel cell can hold glyph pixels; a block's top plus its
// row count must stay within them.
constexpr int kMaxGlyphRows = 11;
constexpr int kLogoSide = 128;

// Appends the most significant byte first, as PNG sizes and CRCs are stored; 256 appends 00 00 01
// 00.
void PutBigEndian(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts only the data, while the CRC covers the four type bytes and the data, so body
// is built first and fed to zlib's crc32 from its initial value 0.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// 8-bit RGB (channels 3) or RGBA (channels 4), rows top first, filter 0 on every row.
bool WritePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels) {
  // Each row is a filter byte 0 followed by stride bytes; a 2 x 1 RGB picture gives 1 + 6 = 7 raw
  // bytes.
  std::string raw;
  const size_t stride = static_cast<size_t>(width) * channels;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(pixels.data() + y * stride), stride);
  }
  // compressBound is zlib's worst case, so compress2 cannot run out of room; it then sets
  // packedSize to the real size, which the resize below keeps.
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header, static_cast<uint32_t>(height));
  header.push_back(8);                                   // bit depth
  // Any channel count other than 4 is written as colour type 2 (RGB).
  header.push_back(static_cast<char>(channels == 4 ? 6 : 2));  // colour type
  header.append(3, '\0');                                // compression, filter, interlace
  std::string file("\x89PNG\r\n\x1a\n", 8);
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", "");
  // The whole file goes to path.tmp and is renamed only after the stream reports no error, so the
  // final name never names a half-written file; a failed write leaves the .tmp behind.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out.good()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool Fail(const std::string& where, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", where.c_str(), line, what.c_str());
  return false;
}

// Paints every glyph block of the file into the font picture (RGB).
bool PaintFont(const std::string& glyphFile, std::vector<uint8_t>& rgb) {
  std::ifstream in(glyphFile);
  if (!in) return Fail(glyphFile, 0, "cannot be read");
  rgb.assign(static_cast<size_t>(kFontSide) * kFontSide * 3, 0);
  std::vector<bool> used(256, false);
  std::string line;
  // A cell of -1 means no block is open; a blank line closes the block, and the next glyph row
  // then fails. top is the block's first pixel row in its cell, and row counts the rows read since
  // its header.
  int lineNo = 0, cell = -1, top = 0, row = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) {
      cell = -1;
      continue;
    }
    if (line.rfind("# ", 0) == 0) continue;  // a comment; glyph rows hold no spaces
    if (line.rfind("cell ", 0) == 0) {
      std::istringstream words(line.substr(5));
      std::string character, topWord;
      // The header reads "cell <number> <character> top <row>", for example "cell 65 A top 2"; the
      // character word is read but not used.
      if (!(words >> cell >> character >> topWord >> top) || topWord != "top") return Fail(glyphFile, lineNo, "bad header");
      if (cell < 0 || cell > 255 || used[cell]) return Fail(glyphFile, lineNo, "bad or repeated cell");
      if (top < 0 || top >= kMaxGlyphRows) return Fail(glyphFile, lineNo, "top outside the glyph rows");
      used[cell] = true;
      row = 0;
      continue;
    }
    if (cell < 0) return Fail(glyphFile, lineNo, "glyph row outside a cell block");
    // Shorter rows are allowed: the missing columns stay black.
    if (line.size() > static_cast<size_t>(kCell) || line.find_first_not_of(".#") != std::string::npos) {
      return Fail(glyphFile, lineNo, "a row is at most 16 of '.' and '#'");
    }
    // With top 2, the third row of the block lands on y = 4; a block with top 9 may hold only 2
    // rows.
    const int y = top + row++;
    if (y >= kMaxGlyphRows) return Fail(glyphFile, lineNo, "glyph taller than 11 rows");
    for (size_t x = 0; x < line.size(); ++x) {
      if (line[x] != '#') continue;
      // For cell 65, column 3 and y 4: px = 16 + 3 = 19 and py = 64 + 4 = 68.
      const int px = (cell % 16) * kCell + static_cast<int>(x);
      const int py = (cell / 16) * kCell + y;
      uint8_t* p = &rgb[(static_cast<size_t>(py) * kFontSide + px) * 3];
      p[0] = p[1] = p[2] = 255;
    }
  }
  // End of file also ends the last block, and a header with no rows leaves its cell black.
  return true;
}

// Channels run from 0 to 1, and a is the point's opacity.
struct Rgba {
  float r, g, b, a;
};

// The logo at one point, in units of the picture's half side (-1..1, y down): a ring around a
// six-bladed iris with a hexagonal opening and a highlight.
Rgba LogoAt(float x, float y) {
  constexpr float kPi = 3.14159265f;
  const float d = std::sqrt(x * x + y * y);
  // The ring's shade runs from 1.0 at the top (y = -0.95) to 0.5 at the bottom (y = 0.95).
  if (d >= 0.80f && d <= 0.95f) {
    const float shade = 0.75f + 0.25f * (-y / 0.95f);  // lighter at the top
    return {0.70f * shade, 0.82f * shade, 1.0f * shade, 1.0f};
  }
  if (d < 0.70f) {
    const float hx = std::fabs(x), hy = std::fabs(y);
    // Hexagon with flat top and bottom, apothem 0.22.
    const bool opening = hy <= 0.22f && (hx * 0.866f + hy * 0.5f) <= 0.22f;
    // The highlight is a disc of radius 0.1 (0.1 squared is 0.010) at the upper left. It is tested
    // before the opening, so it wins where the two overlap.
    const float hx0 = x + 0.28f, hy0 = y + 0.30f;
    if (hx0 * hx0 + hy0 * hy0 < 0.010f) return {1.0f, 1.0f, 1.0f, 1.0f};
    if (opening) return {0.0f, 0.0f, 0.0f, 0.0f};
    // Adding pi keeps angle at or above 0, so floor and % 2 give only 0 or 1. The 1.2 * d term
    // twists the blades outward, and each pi/3 sector alternates between the two shades.
    const float angle = std::atan2(y, x) + 1.2f * d + kPi;
    const int blade = static_cast<int>(std::floor(angle / (kPi / 3.0f))) % 2;
    // Blades darken from full brightness at the centre to 0.65 at the disc's edge (d = 0.70).
    const float edge = 1.0f - 0.35f * (d / 0.70f);
    const float base = blade ? 0.55f : 0.80f;
    return {0.45f * base * edge, 0.60f * base * edge, 0.95f * base * edge, 0.9f};
  }
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

// 4 x 4 samples per pixel for smooth edges; colours are kept unpremultiplied.
void PaintLogo(std::vector<uint8_t>& rgba) {
  rgba.assign(static_cast<size_t>(kLogoSide) * kLogoSide * 4, 0);
  constexpr int kSamples = 4;
  for (int py = 0; py < kLogoSide; ++py) {
    for (int px = 0; px < kLogoSide; ++px) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at sub-pixel centres mapped to -1..1: for px 0 and sx 0, (0.125 / 128) * 2
          // - 1 = -0.998.
          const float x = ((px + (sx + 0.5f) / kSamples) / kLogoSide) * 2.0f - 1.0f;
          const float y = ((py + (sy + 0.5f) / kSamples) / kLogoSide) * 2.0f - 1.0f;
          const Rgba c = LogoAt(x, y);
          // Colours are summed weighted by opacity and divided by the summed opacity, which gives
          // an unpremultiplied average. A pixel that no sample covers stays 0, 0, 0, 0.
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* p = &rgba[(static_cast<size_t>(py) * kLogoSide + px) * 4];
      if (a > 0) {
        p[0] = static_cast<uint8_t>(std::lround(std::clamp(r / a, 0.0f, 1.0f) * 255));
        p[1] = static_cast<uint8_t>(std::lround(std::clamp(g / a, 0.0f, 1.0f) * 255));
        p[2] = static_cast<uint8_t>(std::lround(std::clamp(b / a, 0.0f, 1.0f) * 255));
      }
      // Alpha is the mean opacity: 8 of 16 samples at 0.9 give 7.2 / 16 * 255 = 114.75, which
      // rounds to 115.
      p[3] = static_cast<uint8_t>(std::lround(a / (kSamples * kSamples) * 255));
    }
  }
}

// The seven playback buttons of the viewer controls, 35 x 35: rewind, play backwards, step back,
// stop, step forward, play, fast forward; a raised face, or a sunken one when pressed.
constexpr int kButtonSide = 35;

// Coordinates are in button pixels with the centre at c = 17.5. right() is a triangle 16 high at
// x0 narrowing to a point at x1, left() mirrors it, and bar() is a 16-high rectangle.
bool InButtonGlyph(int i, float x, float y) {
  const float c = kButtonSide / 2.0f;
  auto right = [&](float x0, float x1) { return x >= x0 && x <= x1 && std::fabs(y - c) <= 8.0f * (x1 - x) / (x1 - x0); };
  auto left = [&](float x0, float x1) { return x >= x0 && x <= x1 && std::fabs(y - c) <= 8.0f * (x - x0) / (x1 - x0); };
  auto bar = [&](float x0, float x1) { return x >= x0 && x <= x1 && std::fabs(y - c) <= 8.0f; };
  switch (i) {
    case 0: return left(7, 17) || left(17, 27);
    case 1: return left(11, 24);
    case 2: return bar(9, 11.5f) || left(13, 26);
    case 3: return bar(11, 24) && y >= c - 6.5f && y <= c + 6.5f;
    case 4: return right(9, 22) || bar(23.5f, 26);
    case 5: return right(12, 25);
    // Any index other than 0..5 draws fast forward.
    default: return right(8, 18) || right(18, 28);
  }
}

// The 1-pixel border is light on the top and left and dark on the bottom and right, swapped when
// pressed. At the two corners where both hold, the dark value is set last and wins. Pressed glyphs
// sample one pixel up and left, so they show one pixel down and right.
void PaintButton(int i, bool pressed, std::vector<uint8_t>& rgb) {
  rgb.assign(static_cast<size_t>(kButtonSide) * kButtonSide * 3, 0);
  const int shift = pressed ? 1 : 0;
  for (int py = 0; py < kButtonSide; ++py) {
    for (int px = 0; px < kButtonSide; ++px) {
      int v = pressed ? 176 : 214;
      const bool light = px == 0 || py == 0, dark = px == kButtonSide - 1 || py == kButtonSide - 1;
      if (light) v = pressed ? 96 : 250;
      if (dark) v = pressed ? 250 : 96;
      int r = v, g = v, b = v;
      if (!light && !dark) {
        // 4 x 4 samples for smooth edges.
        int in = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            in += InButtonGlyph(i, px - shift + (sx + 0.5f) / 4, py - shift + (sy + 0.5f) / 4) ? 1 : 0;
        // k is the fraction of the 16 samples inside the glyph, blending the face grey toward (30,
        // 40, 60). For a raised face of 214 with k = 0.5, the result is (122, 127, 137).
        const float k = in / 16.0f;
        r = static_cast<int>(std::lround(v * (1 - k) + 30 * k));
        g = static_cast<int>(std::lround(v * (1 - k) + 40 * k));
        b = static_cast<int>(std::lround(v * (1 - k) + 60 * k));
      }
      uint8_t* p = &rgb[(static_cast<size_t>(py) * kButtonSide + px) * 3];
      p[0] = static_cast<uint8_t>(r);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(b);
    }
  }
}

}  // namespace

// Returns 2 for bad arguments and 1 at the first failed file, so later pictures are not written.
int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <glyphs.txt> <output folder> [<buttons folder>]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  std::vector<uint8_t> font, logo;
  if (!PaintFont(argv[1], font)) return 1;
  if (!WritePng(folder + "/tahoma.png", kFontSide, kFontSide, 3, font)) {
    std::fprintf(stderr, "cannot write %s/tahoma.png\n", folder.c_str());
    return 1;
  }
  PaintLogo(logo);
  if (!WritePng(folder + "/logo128.png", kLogoSide, kLogoSide, 4, logo)) {
    std::fprintf(stderr, "cannot write %s/logo128.png\n", folder.c_str());
    return 1;
  }
  if (argc == 4) {
    std::vector<uint8_t> button;
    for (int i = 0; i < 7; ++i) {
      for (bool pressed : {false, true}) {
        PaintButton(i, pressed, button);
        // Raised buttons are written as play1.png to play7.png and pressed ones as play1d.png to
        // play7d.png, 14 files in all.
        const std::string path = std::string(argv[3]) + "/play" + std::to_string(i + 1) + (pressed ? "d" : "") + ".png";
        if (!WritePng(path, kButtonSide, kButtonSide, 3, button)) {
          std::fprintf(stderr, "cannot write %s\n", path.c_str());
          return 1;
        }
      }
    }
  }
  return 0;
}
