// PNG output, also of a picture enlarged by a whole factor without making the enlarged
// picture; see image.h. A row equal to the one above it is written with the Up filter (all
// zeros), a long run of them as a deflate block of our own that repeats zeros; every other row
// with the filter libpng would choose, through zlib. The rows are judged by their bytes alone, so a picture enlarged here and the same
// picture enlarged first give the same file, byte for byte.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/image.h"

namespace image {

namespace {

void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Deflate's bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void bits(uint32_t value, int count) {
        buf_ |= static_cast<uint64_t>(value) << used_;
        used_ += count;
        while (used_ >= 8) {
            out_ += static_cast<char>(buf_ & 0xFF);
            buf_ >>= 8;
            used_ -= 8;
        }
    }
    void code(uint32_t code, int length) {
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }
    void align() {
        if (used_ > 0) bits(0, 8 - used_);
    }

private:
    std::string& out_;
    uint64_t buf_ = 0;
    int used_ = 0;
};

// A canonical Huffman code from code lengths (RFC 1951, 3.2.2): codes[symbol].
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int count[16] = {0};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {0};
    for (int bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<uint32_t>(code);
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// The length code of a match of `length` bytes (3 to 258): code, extra bits and their value.
struct LengthCode {
    int code, extra_bits, extra;
};
LengthCode length_code(int length) {
    static const int base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                               67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (base[i] > length) --i;
    return {257 + i, extra[i], length - base[i]};
}

// `rows` rows of `row_bytes` bytes each, every one the Up filter's 2 and zeros, as one
// dynamic deflate block (not the last) and an empty stored block that ends it on a byte:
// per row the literals 2 and 0, then the zeros as matches at distance 1.
void repeated_rows_block(std::string& out, size_t rows, size_t row_bytes) {
    size_t zeros = row_bytes - 2;  // after the literal 0
    size_t full = zeros / 258, rest = zeros % 258;
    LengthCode tail = length_code(rest >= 3 ? static_cast<int>(rest) : 3);
    std::vector<int> lit(286, 0);
    lit[285] = 1;
    lit[0] = 2;
    lit[2] = 3;
    if (rest >= 3) {
        lit[static_cast<size_t>(tail.code)] = 4;
        lit[256] = 4;
    } else {
        lit[256] = 3;
    }
    std::vector<uint32_t> codes = canonical_codes(lit);
    // The code lengths of the code lengths, in their order of transmission: 3 bits for each of
    // 0 to 5, 17 and 18 (a complete code of eight symbols).
    static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    std::vector<int> cl(19, 0);
    for (int s : {0, 1, 2, 3, 4, 5, 17, 18}) cl[static_cast<size_t>(s)] = 3;
    std::vector<uint32_t> cl_codes = canonical_codes(cl);

    BitWriter w(out);
    w.bits(0, 1);   // not the last block
    w.bits(2, 2);   // dynamic Huffman codes
    w.bits(29, 5);  // 286 literal/length codes
    w.bits(0, 5);   // 1 distance code
    w.bits(14, 4);  // 18 code length codes
    for (int s : order) w.bits(static_cast<uint32_t>(cl[static_cast<size_t>(s)]), 3);
    std::vector<int> all = lit;
    all.push_back(1);  // the distance code 0 (distance 1), one bit
    for (size_t i = 0; i < all.size();) {
        size_t run = 0;
        while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
        if (run >= 11) {
            w.code(cl_codes[18], 3);
            w.bits(static_cast<uint32_t>(run - 11), 7);
        } else if (run >= 3) {
            w.code(cl_codes[17], 3);
            w.bits(static_cast<uint32_t>(run - 3), 3);
        } else {
            run = 1;
            w.code(cl_codes[static_cast<size_t>(all[i])], 3);
        }
        i += run;
    }
    for (size_t r = 0; r < rows; ++r) {
        w.code(codes[2], lit[2]);
        w.code(codes[0], lit[0]);
        for (size_t m = 0; m < full; ++m) {
            w.code(codes[285], 1);
            w.code(0, 1);
        }
        if (rest >= 3) {
            w.code(codes[static_cast<size_t>(tail.code)], 4);
            w.bits(static_cast<uint32_t>(tail.extra), tail.extra_bits);
            w.code(0, 1);
        } else {
            for (size_t z = 0; z < rest; ++z) w.code(codes[0], lit[0]);
        }
    }
    w.code(codes[256], lit[256]);
    w.bits(0, 3);  // an empty stored block, not the last
    w.align();
    out += std::string("\x00\x00\xFF\xFF", 4);
}

// Rows of a picture enlarged `factor` times, nearest neighbour.
class Rows {
public:
    Rows(const Image& image, int factor) : image_(image), factor_(factor) {}
    int height() const { return image_.height * factor_; }
    size_t bytes() const { return static_cast<size_t>(image_.width) * factor_ * 4; }
    // Row y equals row y - 1.
    bool repeats(int y) const {
        if (y == 0) return false;
        if (y % factor_ != 0) return true;
        int r = y / factor_;
        return std::memcmp(image_.at(0, r), image_.at(0, r - 1), static_cast<size_t>(image_.width) * 4) == 0;
    }
    // The bytes of row y.
    void row(int y, std::vector<uint8_t>& out) const {
        out.resize(bytes());
        const uint8_t* src = image_.at(0, y / factor_);
        uint8_t* d = out.data();
        for (int x = 0; x < image_.width; ++x)
            for (int k = 0; k < factor_; ++k, d += 4) std::memcpy(d, src + 4 * x, 4);
    }

private:
    const Image& image_;
    int factor_;
};

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// `row` filtered against `above` (zeros for the first row) with the filter whose bytes, read
// as signed, sum to the least: the choice libpng makes. out[0] is the filter's type.
void filtered(const std::vector<uint8_t>& row, const std::vector<uint8_t>& above, std::vector<uint8_t>& out,
              std::vector<uint8_t>& trial) {
    const size_t n = row.size();
    out.resize(n + 1);
    trial.resize(n + 1);
    uint64_t best = UINT64_MAX;
    for (uint8_t type = 0; type < 5; ++type) {
        trial[0] = type;
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
            uint8_t predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? static_cast<uint8_t>((a + b) / 2) : paeth(a, b, c);
            uint8_t v = static_cast<uint8_t>(row[i] - predicted);
            trial[i + 1] = v;
            sum += v < 128 ? v : 256 - v;
        }
        if (sum < best) {
            best = sum;
            out.swap(trial);
        }
    }
}

// zlib's deflate, set as libpng sets it for filtered rows.
class Deflater {
public:
    explicit Deflater(std::string& out) : out_(out) {
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
            throw ImageError("out of memory encoding a PNG");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void feed(const uint8_t* data, size_t size, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        int r;
        do {
            z_.next_out = buf_;
            z_.avail_out = sizeof buf_;
            r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) throw ImageError("cannot compress a PNG");
            out_.append(reinterpret_cast<const char*>(buf_), sizeof buf_ - z_.avail_out);
        } while (z_.avail_out == 0 || z_.avail_in > 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    }

private:
    std::string& out_;
    z_stream z_{};
    uint8_t buf_[16384];
};

// The zlib stream of the filtered rows. A run of at least this many rows equal to the one
// above is written as a deflate block of our own (repeated_rows_block), at memory speed; a
// shorter run goes through zlib, which finds it in the rows before it.
constexpr int kRunRows = 8;

std::string compressed_rows(const Rows& rows) {
    std::string out = "\x78\x9C";  // deflate, 32 KiB window, default level
    uLong adler = adler32(0, nullptr, 0);
    const size_t row_bytes = rows.bytes() + 1;
    std::vector<uint8_t> above(rows.bytes(), 0), row, line, trial;
    std::vector<uint8_t> up(row_bytes, 0);
    up[0] = 2;
    const uLong up_adler = adler32(1, up.data(), static_cast<uInt>(row_bytes));
    Deflater z(out);
    for (int y = 0; y < rows.height();) {
        int same = 0;
        while (y + same < rows.height() && rows.repeats(y + same)) ++same;
        if (same >= kRunRows) {
            // zlib forgets what it has seen, so that nothing it writes later reaches back past
            // the block that is ours.
            z.feed(nullptr, 0, Z_FULL_FLUSH);
            repeated_rows_block(out, static_cast<size_t>(same), row_bytes);
            for (int i = 0; i < same; ++i) adler = adler32_combine(adler, up_adler, static_cast<z_off_t>(row_bytes));
        } else if (same > 0) {
            for (int i = 0; i < same; ++i) {
                adler = adler32_combine(adler, up_adler, static_cast<z_off_t>(row_bytes));
                z.feed(up.data(), up.size(), Z_NO_FLUSH);
            }
        } else {
            rows.row(y, row);
            filtered(row, above, line, trial);
            adler = adler32(adler, line.data(), static_cast<uInt>(line.size()));
            z.feed(line.data(), line.size(), Z_NO_FLUSH);
            above.swap(row);
            same = 1;
        }
        y += same;
    }
    z.feed(nullptr, 0, Z_FINISH);
    put_u32(out, static_cast<uint32_t>(adler));
    return out;
}

}  // namespace

std::string encode_png(const Image& image) { return encode_png_scaled(image, 1); }

std::string encode_png_scaled(const Image& image, int factor) {
    if (factor < 1 || factor > 64) throw ImageError("scale factor " + std::to_string(factor) + " outside 1 to 64");
    if (image.width <= 0 || image.height <= 0 || int64_t{image.width} * factor > 0x7FFFFFFF / 4 ||
        int64_t{image.height} * factor > 0x7FFFFFFF)
        throw ImageError("cannot encode a PNG of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                         " pixels");
    std::string png = "\x89PNG\r\n\x1A\n";
    std::string header;
    put_u32(header, static_cast<uint32_t>(image.width * factor));
    put_u32(header, static_cast<uint32_t>(image.height * factor));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filtered by row, not interlaced
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", compressed_rows(Rows(image, factor)));
    put_chunk(png, "IEND", "");
    return png;
}

}  // namespace image
