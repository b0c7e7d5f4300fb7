// screen/psf_font.cpp -- PSF console fonts.
// Both PSF versions store glyph bitmaps one byte per row (for fonts up to 8 pixels wide) and an
// optional table from glyph number to the Unicode characters it shows. The program's texts are
// Latin-1 bytes, so each byte is a code point, looked up in that table.
#include "screen/psf_font.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/regular_file.h"

namespace {

constexpr size_t FONT_FILE_MAX = 1 << 20;        // bytes; console fonts are a few KB

uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int fail(char* err, size_t errlen, const char* why) {
    std::snprintf(err, errlen, "%s", why);
    return -1;
}

// The lowest inked row of 'H' (or of a box when the font has no H) ends the ascent.
int find_ascent(const CanvasFont* f) {
    for (unsigned char ch : {(unsigned char)'H', (unsigned char)'X', (unsigned char)'0'}) {
        for (int r = f->height - 1; r >= 0; r--)
            if (f->glyph[ch][r]) return r + 1;
    }
    return f->height - f->height / 5;
}

// Decodes one UTF-8 sequence at p (before end); returns the code point and advances p, or -1.
long utf8_next(const unsigned char*& p, const unsigned char* end) {
    const unsigned c = *p++;
    if (c < 0x80) return c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0) return -1;
    long cp = c & (0x3F >> more);
    while (more-- > 0) {
        if (p >= end || (*p & 0xC0) != 0x80) return -1;
        cp = cp << 6 | (*p++ & 0x3F);
    }
    return cp;
}

}  // namespace

int psf_parse(const unsigned char* d, size_t size, CanvasFont* font, char* err, size_t errlen) {
    size_t glyphs = 0, charsize = 0, header = 0;
    int width = 8, height = 0;
    bool has_table = false, v2 = false;
    if (size >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        glyphs = (d[2] & 0x01) ? 512 : 256;
        has_table = (d[2] & 0x06) != 0;
        height = d[3];
        charsize = (size_t)height;
        header = 4;
    } else if (size >= 32 && le32(d) == 0x864ab572u) {
        v2 = true;
        header = le32(d + 8);
        has_table = (le32(d + 12) & 1) != 0;
        glyphs = le32(d + 16);
        charsize = le32(d + 20);
        height = (int)le32(d + 24);
        width = (int)le32(d + 28);
    } else {
        return fail(err, errlen, "not a PSF console font");
    }
    if (width < 1 || width > 8) return fail(err, errlen, "glyphs wider than 8 pixels");
    if (height < 1 || height > 32 || charsize != (size_t)height)
        return fail(err, errlen, "glyph height outside 1..32 pixels");
    if (glyphs == 0 || glyphs > 65536 || header > size || (size - header) / charsize < glyphs)
        return fail(err, errlen, "font file is truncated");

    // Glyph number for each Latin-1 character; without a table glyph n shows character n.
    long map[256];
    for (int c = 0; c < 256; c++) map[c] = (size_t)c < glyphs && !has_table ? c : -1;
    if (has_table) {
        const unsigned char* p = d + header + glyphs * charsize;
        const unsigned char* end = d + size;
        for (size_t g = 0; g < glyphs && p < end; g++) {
            bool in_sequence = false;           // combining sequences never stand for one byte
            while (p < end) {
                long cp;
                if (v2) {
                    if (*p == 0xFF) { p++; break; }
                    if (*p == 0xFE) { p++; in_sequence = true; continue; }
                    cp = utf8_next(p, end);
                    if (cp < 0) return fail(err, errlen, "bad Unicode table");
                } else {
                    if (end - p < 2) { p = end; break; }
                    cp = p[0] | p[1] << 8;
                    p += 2;
                    if (cp == 0xFFFF) break;
                    if (cp == 0xFFFE) { in_sequence = true; continue; }
                }
                if (!in_sequence && cp >= 0 && cp < 256 && map[cp] < 0) map[cp] = (long)g;
            }
        }
    }
    std::memset(font, 0, sizeof *font);
    font->width = width;
    font->height = height;
    for (int c = 0; c < 256; c++) {
        if (map[c] < 0) continue;                // no glyph: the cell stays blank
        const unsigned char* src = d + header + (size_t)map[c] * charsize;
        std::memcpy(font->glyph[c], src, (size_t)height);
    }
    font->ascent = find_ascent(font);
    return 0;
}

int psf_load(const char* path, CanvasFont* font, char* err, size_t errlen) {
    // Only a regular file: a FIFO would stop the start-up, a directory or device is no font.
    const int fd = open_regular_fd(path);
    if (fd < 0) return fail(err, errlen, file_error_text(errno));
    gzFile gz = gzdopen(fd, "rb");               // reads plain files as they are
    if (!gz) {
        close(fd);
        return fail(err, errlen, "cannot open");
    }
    std::vector<unsigned char> data(FONT_FILE_MAX);
    const int n = gzread(gz, data.data(), (unsigned)data.size());
    int zerr = Z_OK;
    const char* zmsg = gzerror(gz, &zerr);
    if (n < 0 || (zerr != Z_OK && zerr != Z_BUF_ERROR)) {
        // The message belongs to the stream and is freed with it: copy it before closing. It
        // starts with the stream's name ("<fd:N>: "), which says nothing to the operator.
        const char* sep = zmsg ? std::strstr(zmsg, ": ") : nullptr;
        fail(err, errlen, !zmsg || !*zmsg ? "read error" : sep ? sep + 2 : zmsg);
        gzclose(gz);
        return -1;
    }
    gzclose(gz);
    return psf_parse(data.data(), (size_t)n, font, err, errlen);
}
