#include "host/image_io.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace host {

namespace {

using byte = std::uint8_t;

// Starts at the highest byte and shifts it up, so 28 00 00 00 in hex gives 40. n is at most 4;
// with more, the upper bytes would be shifted out.
std::uint32_t read_le(const byte* b, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

std::uint32_t read_be(const byte* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

void put_le(std::vector<byte>& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(byte(v >> (8 * i)));
}

// 64-bit parameters hold both a PNG's unsigned 32-bit sizes and a BMP's negated 32-bit height
// without wrapping.
std::string pixels_text(std::int64_t w, std::int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

bool check_size(std::int64_t w, std::int64_t h, int width, int height, std::string& error) {
    if (w == width && h == height) return true;
    error = pixels_text(w, h) + ", expected " + std::to_string(width) + " x " +
            std::to_string(height);
    return false;
}

// Looks at the path's type and size before opening it, so that a directory, a pipe or an oversized
// file is refused without a read. On failure bytes may already have been resized.
bool read_file(const std::string& path, std::vector<byte>& bytes, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A status that could not be determined, for example for lack of permission, also counts as
    // not existing; ec then supplies the reason.
    if (!fs::exists(status)) {
        error = "cannot open: " + (ec ? ec.message() : std::string("no such file"));
        return false;
    }
    if (fs::is_directory(status)) {
        error = "is a directory";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = "not a regular file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > max_image_file_bytes) {
        error = ec ? "cannot read: " + ec.message()
                   : "too large for a canvas image (" + std::to_string(size) + " bytes, at most " +
                         std::to_string(max_image_file_bytes) + ")";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // The cap was checked above, so this allocates at most max_image_file_bytes.
    bytes.resize(std::size_t(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // A file that shrank after its size was taken gives fewer bytes and fails here, rather than
    // leaving zeros at the end of the buffer.
    if (std::size_t(in.gcount()) != bytes.size()) {
        error = "cannot read";
        return false;
    }
    return true;
}

// --- BMP -------------------------------------------------------------------
// Uncompressed 24-bit only: the canvas's own format, which every program that
// writes BMP can save. Headers: the OS/2 core header (12 bytes) and the
// Windows ones (40, 52, 56, 108, 124 bytes), which share their first fields.

bool decode_bmp(const byte* b, std::size_t size, int width, int height, std::vector<byte>& dib,
                std::string& error) {
    // 14 bytes of file header and the 4-byte size field of the header that follows, which is read
    // next.
    if (size < 18) {
        error = "truncated BMP (" + std::to_string(size) + " bytes, no header)";
        return false;
    }
    const std::uint32_t header = read_le(b + 14, 4);
    static const std::uint32_t known[] = {12, 40, 52, 56, 108, 124};
    if (std::find(std::begin(known), std::end(known), header) == std::end(known)) {
        error = "not a BMP header (header size " + std::to_string(header) + ")";
        return false;
    }
    // header is at most 124 here, so the sum cannot wrap. Once this holds, the fixed offsets read
    // below are inside the file: the core header's fields end at byte 26, exactly 14 + 12, and the
    // others' at byte 34.
    if (size < 14 + header) {
        error = "truncated BMP (" + std::to_string(size) + " bytes, header of " +
                std::to_string(14 + header) + ")";
        return false;
    }
    const bool core = header == 12;
    // The core header has unsigned 16-bit sizes, the Windows ones signed 32-bit sizes. Both widen
    // to 64 bits, so that negating the lowest 32-bit height below does not overflow.
    const std::int64_t w = core ? std::int64_t(read_le(b + 18, 2)) : std::int32_t(read_le(b + 18, 4));
    const std::int64_t h =
        core ? std::int64_t(read_le(b + 20, 2)) : std::int32_t(read_le(b + 22, 4));
    const std::uint32_t planes = read_le(b + (core ? 22 : 26), 2);
    const std::uint32_t bits = read_le(b + (core ? 24 : 28), 2);
    const std::uint32_t compression = core ? 0 : read_le(b + 30, 4);
    if (planes != 1) {
        error = "BMP with " + std::to_string(planes) + " colour planes, expected 1";
        return false;
    }
    if (bits != 24) {
        error = std::to_string(bits) + "-bit BMP, expected 24-bit";
        return false;
    }
    if (compression != 0) {
        error = "compressed BMP, expected uncompressed 24-bit";
        return false;
    }
    // A negative height is a top-down image.
    const bool top_down = h < 0;
    // From here on the caller's width and height stand for the file's, so the size arithmetic
    // below does not depend on numbers from the file.
    if (!check_size(w, top_down ? -h : h, width, height, error)) return false;
    // Rows in the file are padded to a multiple of 4 bytes, rows in dib are not: a width of 241
    // gives a row of 723 and a stride of 724.
    const std::size_t row = std::size_t(width) * 3, stride = (row + 3) / 4 * 4;
    const std::uint64_t offset = read_le(b + 10, 4);
    // A gap between header and pixels is accepted; only an overlap is refused.
    if (offset < 14 + header) {
        error = "BMP whose pixels start inside its header (at byte " + std::to_string(offset) + ")";
        return false;
    }
    // Computed in 64 bits, because an offset near 4 GiB plus the pixels would wrap in 32 and pass
    // the test. The last row's padding must be present too, while bytes after it are ignored.
    const std::uint64_t needed = offset + std::uint64_t(stride) * std::uint64_t(height);
    if (size < needed) {
        error = "truncated BMP (" + std::to_string(size) + " of " + std::to_string(needed) +
                " bytes)";
        return false;
    }
    std::vector<byte> out(row * std::size_t(height));
    for (int r = 0; r < height; ++r) {
        // The output is bottom row first. For a top-down file of height 3, rows 0, 1, 2 of the
        // output come from rows 2, 1, 0 of the file.
        const int from = top_down ? height - 1 - r : r;
        std::memcpy(out.data() + std::size_t(r) * row, b + offset + std::size_t(from) * stride, row);
    }
    dib = std::move(out);
    return true;
}

} // namespace

// dib must hold height rows of width * 3 bytes, which is not checked here. For 240 x 1050 the
// stride is 720, the pixels take 756000 bytes and the whole file 756054.
std::vector<std::uint8_t> encode_bmp(int width, int height, const std::vector<std::uint8_t>& dib) {
    const std::uint32_t row = std::uint32_t(width) * 3, stride = (row + 3) / 4 * 4;
    const std::uint32_t pixels = stride * std::uint32_t(height);
    std::vector<byte> out;
    out.reserve(54 + pixels);
    out.push_back('B');
    out.push_back('M');
    put_le(out, 54 + pixels, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);  // where the pixels start
    put_le(out, 40, 4);  // BITMAPINFOHEADER
    put_le(out, std::uint32_t(width), 4);
    put_le(out, std::uint32_t(height), 4); // bottom-up, as the DIB
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4); // uncompressed
    put_le(out, pixels, 4);
    // These four fields bring the second header to its 40 bytes, and with the 14 before it to the
    // 54 written above as the pixels' offset. A field added or dropped here must change those
    // numbers too.
    for (int i = 0; i < 4; ++i) put_le(out, 0, 4); // resolution, palette
    for (int r = 0; r < height; ++r) {
        const byte* from = dib.data() + std::size_t(r) * row;
        out.insert(out.end(), from, from + row);
        // Adds 0 to 3 zero bytes to reach the stride; the DIB's rows carry no padding of their
        // own.
        out.insert(out.end(), stride - row, 0);
    }
    return out;
}

namespace {

// --- PNG -------------------------------------------------------------------

constexpr byte png_magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Lets unique_ptr free the libspng context on every early return of the encoder and the decoder.
struct spng_deleter {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using spng_context = std::unique_ptr<spng_ctx, spng_deleter>;

// The four bytes come from the file and end up in error messages, so whatever is not a letter
// becomes a question mark. IHDR, IDAT and IEND are all letters, so comparing the result with them
// still works.
std::string chunk_name(const byte* type) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = char(type[i]);
        name += std::isalpha(static_cast<unsigned char>(c)) ? c : '?';
    }
    return name;
}

// What libspng's code means, said as what is wrong with the file.
std::string png_problem(int code) {
    // Several codes share one sentence where the distinction would not help the user. Where
    // walk_chunks or check_stream finds the same fault first, the wording matches theirs.
    switch (code) {
    case SPNG_ENOIHDR:
    case SPNG_EIHDR_SIZE:
        return "PNG without IHDR";
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
        return std::string("PNG with an impossible IHDR (") + spng_strerror(code) + ")";
    case SPNG_ECHUNK_CRC:
        return "PNG chunk with a wrong CRC";
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return "truncated PNG";
    case SPNG_ENOPLTE:
        return "palette PNG without a palette (PLTE)";
    case SPNG_EPLTE_IDX:
        return "palette PNG with pixels past its palette";
    case SPNG_EIDAT_TOO_SHORT:
        return "PNG whose image data ends before its last row";
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER:
        return "PNG whose image data does not decode";
    case SPNG_ECHUNK_LIMITS:
        return "PNG with more metadata than a canvas image has";
    case SPNG_EMEM:
        return "out of memory decoding the PNG";
    default:
        return std::string("damaged PNG (") + spng_strerror(code) + ")";
    }
}

// The bytes the IHDR's image inflates to: each row of each interlace pass with
// its filter byte.
std::uint64_t inflated_size(const spng_ihdr& ihdr) {
    // Greyscale and palette images keep this 1, since both store one sample per pixel.
    int channels = 1;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
        channels = 3;
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        channels = 2;
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        channels = 4;
        break;
    default:
        break;
    }
    const std::uint64_t bits = std::uint64_t(channels) * ihdr.bit_depth;
    auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        // One filter byte plus the pixels rounded up to whole bytes, for each row. A 240 x 1050
        // image of 8-bit RGB has 24 bits a pixel, so 1 + 720 bytes a row and 757050 in all. An
        // empty interlace pass has no rows and so no filter bytes either.
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (ihdr.interlace_method == 0) return rows(ihdr.width, ihdr.height);
    // Adam7: the start and step of each pass, in x and in y.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        // The columns of this pass, rounded up. In the second pass (start 4, step 8) a width of 5
        // gives (1 + 7) / 8 = 1 and a width of 4 gives none. Without the comparison the unsigned
        // subtraction would wrap for narrow images.
        const std::uint64_t w = ihdr.width > std::uint32_t(x0[p])
                                    ? (ihdr.width - x0[p] + dx[p] - 1) / dx[p] : 0;
        const std::uint64_t h = ihdr.height > std::uint32_t(y0[p])
                                    ? (ihdr.height - y0[p] + dy[p] - 1) / dy[p] : 0;
        total += rows(w, h);
    }
    return total;
}

// A fuzzing build skips the checksums, which nearly every mutation breaks.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool check_crcs = false;
#else
// Governs the chunk CRCs in walk_chunks and libspng as well as the Adler-32 in check_stream, so
// the three places agree.
constexpr bool check_crcs = true;
#endif

// The chunks from the signature to IEND: each length inside the file, each
// CRC right, IHDR first, the IDAT chunks together. Collects the IDAT data.
bool walk_chunks(const byte* b, std::size_t size, std::vector<std::pair<const byte*, std::size_t>>& idat,
                 std::string& error) {
    // The caller must have matched the signature already: size is then at least 8 and size - at
    // cannot wrap.
    std::size_t at = sizeof png_magic;
    bool idat_ended = false;
    for (int index = 0;; ++index) {
        // The smallest chunk is 12 bytes: length, type and CRC of 4 each, with no data. Reaching
        // the end of the file before IEND also lands here.
        if (size - at < 12) {
            error = index == 0 ? "PNG without IHDR"
                               : "truncated PNG (" + std::to_string(size) + " bytes, no IEND)";
            return false;
        }
        const std::uint32_t length = read_be(b + at);
        const byte* type = b + at + 4;
        const std::string name = chunk_name(type);
        // Requiring 13 bytes of IHDR first is what lets decode_png read width and height at the
        // fixed offsets 16 and 20.
        if (index == 0 && (name != "IHDR" || length != 13)) {
            error = "PNG without IHDR";
            return false;
        }
        // Compares with what is left instead of adding length to at. The test for 12 bytes above
        // keeps the subtraction from wrapping, and this one keeps the CRC read below inside the
        // file.
        if (length > 0x7fffffffu || length > size - at - 12) {
            error = "truncated PNG: chunk " + name + " at byte " + std::to_string(at) + " says " +
                    std::to_string(length) + " bytes, the file has " +
                    std::to_string(size - at - 12) + " left";
            return false;
        }
        const std::uint32_t stored = read_be(b + at + 8 + length);
        // The CRC covers the type and the data but not the length field, hence 4 + length from
        // type on.
        const std::uint32_t computed = std::uint32_t(crc32(0, type, 4 + length));
        if (stored != computed && check_crcs) {
            error = "PNG chunk " + name + " at byte " + std::to_string(at) + " has a wrong CRC";
            return false;
        }
        if (name == "IDAT") {
            if (idat_ended) {
                error = "PNG whose image data (IDAT) is split by other chunks";
                return false;
            }
            // Points into b without copying, so the list is valid only as long as the file's bytes
            // are.
            idat.emplace_back(type + 4, length);
        } else if (!idat.empty()) {
            // Any other chunk after the first IDAT closes the run, and a later IDAT is then
            // refused above.
            idat_ended = true;
        }
        at += 12 + std::size_t(length);
        // Bytes after IEND are not looked at.
        if (name == "IEND") break;
    }
    if (idat.empty()) {
        error = "PNG without image data (IDAT)";
        return false;
    }
    return true;
}

// Inflates the whole compressed stream into a small buffer, so that a stream
// longer than its image (a decompression bomb hides its bulk there) is found
// after the image's own bytes, and zlib checks the Adler-32 at its end, which
// a decoder that stops after the last row never reads.
bool check_stream(const std::vector<std::pair<const byte*, std::size_t>>& idat,
                  std::uint64_t expected, int width, int height, std::string& error) {
    // Zeroed so that zlib uses its own default allocator and sees no input yet.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "out of memory decoding the PNG";
        return false;
    }
    // Makes zlib skip the Adler-32 comparison, as the CRCs are skipped.
    if (!check_crcs) inflateValidate(&z, 0);
    byte sink[16384];
    std::uint64_t produced = 0;
    int ret = Z_OK;
    std::string problem;
    // One zlib stream runs through all the IDAT chunks, so z and ret carry over from one chunk to
    // the next; a chunk may end in the middle of a code.
    for (const auto& [data, length] : idat) {
        if (ret == Z_STREAM_END) {
            if (length > 0) problem = "PNG with data after the end of its compressed image";
            break;
        }
        z.next_in = const_cast<byte*>(data);
        z.avail_in = uInt(length);
        while (z.avail_in > 0 && problem.empty()) {
            z.next_out = sink;
            z.avail_out = sizeof sink;
            ret = inflate(&z, Z_NO_FLUSH);
            // sink is overwritten on every round and only the count is kept. The limit is tested
            // each time, so at most one buffer, 16384 bytes, is inflated beyond expected before
            // the loop stops.
            produced += sizeof sink - z.avail_out;
            if (produced > expected) {
                problem = "PNG whose image data runs past its " + pixels_text(width, height);
            } else if (ret == Z_STREAM_END) {
                // The stream ended inside this chunk with input left over. If none is left, the
                // outer loop goes on to see whether another chunk follows.
                if (z.avail_in > 0) problem = "PNG with data after the end of its compressed image";
                break;
            } else if (ret == Z_DATA_ERROR && z.msg != nullptr &&
                       std::strcmp(z.msg, "incorrect data check") == 0) {
                // zlib reports a bad checksum and a broken stream with the same code; only its
                // message text tells them apart.
                problem = "PNG whose image data has a wrong checksum (Adler-32)";
            } else if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) {
                problem = std::string("PNG whose image data does not inflate (") +
                          (z.msg != nullptr ? z.msg : "zlib error") + ")";
            } else if (ret == Z_MEM_ERROR) {
                problem = "out of memory decoding the PNG";
            } else if (ret == Z_BUF_ERROR) {
                break; // needs the next chunk's bytes
            }
        }
        if (!problem.empty()) break;
    }
    inflateEnd(&z);
    // Running out of chunks is no error to inflate, so a short stream is found here: either too
    // few bytes came out, or all of them did but the end of the stream was never reached.
    if (problem.empty() && produced < expected)
        problem = "PNG whose image data ends before its last row";
    else if (problem.empty() && ret != Z_STREAM_END)
        problem = "PNG whose compressed image data is cut off after its last row";
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    return true;
}

// Palette indices of depth bits, packed in rows of whole bytes, to RGBA8
// through PLTE and tRNS.
bool expand_palette(spng_ctx* ctx, int depth, int width, int height, std::vector<byte>& pixels,
                    std::string& error) {
    spng_plte plte{};
    if (spng_get_plte(ctx, &plte) != 0) {
        error = "palette PNG without a palette (PLTE)";
        return false;
    }
    spng_trns trns{};
    // No tRNS means that no entry has an alpha of its own, and every pixel below gets 255.
    if (spng_get_trns(ctx, &trns) != 0) trns.n_type3_entries = 0;
    // Rounded up to whole bytes: 5 pixels of 4 bits are 20 bits and take 3 bytes.
    const std::size_t packed_row = (std::size_t(width) * std::size_t(depth) + 7) / 8;
    std::vector<byte> rgba(std::size_t(width) * std::size_t(height) * 4);
    byte* to = rgba.data();
    for (int y = 0; y < height; ++y) {
        const byte* from = pixels.data() + std::size_t(y) * packed_row;
        for (int x = 0; x < width; ++x, to += 4) {
            const std::size_t bit = std::size_t(x) * std::size_t(depth);
            // The leftmost pixel sits in the highest bits. With depth 2 and x = 5, bit is 10: byte
            // 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3. At depth 8 the shift is 0 and
            // the whole byte is the index.
            const unsigned index =
                unsigned(from[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
            if (index >= plte.n_entries) {
                error = "palette PNG with pixels past its palette (index " + std::to_string(index) +
                        " of " + std::to_string(plte.n_entries) + " entries)";
                return false;
            }
            to[0] = plte.entries[index].red;
            to[1] = plte.entries[index].green;
            to[2] = plte.entries[index].blue;
            // tRNS may be shorter than the palette; the entries past its end are opaque.
            to[3] = index < trns.n_type3_entries ? trns.type3_alpha[index] : 255;
        }
    }
    // pixels changes from packed indices to RGBA8 only here, so on failure it still holds the
    // indices.
    pixels = std::move(rgba);
    return true;
}

// A decoder of the PNG at b, whose CRCs and ancillary chunks are bounded as
// check_crcs and the limits say, its header read into ihdr; null with error.
spng_context png_reader(const byte* b, std::size_t size, spng_ihdr& ihdr, std::string& error) {
    spng_context ctx(spng_ctx_new(0));
    if (!ctx) {
        error = "out of memory decoding the PNG";
        return ctx;
    }
    if (check_crcs)
        spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    else
        spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    // Text, ICC profiles and the like are skipped, but libspng keeps them
    // (and inflates the compressed ones) while it reads: bounded here.
    spng_set_chunk_limits(ctx.get(), 1u << 20, 2u << 20);
    spng_set_png_buffer(ctx.get(), b, size);
    if (const int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) {
        error = png_problem(e);
        ctx.reset();
    }
    return ctx;
}

// The image's pixels, in format, and the chunks after it to IEND, read and
// checked; false with error.
bool decode_pixels(spng_ctx* ctx, int format, std::vector<byte>& pixels, std::string& error) {
    std::size_t decoded_size = 0;
    if (const int e = spng_decoded_image_size(ctx, format, &decoded_size); e != 0) {
        error = png_problem(e);
        return false;
    }
    pixels.resize(decoded_size);
    if (const int e = spng_decode_image(ctx, pixels.data(), pixels.size(), format,
                                        format == SPNG_FMT_PNG ? 0 : SPNG_DECODE_TRNS);
        e != 0) {
        error = png_problem(e);
        return false;
    }
    // The chunks after the image, to IEND, are read and checked too.
    if (const int e = spng_decode_chunks(ctx); e != 0) {
        error = png_problem(e);
        return false;
    }
    return true;
}

// RGBA pixels, top row first, of 8- or (deep) 16-bit samples, to the
// canvas's bottom-up BGR rows; false with error when any is not opaque.
bool rgba_to_dib(const std::vector<byte>& pixels, bool deep, int width, int height,
                 std::vector<byte>& dib, std::string& error) {
    const std::size_t row = std::size_t(width) * 3;
    const std::size_t channel = deep ? 2 : 1, pixel = 4 * channel;
    std::vector<byte> out(row * std::size_t(height));
    std::size_t translucent = 0;
    for (int y = 0; y < height; ++y) {
        const byte* from = pixels.data() + std::size_t(y) * std::size_t(width) * pixel;
        byte* to = out.data() + std::size_t(height - 1 - y) * row;
        for (int x = 0; x < width; ++x, from += pixel, to += 3) {
            // Host-endian 16-bit samples: the high byte of each.
            auto sample = [&](int c) -> unsigned {
                if (!deep) return from[c];
                std::uint16_t v;
                std::memcpy(&v, from + 2 * c, 2);
                return v;
            };
            const unsigned opaque = deep ? 0xffffu : 0xffu, shift = deep ? 8 : 0;
            if (sample(3) != opaque) ++translucent;
            to[0] = byte(sample(2) >> shift);
            to[1] = byte(sample(1) >> shift);
            to[2] = byte(sample(0) >> shift);
        }
    }
    if (translucent > 0) {
        error = "PNG with transparency (" + std::to_string(translucent) + " of " +
                std::to_string(std::size_t(width) * std::size_t(height)) +
                " pixels not opaque); the canvas has none, so save it without alpha";
        return false;
    }
    dib = std::move(out);
    return true;
}

bool decode_png(const byte* b, std::size_t size, int width, int height, std::vector<byte>& dib,
                std::string& error) {
    std::vector<std::pair<const byte*, std::size_t>> idat;
    if (!walk_chunks(b, size, idat, error)) return false;

    // IHDR's size, before libspng refuses a size too large for it in words
    // of its own.
    if (!check_size(read_be(b + 16), read_be(b + 20), width, height, error)) return false;

    spng_ihdr ihdr{};
    const spng_context ctx = png_reader(b, size, ihdr, error);
    if (!ctx) return false;
    if (!check_stream(idat, inflated_size(ihdr), width, height, error)) return false;

    // 16-bit samples are decoded as they are, so that "opaque" means 65535
    // and the high byte is taken here; fewer bits are widened by libspng.
    // Palette indices come as they are, to be looked up here: libspng paints
    // an index past the palette black without a word.
    const bool deep = ihdr.bit_depth == 16;
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const int format = indexed ? SPNG_FMT_PNG : deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    std::vector<byte> pixels;
    if (!decode_pixels(ctx.get(), format, pixels, error)) return false;
    if (indexed && !expand_palette(ctx.get(), ihdr.bit_depth, width, height, pixels, error))
        return false;
    return rgba_to_dib(pixels, deep, width, height, dib, error);
}

} // namespace

// image.rgb must hold width * height * 3 bytes, top row first. encoded is replaced only on
// success.
bool encode_png(const rgb_image& image, std::vector<std::uint8_t>& encoded, std::string& error) {
    spng_context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        error = "cannot encode PNG: out of memory";
        return false;
    }
    // Has libspng collect the file in memory, where spng_get_png_buffer below can fetch it.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = std::uint32_t(image.width);
    ihdr.height = std::uint32_t(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // e keeps the first failure: a refused header skips the encoding, and either failure skips
    // fetching the buffer, so the message names the original cause.
    int e = spng_set_ihdr(ctx.get(), &ihdr);
    if (e == 0)
        e = spng_encode_image(ctx.get(), image.rgb.data(), image.rgb.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    void* data = e == 0 ? spng_get_png_buffer(ctx.get(), &length, &e) : nullptr;
    if (data == nullptr) {
        error = std::string("cannot encode PNG: ") + spng_strerror(e);
        return false;
    }
    const auto* p = static_cast<const byte*>(data);
    encoded.assign(p, p + length);
    std::free(data); // handed over by libspng, allocated with its default malloc
    return true;
}

// Goes by the name alone, in any letter case: a.PNG gives png. A file called just .png has no
// extension for std::filesystem and gives the empty string. Decoding does not use this; it looks
// at the content.
std::string image_type(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".bmp") return "bmp";
    if (ext == ".png") return "png";
    return "";
}

// dib must hold at least width * height * 3 bytes. The result gets the size of dib, so a longer
// one would leave zeros at its end.
rgb_image dib_to_rgb(const std::vector<std::uint8_t>& dib, int width, int height) {
    rgb_image image{width, height, std::vector<std::uint8_t>(dib.size())};
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        // For 240 x 1050 the top row, y = 0, is read from byte 1049 * 720 = 755280.
        const std::uint8_t* from = dib.data() + std::size_t(height - 1 - y) * row;
        std::uint8_t* to = image.rgb.data() + std::size_t(y) * row;
        for (std::size_t i = 0; i < row; i += 3) {
            // Swaps blue and red and keeps green in the middle.
            to[i] = from[i + 2];
            to[i + 1] = from[i + 1];
            to[i + 2] = from[i];
        }
    }
    return image;
}

bool decode_canvas_image(const std::uint8_t* bytes, std::size_t size, int width, int height,
                         std::vector<std::uint8_t>& dib, std::string& error) {
    // Checked here as well as in read_file, since a caller may pass bytes that did not come
    // through it.
    if (size > max_image_file_bytes) {
        error = "too large for a canvas image (" + std::to_string(size) + " bytes, at most " +
                std::to_string(max_image_file_bytes) + ")";
        return false;
    }
    // The size is tested before the signature is compared, so a short or empty input is not read
    // past its end; it falls through to the last error.
    if (size >= sizeof png_magic && std::equal(png_magic, png_magic + 8, bytes))
        return decode_png(bytes, size, width, height, dib, error);
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return decode_bmp(bytes, size, width, height, dib, error);
    error = "not a BMP or PNG image";
    return false;
}

bool read_canvas_image(const std::string& path, int width, int height,
                       std::vector<std::uint8_t>& dib, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    return decode_canvas_image(bytes.data(), bytes.size(), width, height, dib, error);
}

} // namespace host
