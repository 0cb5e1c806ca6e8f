/*
 * Builds PNG and BMP files in memory, in two sets: files to be accepted, paired with the canvas
 * pixels they stand for, and files to be refused, paired with the expected message. Samples pass
 * through raw scanlines, a zlib stream and CRC-framed chunks into a whole PNG, while the same
 * samples, reduced to 8 bits, give the expected canvas of 240 x 1050 pixels, bottom row first, in
 * blue-green-red order. Many refused files start from a correct one and break a single thing,
 * either in the parts, before lengths and CRCs are computed, or in the finished bytes.
 */
#include "image_cases.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr int canvas_w = 240, canvas_h = 1050;
// 720 bytes, already a multiple of four, so a canvas row equals a padded 24-bit BMP row and the
// expected pixels need no padding.
constexpr std::size_t canvas_row = canvas_w * 3;

void put_be(bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// BMP stores integers low byte first, PNG the other way round. Only the low n bytes are written,
// and a negative height cast to unsigned comes out as two's complement.
void put_le(bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

bytes chunk(const char* type, const bytes& data) {
    bytes out;
    put_be(out, std::uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so its start is marked after the
    // length is written. That is why png_with_huge_idat_length can alter a length and leave the
    // CRC right.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    return out;
}

bytes deflate_all(const bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    bytes out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// A PNG's parts: IHDR fields, the chunks between IHDR and IDAT, the zlib
// stream split into IDAT chunks of idat_split bytes (0: one chunk).
struct png_parts {
    // The header fields and the stream are independent: nothing here makes them agree, which lets
    // a case announce one image and carry another. The defaults announce an 8-bit RGB canvas.
    std::uint32_t width = canvas_w, height = canvas_h;
    int depth = 8, colour = 2, interlace = 0;
    std::vector<bytes> before_idat; // whole chunks
    bytes stream;
    std::size_t idat_split = 0;
    std::vector<bytes> after_idat;
};

bytes ihdr_data(const png_parts& p) {
    bytes d;
    put_be(d, p.width);
    put_be(d, p.height);
    d.push_back(std::uint8_t(p.depth));
    d.push_back(std::uint8_t(p.colour));
    d.push_back(0);
    d.push_back(0);
    d.push_back(std::uint8_t(p.interlace));
    return d;
}

bytes png_file(const png_parts& p) {
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto add = [&](const bytes& c) { out.insert(out.end(), c.begin(), c.end()); };
    add(chunk("IHDR", ihdr_data(p)));
    for (const bytes& c : p.before_idat) add(c);
    const std::size_t step = p.idat_split == 0 ? p.stream.size() : p.idat_split;
    // The at == 0 test lets an empty stream through once, so that it still yields one IDAT chunk
    // of zero length; the n == 0 break then ends the loop, as step may be 0. A 2,500-byte stream
    // split at 1,000 gives chunks of 1,000, 1,000 and 500.
    for (std::size_t at = 0; at < p.stream.size() || at == 0; at += step) {
        const std::size_t n = std::min(step, p.stream.size() - at);
        add(chunk("IDAT", bytes(p.stream.begin() + std::ptrdiff_t(at),
                                p.stream.begin() + std::ptrdiff_t(at + n))));
        if (n == 0) break;
    }
    for (const bytes& c : p.after_idat) add(c);
    add(chunk("IEND", {}));
    return out;
}

int channels_of(int colour) {
    switch (colour) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// A sample of channel c at (x, y), of depth bits: varied, so that every bit
// and both bytes of a 16-bit sample matter. The alpha channel is opaque.
std::uint32_t sample(int x, int y, int c, int depth, int colour) {
    // The largest sample of the depth, 3 for 2 bits. It serves as opaque alpha and as the mask
    // below, which also keeps a palette index inside the 2^depth entries of palette.
    const std::uint32_t max = depth == 16 ? 0xffffu : (1u << depth) - 1;
    const bool alpha = (colour == 4 && c == 1) || (colour == 6 && c == 3);
    if (alpha) return max;
    if (depth == 16) return std::uint32_t(x * 257 + y * 31 + c * 1000 + (x ^ y)) & 0xffffu;
    return std::uint32_t(x * 7 + y * 13 + c * 101 + (x * y >> 3)) & max;
}

// The filtered (filter type 0) scanlines of an image of the given samples,
// pass by pass when interlaced.
bytes raw_rows(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace,
               const std::function<std::uint32_t(int, int, int)>& at) {
    const int channels = channels_of(colour);
    bytes raw;
    // Appends one scanline: the filter byte, then count pixels from column x0 on, dx apart. A
    // plain image uses 0 and 1; an interlaced pass picks its sparse columns from the same samples.
    auto row = [&](int y, int x0, int dx, std::uint32_t count) {
        raw.push_back(0);
        if (count == 0) return;
        unsigned acc = 0, used = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const int x = x0 + int(i) * dx;
            for (int c = 0; c < channels; ++c) {
                const std::uint32_t v = at(x, y, c);
                if (depth == 16) {
                    raw.push_back(std::uint8_t(v >> 8));
                    raw.push_back(std::uint8_t(v));
                } else if (depth == 8) {
                    raw.push_back(std::uint8_t(v));
                } else {
                    // Packs small samples with the leftmost pixel in the high bits: 2-bit samples
                    // 1, 2, 3, 0 become 01 10 11 00, or 0x6c. As 1, 2 and 4 divide 8, used hits 8
                    // exactly. A value wider than depth would spill into its neighbours, so at
                    // must stay in range.
                    acc = acc << depth | v;
                    used += unsigned(depth);
                    if (used == 8) {
                        raw.push_back(std::uint8_t(acc));
                        acc = used = 0;
                    }
                }
            }
        }
        // Scanlines end on a byte boundary with the unused low bits zero. The first interlaced
        // pass of a 2-bit canvas has 30 pixels, 60 bits, so its last 4 bits are shifted up by 4.
        if (used > 0) raw.push_back(std::uint8_t(acc << (8 - used)));
    };
    if (interlace == 0) {
        for (std::uint32_t y = 0; y < height; ++y) row(int(y), 0, 1, width);
        return raw;
    }
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
        // Rounds up the number of columns in the pass: from column 4 in steps of 8, a width of 240
        // gives 243 / 8 = 30. The comparison comes first because width is unsigned and the
        // difference would wrap for a narrower image. A pass without columns writes no rows, not
        // even filter bytes.
        const std::uint32_t w = width > std::uint32_t(x0[p]) ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
        for (std::uint32_t y = std::uint32_t(y0[p]); y < height && w > 0; y += std::uint32_t(dy[p]))
            row(int(y), x0[p], dx[p], w);
    }
    return raw;
}

// Stretches a sample to 0..255, so 2-bit values become 0, 85, 170 and 255. For 16 bits the high
// byte is kept without rounding: 0x12ff gives 0x12.
std::uint8_t to8(std::uint32_t v, int depth) {
    if (depth == 16) return std::uint8_t(v >> 8);
    return std::uint8_t(v * 255 / ((1u << depth) - 1));
}

// A palette of 2^depth entries, distinct colours.
std::vector<std::array<std::uint8_t, 3>> palette(int depth) {
    // The second component, 255 - i, differs for each of up to 256 entries, so a wrong index shows
    // as a wrong colour. Entry 0 is (5, 255, 90).
    std::vector<std::array<std::uint8_t, 3>> p;
    for (int i = 0; i < (1 << depth); ++i)
        p.push_back({std::uint8_t(i * 37 + 5), std::uint8_t(255 - i), std::uint8_t(i * 11 ^ 0x5a)});
    return p;
}

bytes palette_chunk(const std::vector<std::array<std::uint8_t, 3>>& p) {
    bytes d;
    for (const auto& e : p) d.insert(d.end(), e.begin(), e.end());
    return chunk("PLTE", d);
}

// The parts are handed out unassembled so that a case can add chunks or change the split before
// png_file computes lengths and CRCs; dib stays the expected result as long as those changes do
// not alter the pixels.
struct built {
    png_parts parts;
    bytes dib;
};

// A canvas-sized PNG of colour type and depth with the samples above, and
// the canvas it stands for.
built image(int depth, int colour, int interlace = 0) {
    built b;
    b.parts.depth = depth;
    b.parts.colour = colour;
    b.parts.interlace = interlace;
    const auto pal = palette(depth <= 8 ? depth : 8);
    // One sample function feeds both the encoded rows and the expected canvas, so the two cannot
    // drift apart.
    auto at = [&](int x, int y, int c) { return sample(x, y, c, depth, colour); };
    if (colour == 3) b.parts.before_idat.push_back(palette_chunk(pal));
    b.parts.stream = deflate_all(raw_rows(canvas_w, canvas_h, depth, colour, interlace, at));
    b.dib.resize(canvas_row * canvas_h);
    for (int y = 0; y < canvas_h; ++y) {
        // Image row 0 goes to buffer row 1049, the last one.
        std::uint8_t* to = b.dib.data() + std::size_t(canvas_h - 1 - y) * canvas_row;
        for (int x = 0; x < canvas_w; ++x, to += 3) {
            std::uint8_t r, g, bl;
            if (colour == 3) {
                const auto& e = pal[at(x, y, 0)];
                r = e[0], g = e[1], bl = e[2];
            } else if (colour == 0 || colour == 4) {
                r = g = bl = to8(at(x, y, 0), depth);
            } else {
                r = to8(at(x, y, 0), depth), g = to8(at(x, y, 1), depth), bl = to8(at(x, y, 2), depth);
            }
            to[0] = bl, to[1] = g, to[2] = r;
        }
    }
    return b;
}

// A canvas-sized PNG of colour type 2 or 6 (8 bits) or 0, whose samples come
// from at: for the transparency cases.
png_parts image_of(int depth, int colour, const std::function<std::uint32_t(int, int, int)>& at) {
    png_parts p;
    p.depth = depth;
    p.colour = colour;
    p.stream = deflate_all(raw_rows(canvas_w, canvas_h, depth, colour, 0, at));
    return p;
}

// Writes the header fields without checking them, so that a case can ask for a wrong size, depth,
// plane count or compression. dib holds rows bottom first without padding; when it is null, a
// repeating pattern fills the pixels.
bytes bmp(int w, int h, int bits, std::uint32_t header, std::uint32_t compression = 0,
          std::uint32_t planes = 1, std::uint32_t offset = 0, const bytes* dib = nullptr,
          bool top_down = false) {
    bytes out = {'B', 'M'};
    // Rows are padded to four bytes: 10 pixels of 24 bits take 30 bytes and are stored as 32.
    const std::uint32_t row = std::uint32_t(w * bits / 8), stride = (row + 3) / 4 * 4;
    // A header of an unknown size is written as the 40-byte one.
    if (offset == 0) offset = 14 + (header == 12 ? 12 : std::max(header, 40u));
    put_le(out, offset + stride * std::uint32_t(h), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, header, 4);
    if (header == 12) {
        put_le(out, std::uint32_t(w), 2);
        put_le(out, std::uint32_t(h), 2);
        put_le(out, planes, 2);
        put_le(out, std::uint32_t(bits), 2);
    } else {
        put_le(out, std::uint32_t(w), 4);
        put_le(out, std::uint32_t(top_down ? -h : h), 4);
        put_le(out, planes, 2);
        put_le(out, std::uint32_t(bits), 2);
        put_le(out, compression, 4);
        put_le(out, stride * std::uint32_t(h), 4);
    }
    // Zeros fill the rest of the header and any gap before the pixels. The 40-byte form has 38
    // bytes so far and grows to 54; an offset below what is already written would cut the header
    // short.
    out.resize(offset, 0);
    for (int r = 0; r < h; ++r) {
        // dib is bottom first, so a top-down file takes its last row first, and both layouts
        // describe the same canvas.
        const int from = top_down ? h - 1 - r : r;
        for (std::uint32_t i = 0; i < stride; ++i)
            out.push_back(dib != nullptr && i < row ? (*dib)[std::size_t(from) * row + i]
                                                    : std::uint8_t(0x40 + i % 7));
    }
    return out;
}

} // namespace

std::vector<accepted_image> accepted_images() {
    std::vector<accepted_image> cases;
    const struct {
        const char* name;
        int depth, colour, interlace;
    } kinds[] = {
        {"grey, 1 bit", 1, 0, 0},          {"grey, 2 bits", 2, 0, 0},
        {"grey, 4 bits", 4, 0, 0},         {"grey, 8 bits", 8, 0, 0},
        {"grey, 16 bits", 16, 0, 0},       {"grey and alpha, 8 bits", 8, 4, 0},
        {"grey and alpha, 16 bits", 16, 4, 0}, {"RGB, 8 bits", 8, 2, 0},
        {"RGB, 16 bits", 16, 2, 0},        {"RGBA, 8 bits, opaque", 8, 6, 0},
        {"RGBA, 16 bits, opaque", 16, 6, 0}, {"palette, 1 bit", 1, 3, 0},
        {"palette, 2 bits", 2, 3, 0},      {"palette, 4 bits", 4, 3, 0},
        {"palette, 8 bits", 8, 3, 0},      {"RGB, 8 bits, interlaced", 8, 2, 1},
        {"grey, 2 bits, interlaced", 2, 0, 1}, {"RGBA, 16 bits, interlaced", 16, 6, 1},
        {"palette, 2 bits, interlaced", 2, 3, 1}, {"palette, 8 bits, interlaced", 8, 3, 1},
    };
    for (const auto& k : kinds) {
        const built b = image(k.depth, k.colour, k.interlace);
        cases.push_back({k.name, png_file(b.parts), b.dib});
    }
    {
        built b = image(8, 3);
        // One opaque entry for each of the 256 colours: a tRNS chunk alone must not count as
        // transparency.
        b.parts.before_idat.push_back(chunk("tRNS", bytes(256, 255)));
        cases.push_back({"palette with a tRNS of opaque entries", png_file(b.parts), b.dib});
    }
    {
        // The colour key matches no pixel: nothing is transparent.
        built b = image(8, 0);
        // The key is 0x1234, above any 8-bit sample. A reader that compared only its low byte,
        // 0x34, would find matching pixels, such as x = 44, y = 0.
        b.parts.before_idat.push_back(chunk("tRNS", {0x12, 0x34}));
        cases.push_back({"16-bit grey key that no 8-bit pixel has", png_file(b.parts), b.dib});
    }
    {
        built b = image(8, 2);
        b.parts.before_idat.push_back(chunk("gAMA", {0, 0, 0xb1, 0x8f}));
        b.parts.before_idat.push_back(chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}));
        b.parts.after_idat.push_back(chunk("tIME", {0x07, 0xea, 12, 18, 20, 0, 0}));
        cases.push_back({"gamma (not applied), text and time chunks", png_file(b.parts), b.dib});
    }
    {
        built b = image(8, 2);
        // The cuts fall at fixed byte counts, without regard to rows or deflate blocks, so the
        // chunks have to be joined to inflate.
        b.parts.idat_split = 1000;
        cases.push_back({"image data in many IDAT chunks", png_file(b.parts), b.dib});
    }
    const built rgb = image(8, 2);
    for (const auto& [name, header, top_down] :
         {std::tuple{"BMP, 40-byte header", 40u, false}, std::tuple{"BMP, top-down", 40u, true},
          std::tuple{"BMP, 12-byte core header", 12u, false},
          std::tuple{"BMP, 124-byte header", 124u, false}})
        cases.push_back({name, bmp(canvas_w, canvas_h, 24, header, 0, 1, 0, &rgb.dib, top_down),
                         rgb.dib});
    // The headers end at byte 54 but the pixels start at 100, so only the offset field leads to
    // them.
    cases.push_back({"BMP, pixels after a gap", bmp(canvas_w, canvas_h, 24, 40, 0, 1, 100, &rgb.dib),
                     rgb.dib});
    return cases;
}

bytes png_bomb(std::uint64_t inflated_bytes) {
    // Zeros, as a zlib stream built without deflating them all: one segment
    // of raw deflate blocks for the first MiB, then one for a MiB that follows
    // zeros, repeated, as each leaves the window all zeros again and ends on a
    // byte boundary (a sync flush); then an empty final block and the
    // Adler-32, which for n zeros is (n mod 65521) << 16 | 1.
    constexpr std::size_t mib = 1 << 20;
    z_stream z{};
    // Negative window bits ask for raw deflate without the zlib header and trailer, which are
    // added by hand below.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const bytes zeros(mib, 0);
    // z keeps its state between calls, so the second segment can refer back to the zeros of the
    // first. The 1 MiB output buffer is ample, as zeros shrink about a thousandfold.
    auto segment = [&] {
        bytes out(mib);
        z.next_in = const_cast<std::uint8_t*>(zeros.data());
        z.avail_in = uInt(zeros.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    // The order matters: first has no earlier data to refer to and must open the stream, while
    // next relies on a window full of zeros and leaves the same behind, so it can be repeated.
    const bytes first = segment(), next = segment();
    deflateEnd(&z);
    const std::uint64_t segments = std::max<std::uint64_t>(1, inflated_bytes / mib);
    bytes stream = {0x78, 0xda};
    stream.insert(stream.end(), first.begin(), first.end());
    for (std::uint64_t i = 1; i < segments; ++i) stream.insert(stream.end(), next.begin(), next.end());
    stream.insert(stream.end(), {0x03, 0x00}); // final block, fixed codes, end of block
    // For 64 MiB, 67,108,864 mod 65,521 is 15,360, which gives 0x3c000001.
    put_be(stream, std::uint32_t((segments * mib) % 65521) << 16 | 1);
    png_parts p;
    p.stream = std::move(stream);
    p.idat_split = 1 << 20;
    return png_file(p);
}

bytes png_with_huge_idat_length() {
    png_parts p = image_of(8, 2, [](int, int, int) { return 0xbeu; });
    bytes file = png_file(p);
    // The length field of the first IDAT: 8 signature bytes, then 4 + 4 + 13 + 4 for IHDR,
    // together 33. This holds only while no other chunk comes before IDAT.
    const std::size_t idat_length = 8 + 25; // the signature, then IHDR's chunk
    // Read high byte first, this is the 4294967040 that the expected message quotes, far past the
    // end of the file.
    const std::uint8_t huge[4] = {0xff, 0xff, 0xff, 0x00};
    std::memcpy(file.data() + idat_length, huge, 4);
    return file;
}

std::vector<refused_image> refused_images() {
    std::vector<refused_image> cases;
    const built good = image(8, 2);
    // Each change works on a copy of the good parts, and png_file then computes lengths and CRCs
    // anew, so the chunks stay well formed around the damage. Cases that need a wrong CRC change
    // the finished bytes instead.
    auto with = [&](const std::function<void(png_parts&)>& change) {
        png_parts p = good.parts;
        change(p);
        return png_file(p);
    };
    const bytes good_file = png_file(good.parts);
    const std::size_t idat_at = 8 + 25; // the IDAT chunk of good_file

    cases.push_back({"IDAT length ff ff ff 00", png_with_huge_idat_length(),
                     "truncated PNG: chunk IDAT at byte 33 says 4294967040 bytes"});
    // 64 MiB of zeros behind a header whose image needs only 1050 rows of 1 + 720 bytes, 757,050
    // in all.
    cases.push_back({"a decompression bomb", png_bomb(64u << 20),
                     "PNG whose image data runs past its 240 x 1050 pixels"});
    {
        bytes f = good_file;
        f[idat_at + 8 + 100] ^= 0x01;
        cases.push_back({"IDAT with a wrong CRC", f, "PNG chunk IDAT at byte 33 has a wrong CRC"});
    }
    {
        png_parts p = good.parts;
        p.before_idat.push_back(chunk("tEXt", {'a', 0, 'b'}));
        bytes f = png_file(p);
        f[idat_at + 8 + 1] ^= 0x20; // "a" to "A": the CRC no longer matches
        cases.push_back({"text chunk with a wrong CRC", f, "chunk tEXt at byte 33 has a wrong CRC"});
    }
    // The last stream byte belongs to the Adler-32 of the inflated data. The chunk's CRC is
    // computed after the change, so only the inner check fails.
    cases.push_back({"wrong Adler-32", with([](png_parts& p) { p.stream.back() ^= 0x01; }),
                     "PNG whose image data has a wrong checksum (Adler-32)"});
    cases.push_back({"stream without its end",
                     with([](png_parts& p) { p.stream.resize(p.stream.size() - 4); }),
                     "PNG whose compressed image data is cut off after its last row"});
    cases.push_back({"rows missing", with([&](png_parts& p) {
                         bytes raw = raw_rows(canvas_w, canvas_h - 1, 8, 2, 0,
                                              [](int, int, int) { return 7u; });
                         p.stream = deflate_all(raw);
                     }),
                     "PNG whose image data ends before its last row"});
    cases.push_back({"data after the compressed stream",
                     with([](png_parts& p) { p.stream.insert(p.stream.end(), {1, 2, 3}); }),
                     "PNG with data after the end of its compressed image"});
    cases.push_back({"a second stream after the first",
                     with([&](png_parts& p) {
                         // Splitting at the first stream's length puts the second stream in an
                         // IDAT chunk of its own.
                         p.idat_split = p.stream.size();
                         const bytes more = deflate_all(bytes(100, 0));
                         p.stream.insert(p.stream.end(), more.begin(), more.end());
                     }),
                     "PNG with data after the end of its compressed image"});
    // Byte 2 is the first after the zlib header. Its low three bits, all set, announce a final
    // block of type 3, which deflate reserves.
    cases.push_back({"stream that does not inflate",
                     with([](png_parts& p) { p.stream[2] = 0xff; }),
                     "PNG whose image data does not inflate"});
    {
        bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        const bytes idat = chunk("IDAT", good.parts.stream);
        f.insert(f.end(), idat.begin(), idat.end());
        cases.push_back({"IDAT first", f, "PNG without IHDR"});
    }
    cases.push_back({"signature only", bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'},
                     "PNG without IHDR"});
    // This case and the depth and size cases after it change the header only; the stream still
    // holds the 8-bit RGB canvas, so the refusal has to come from IHDR.
    cases.push_back({"bit depth 0, colour type 0", with([](png_parts& p) {
                         p.depth = 0;
                         p.colour = 0;
                     }),
                     "PNG with an impossible IHDR"});
    cases.push_back({"RGB of 4 bits", with([](png_parts& p) { p.depth = 4; }),
                     "PNG with an impossible IHDR"});
    cases.push_back({"10 x 10", with([](png_parts& p) { p.width = p.height = 10; }),
                     "10 x 10 pixels, expected 240 x 1050"});
    cases.push_back({"2147483647 pixels square", with([](png_parts& p) { p.width = p.height = 0x7fffffff; }),
                     "2147483647 x 2147483647 pixels, expected 240 x 1050"});
    // IEND carries no data and takes 12 bytes: length, type and CRC.
    cases.push_back({"no IEND", bytes(good_file.begin(), good_file.end() - 12), "no IEND"});
    cases.push_back({"cut inside IDAT", bytes(good_file.begin(), good_file.begin() + 1000),
                     "truncated PNG: chunk IDAT"});
    // For an empty stream png_file still writes one IDAT of zero length, hence a message about
    // missing rows and not about a missing IDAT.
    cases.push_back({"no IDAT", with([](png_parts& p) {
                         p.stream.clear();
                         p.idat_split = 1;
                     }),
                     "PNG whose image data ends before its last row"});
    {
        png_parts p = good.parts;
        bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // Put together by hand, because png_file emits at least one IDAT.
        for (const bytes& c : {chunk("IHDR", ihdr_data(p)), chunk("IEND", {})})
            f.insert(f.end(), c.begin(), c.end());
        cases.push_back({"IHDR then IEND", f, "PNG without image data (IDAT)"});
    }
    {
        // Two IDAT chunks with a tEXt between them.
        const std::size_t half = good.parts.stream.size() / 2;
        bytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        for (const bytes& c :
             {chunk("IHDR", ihdr_data(good.parts)),
              chunk("IDAT", bytes(good.parts.stream.begin(), good.parts.stream.begin() + std::ptrdiff_t(half))),
              chunk("tEXt", {'a', 0, 'b'}),
              chunk("IDAT", bytes(good.parts.stream.begin() + std::ptrdiff_t(half), good.parts.stream.end())),
              chunk("IEND", {})})
            f.insert(f.end(), c.begin(), c.end());
        cases.push_back({"IDAT split by a text chunk", f,
                         "PNG whose image data (IDAT) is split by other chunks"});
    }
    cases.push_back({"palette without PLTE", with([](png_parts& p) {
                         p.colour = 3;
                         p.stream = deflate_all(raw_rows(canvas_w, canvas_h, 8, 3, 0,
                                                         [](int, int, int) { return 0u; }));
                     }),
                     "palette PNG without a palette (PLTE)"});
    // palette(2) has entries 0 to 3; index 9 appears only in column 5, and the other pixels use
    // entry 1.
    cases.push_back({"index past the palette", with([](png_parts& p) {
                         p.colour = 3;
                         p.before_idat.push_back(palette_chunk(palette(2)));
                         p.stream = deflate_all(raw_rows(canvas_w, canvas_h, 8, 3, 0,
                                                         [](int x, int, int) { return x == 5 ? 9u : 1u; }));
                     }),
                     "palette PNG with pixels past its palette (index 9 of 4 entries)"});
    {
        png_parts p = image_of(8, 6, [](int x, int y, int c) {
            return c != 3 ? 200u : x == 17 && y == 400 ? 254u : 255u;
        });
        cases.push_back({"RGBA, one alpha of 254", png_file(p),
                         "PNG with transparency (1 of 252000 pixels not opaque)"});
    }
    {
        // 0xfffe has the high byte 0xff, so this alpha looks opaque once cut to 8 bits and has to
        // be tested at full depth. Two rows of 240 give 480 pixels.
        png_parts p = image_of(16, 6, [](int, int y, int c) {
            return c != 3 ? 0x1234u : y < 2 ? 0xfffeu : 0xffffu;
        });
        cases.push_back({"RGBA, 16 bits, alphas of 65534", png_file(p),
                         "PNG with transparency (480 of 252000 pixels not opaque)"});
    }
    {
        png_parts p = image_of(8, 4, [](int x, int, int c) {
            return c != 1 ? 99u : x == 0 ? 0u : 255u;
        });
        cases.push_back({"grey and alpha, a transparent column", png_file(p),
                         "PNG with transparency (1050 of 252000 pixels not opaque)"});
    }
    {
        built b = image(2, 3);
        // Entry 0 is opaque and entry 1 is not; palette entries past the end of a tRNS list count
        // as opaque. Index 1 does occur, for example at x = 3, y = 0, where 21 & 3 is 1.
        b.parts.before_idat.push_back(chunk("tRNS", {255, 128}));
        bytes f = png_file(b.parts);
        cases.push_back({"palette with a translucent entry in use", f, "PNG with transparency ("});
    }
    {
        png_parts p = image_of(8, 2, [](int x, int y, int) { return x == 3 && y == 3 ? 9u : 10u; });
        // The key is three 16-bit numbers even for 8-bit samples, so each is a 0 byte and then a
        // 9. It matches pixel (3, 3) alone.
        p.before_idat.push_back(chunk("tRNS", {0, 9, 0, 9, 0, 9}));
        cases.push_back({"RGB with a colour key one pixel has", png_file(p),
                         "PNG with transparency (1 of 252000 pixels not opaque)"});
    }
    {
        png_parts p = good.parts;
        p.before_idat.push_back(chunk("zTXt", [] {
            // A one-letter keyword, its terminating zero and compression method 0, then the zlib
            // data. The chunk itself stays small; only the inflated text is large.
            bytes d = {'k', 0, 0};
            const bytes z = deflate_all(bytes(4u << 20, 'a'));
            d.insert(d.end(), z.begin(), z.end());
            return d;
        }()));
        cases.push_back({"compressed text that inflates to 4 MiB", png_file(p),
                         "PNG with more metadata than a canvas image has"});
    }

    const bytes pixels(canvas_row * canvas_h, 0x40);
    cases.push_back({"BMP header size 0", bmp(canvas_w, canvas_h, 24, 0),
                     "not a BMP header (header size 0)"});
    cases.push_back({"BMP header size 64", bmp(canvas_w, canvas_h, 24, 64),
                     "not a BMP header (header size 64)"});
    cases.push_back({"32-bit BMP", bmp(canvas_w, canvas_h, 32, 40), "32-bit BMP, expected 24-bit"});
    cases.push_back({"8-bit BMP", bmp(canvas_w, canvas_h, 8, 40), "8-bit BMP, expected 24-bit"});
    cases.push_back({"run-length BMP", bmp(canvas_w, canvas_h, 24, 40, 1),
                     "compressed BMP, expected uncompressed 24-bit"});
    cases.push_back({"BMP of 2 planes", bmp(canvas_w, canvas_h, 24, 40, 0, 2),
                     "BMP with 2 colour planes, expected 1"});
    cases.push_back({"BMP 10 x 10", bmp(10, 10, 24, 40), "10 x 10 pixels, expected 240 x 1050"});
    cases.push_back({"BMP pixels inside the header", [&] {
                         bytes f = bmp(canvas_w, canvas_h, 24, 40);
                         // Byte 10 is the low byte of the pixel offset. The offset was 54, so the
                         // three bytes above it are already 0 and the field now reads 20.
                         f[10] = 20;
                         return f;
                     }(),
                     "BMP whose pixels start inside its header (at byte 20)"});
    {
        // The full size in the message is 54 header bytes plus 1050 rows of 720.
        const bytes whole = bmp(canvas_w, canvas_h, 24, 40);
        cases.push_back({"BMP cut short", bytes(whole.begin(), whole.begin() + 1000),
                         "truncated BMP (1000 of 756054 bytes)"});
        cases.push_back({"BMP cut in its header", bytes(whole.begin(), whole.begin() + 30),
                         "truncated BMP (30 bytes, header of 54)"});
    }
    cases.push_back({"BM and nothing", bytes{'B', 'M'}, "truncated BMP (2 bytes, no header)"});
    cases.push_back({"empty file", bytes{}, "not a BMP or PNG image"});
    cases.push_back({"text", bytes{'h', 'e', 'l', 'l', 'o'}, "not a BMP or PNG image"});
    {
        bytes f = good_file;
        // Pads the good PNG with zeros after its IEND to 5 * 1,048,576 bytes, past the 4,194,304
        // the message allows.
        f.resize(5u << 20, 0);
        cases.push_back({"5 MiB", f, "too large for a canvas image (5242880 bytes, at most 4194304)"});
    }
    return cases;
}
