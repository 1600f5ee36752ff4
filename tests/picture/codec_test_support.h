// Fixtures for the picture codec tests: a small JPEG encoder (sequential or
// progressive, any sampling factors, restart intervals), a memory input for
// the JPEG decoder and a scratch folder for picture files.
#pragma once

#include "picture/piccodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// Smooth colours with some detail, so that AC terms are present but
// subsampled chroma stays close to its neighbours.
inline Bytes MakeRgb(int w, int h) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Detail in brightness only, so that subsampled colour stays
            // close to its neighbours.
            const double detail = 40 * std::sin(x * 0.7) * std::cos(y * 0.6);
            const double r = 60 + 120.0 * x / (w > 1 ? w - 1 : 1) + detail;
            const double g = 90 + 40.0 * y / (h > 1 ? h - 1 : 1) + detail;
            const double b = 190 - 100.0 * y / (h > 1 ? h - 1 : 1) + detail;
            p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
        }
    }
    return rgb;
}

class MemoryStream : public jpeg_decoder_stream {
public:
    explicit MemoryStream(const Bytes& data) : m_data(data) {}
    int Read(uint8_t* buffer, int length, bool* eof) override {
        const size_t left = m_data.size() - m_pos;
        const size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
        if (n) std::copy(m_data.begin() + m_pos, m_data.begin() + m_pos + n, buffer);
        m_pos += n;
        if (n < static_cast<size_t>(length)) *eof = true;
        return static_cast<int>(n);
    }

private:
    const Bytes& m_data;
    size_t m_pos = 0;
};

struct JpegOptions {
    int width = 16;
    int height = 16;
    int components = 3;
    // Sampling factors per component (horizontal, vertical).
    int h[3] = {1, 1, 1};
    int v[3] = {1, 1, 1};
    int restart_interval = 0;
    bool progressive = false;
    int quant_step = 2;
};

// A Huffman coder whose tables hold every symbol a scan can need: DC sizes
// 0..15 and all AC run/size pairs with the EOB runs, some codes longer than
// eight bits.
class JpegEncoder {
public:
    explicit JpegEncoder(const JpegOptions& o) : m_o(o) {
        for (int s = 0; s < 16; ++s) m_dc_symbols.push_back(static_cast<uint8_t>(s));
        m_ac_symbols.push_back(0x00);
        m_ac_symbols.push_back(0xF0);
        for (int r = 1; r < 15; ++r) m_ac_symbols.push_back(static_cast<uint8_t>(r << 4));
        for (int r = 0; r < 16; ++r)
            for (int s = 1; s <= 10; ++s)
                m_ac_symbols.push_back(static_cast<uint8_t>((r << 4) | s));
        m_dc_counts[4] = 16; // 16 codes of 5 bits
        m_ac_counts[7] = 100;
        m_ac_counts[9] = static_cast<uint8_t>(m_ac_symbols.size() - 100);
        BuildCodes(m_dc_counts, m_dc_symbols, m_dc_code, m_dc_len);
        BuildCodes(m_ac_counts, m_ac_symbols, m_ac_code, m_ac_len);
    }

    Bytes Encode(const Bytes& rgb) {
        Prepare(rgb);
        m_out.clear();
        Marker(0xD8);
        WriteDqt();
        WriteSof();
        WriteDht();
        if (m_o.restart_interval) {
            Marker(0xDD);
            Put16(4);
            Put16(static_cast<uint32_t>(m_o.restart_interval));
        }
        if (!m_o.progressive) {
            std::vector<int> all;
            for (int c = 0; c < m_o.components; ++c) all.push_back(c);
            Scan(all, 0, 63, 0, 0);
        } else {
            std::vector<int> all;
            for (int c = 0; c < m_o.components; ++c) all.push_back(c);
            Scan(all, 0, 0, 0, 1);
            for (int c = 0; c < m_o.components; ++c) Scan({c}, 1, 5, 0, 1);
            for (int c = 0; c < m_o.components; ++c) Scan({c}, 6, 63, 0, 0);
            Scan(all, 0, 0, 1, 0);
            for (int c = 0; c < m_o.components; ++c) Scan({c}, 1, 5, 1, 0);
        }
        Marker(0xD9);
        return m_out;
    }

private:
    struct Comp {
        int bx = 0, by = 0;           // MCU-padded blocks
        int scan_bx = 0, scan_by = 0; // blocks with samples
        std::vector<int> coef;        // quantised, zig-zag order, per block
    };

    static constexpr uint8_t kZag[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

    static void BuildCodes(const uint8_t* counts, const std::vector<uint8_t>& symbols,
                           uint16_t* code, uint8_t* len) {
        int c = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < counts[l - 1]; ++i, ++k, ++c) {
                code[symbols[k]] = static_cast<uint16_t>(c);
                len[symbols[k]] = static_cast<uint8_t>(l);
            }
            c <<= 1;
        }
    }
    int Quant(int k) const { return m_o.quant_step + k / 16; }

    void Prepare(const Bytes& rgb) {
        const int w = m_o.width, h = m_o.height;
        int hmax = 1, vmax = 1;
        for (int c = 0; c < m_o.components; ++c) {
            hmax = std::max(hmax, m_o.h[c]);
            vmax = std::max(vmax, m_o.v[c]);
        }
        if (m_o.components == 1) hmax = vmax = m_o.h[0] = m_o.v[0] = 1;
        const int mcux = (w + 8 * hmax - 1) / (8 * hmax);
        const int mcuy = (h + 8 * vmax - 1) / (8 * vmax);
        m_mcux = mcux;
        m_mcuy = mcuy;
        m_comps.assign(m_o.components, Comp());
        for (int c = 0; c < m_o.components; ++c) {
            Comp& comp = m_comps[c];
            comp.bx = mcux * m_o.h[c];
            comp.by = mcuy * m_o.v[c];
            const int cw = (w * m_o.h[c] + hmax - 1) / hmax;
            const int ch = (h * m_o.v[c] + vmax - 1) / vmax;
            comp.scan_bx = (cw + 7) / 8;
            comp.scan_by = (ch + 7) / 8;
            const int fx = hmax / m_o.h[c], fy = vmax / m_o.v[c];
            comp.coef.assign(static_cast<size_t>(comp.bx) * comp.by * 64, 0);
            auto sample = [&](int px, int py) {
                // Average of the full-resolution pixels this sample covers,
                // edges replicated.
                double sum = 0;
                for (int dy = 0; dy < fy; ++dy) {
                    for (int dx = 0; dx < fx; ++dx) {
                        const int x = std::min(px * fx + dx, w - 1);
                        const int y = std::min(py * fy + dy, h - 1);
                        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                        double r = p[0], g = p[1], b = p[2];
                        double val;
                        if (m_o.components == 1 || c == 0)
                            val = 0.299 * r + 0.587 * g + 0.114 * b;
                        else if (c == 1)
                            val = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
                        else
                            val = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
                        sum += val;
                    }
                }
                return sum / (fx * fy);
            };
            for (int by = 0; by < comp.by; ++by) {
                for (int bx = 0; bx < comp.bx; ++bx) {
                    double f[64];
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            f[y * 8 + x] =
                                sample(std::min(bx * 8 + x, cw - 1), std::min(by * 8 + y, ch - 1)) -
                                128.0;
                    int* out = &comp.coef[(static_cast<size_t>(by) * comp.bx + bx) * 64];
                    for (int k = 0; k < 64; ++k) {
                        const int u = kZag[k] % 8, vv = kZag[k] / 8;
                        double s = 0;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                s += f[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                                     std::cos((2 * y + 1) * vv * M_PI / 16);
                        const double cu = u ? 1 : M_SQRT1_2, cv = vv ? 1 : M_SQRT1_2;
                        s *= 0.25 * cu * cv;
                        out[k] = static_cast<int>(std::lround(s / Quant(k)));
                    }
                }
            }
        }
    }

    void Byte(uint8_t b) { m_out.push_back(b); }
    void Put16(uint32_t v) {
        Byte(static_cast<uint8_t>(v >> 8));
        Byte(static_cast<uint8_t>(v));
    }
    void Marker(uint8_t m) {
        Byte(0xFF);
        Byte(m);
    }
    void WriteDqt() {
        Marker(0xDB);
        Put16(2 + 65);
        Byte(0);
        for (int k = 0; k < 64; ++k) Byte(static_cast<uint8_t>(Quant(k)));
    }
    void WriteSof() {
        Marker(m_o.progressive ? 0xC2 : 0xC0);
        Put16(static_cast<uint32_t>(8 + 3 * m_o.components));
        Byte(8);
        Put16(static_cast<uint32_t>(m_o.height));
        Put16(static_cast<uint32_t>(m_o.width));
        Byte(static_cast<uint8_t>(m_o.components));
        for (int c = 0; c < m_o.components; ++c) {
            Byte(static_cast<uint8_t>(c + 1));
            Byte(static_cast<uint8_t>((m_o.h[c] << 4) | m_o.v[c]));
            Byte(0);
        }
    }
    void WriteTable(int index, const uint8_t* counts, const std::vector<uint8_t>& symbols) {
        Byte(static_cast<uint8_t>(index));
        for (int i = 0; i < 16; ++i) Byte(counts[i]);
        for (uint8_t s : symbols) Byte(s);
    }
    void WriteDht() {
        Marker(0xC4);
        Put16(static_cast<uint32_t>(2 + 17 + m_dc_symbols.size() + 17 + m_ac_symbols.size()));
        WriteTable(0x00, m_dc_counts, m_dc_symbols);
        WriteTable(0x10, m_ac_counts, m_ac_symbols);
    }

    // --- Entropy coding ---
    void Bits(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            m_acc = (m_acc << 1) | ((bits >> i) & 1);
            if (++m_nacc == 8) {
                Byte(static_cast<uint8_t>(m_acc));
                if (m_acc == 0xFF) Byte(0);
                m_acc = 0;
                m_nacc = 0;
            }
        }
    }
    void FlushBits() {
        while (m_nacc) Bits(1, 1);
    }
    static int Size(int v) {
        int a = v < 0 ? -v : v, s = 0;
        while (a) {
            ++s;
            a >>= 1;
        }
        return s;
    }
    void Value(int v, int s) { Bits(static_cast<uint32_t>(v < 0 ? v + (1 << s) - 1 : v), s); }
    void Dc(int diff) {
        const int s = Size(diff);
        Bits(m_dc_code[s], m_dc_len[s]);
        Value(diff, s);
    }
    void Ac(int symbol) { Bits(m_ac_code[symbol], m_ac_len[symbol]); }
    void FlushEob() {
        if (m_eobrun == 0) return;
        int n = 0;
        while ((m_eobrun >> (n + 1)) != 0) ++n;
        Ac(n << 4);
        Bits(static_cast<uint32_t>(m_eobrun - (1 << n)), n);
        m_eobrun = 0;
        for (int b : m_correction) Bits(static_cast<uint32_t>(b), 1);
        m_correction.clear();
    }

    void Block(Comp& comp, int bx, int by, int c, int ss, int se, int ah, int al) {
        const int* z = &comp.coef[(static_cast<size_t>(by) * comp.bx + bx) * 64];
        if (!m_o.progressive) {
            Dc(z[0] - m_pred[c]);
            m_pred[c] = z[0];
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                if (z[k] == 0) {
                    ++run;
                    continue;
                }
                while (run > 15) {
                    Ac(0xF0);
                    run -= 16;
                }
                const int s = Size(z[k]);
                Ac((run << 4) | s);
                Value(z[k], s);
                run = 0;
            }
            if (run) Ac(0x00);
            return;
        }
        if (ss == 0) {
            if (ah == 0) {
                const int v = z[0] >> al;
                Dc(v - m_pred[c]);
                m_pred[c] = v;
            } else {
                Bits(static_cast<uint32_t>((z[0] >> al) & 1), 1);
            }
            return;
        }
        auto mag = [&](int k) {
            const int a = z[k] < 0 ? -z[k] : z[k];
            return a >> al;
        };
        if (ah == 0) {
            int run = 0;
            for (int k = ss; k <= se; ++k) {
                const int a = mag(k);
                if (a == 0) {
                    ++run;
                    continue;
                }
                FlushEob();
                while (run > 15) {
                    Ac(0xF0);
                    run -= 16;
                }
                const int v = z[k] < 0 ? -a : a;
                const int s = Size(v);
                Ac((run << 4) | s);
                Value(v, s);
                run = 0;
            }
            if (run) {
                if (++m_eobrun == 0x7FFF) FlushEob();
            }
            return;
        }
        // Refinement: newly significant coefficients are coded with run and
        // sign, earlier ones get one correction bit each.
        int eob = 0;
        for (int k = ss; k <= se; ++k)
            if (mag(k) == 1) eob = k;
        int run = 0;
        std::vector<int> pending;
        for (int k = ss; k <= se; ++k) {
            const int a = mag(k);
            if (a == 0) {
                ++run;
                continue;
            }
            while (run > 15 && k <= eob) {
                FlushEob();
                Ac(0xF0);
                run -= 16;
                for (int b : pending) Bits(static_cast<uint32_t>(b), 1);
                pending.clear();
            }
            if (a > 1) {
                pending.push_back(a & 1);
                continue;
            }
            FlushEob();
            Ac((run << 4) | 1);
            Bits(z[k] > 0 ? 1u : 0u, 1);
            for (int b : pending) Bits(static_cast<uint32_t>(b), 1);
            pending.clear();
            run = 0;
        }
        if (run > 0 || !pending.empty()) {
            ++m_eobrun;
            m_correction.insert(m_correction.end(), pending.begin(), pending.end());
            if (m_eobrun == 0x7FFF || m_correction.size() > 900) FlushEob();
        }
    }

    void Restart(int& count) {
        if (!m_o.restart_interval) return;
        if (count == m_o.restart_interval) {
            FlushEob();
            FlushBits();
            Marker(static_cast<uint8_t>(0xD0 + (m_next_rst & 7)));
            ++m_next_rst;
            m_pred[0] = m_pred[1] = m_pred[2] = 0;
            count = 0;
        }
        ++count;
    }

    void Scan(const std::vector<int>& comps, int ss, int se, int ah, int al) {
        Marker(0xDA);
        Put16(static_cast<uint32_t>(6 + 2 * comps.size()));
        Byte(static_cast<uint8_t>(comps.size()));
        for (int c : comps) {
            Byte(static_cast<uint8_t>(c + 1));
            Byte(0x00);
        }
        Byte(static_cast<uint8_t>(ss));
        Byte(static_cast<uint8_t>(se));
        Byte(static_cast<uint8_t>((ah << 4) | al));
        m_pred[0] = m_pred[1] = m_pred[2] = 0;
        m_eobrun = 0;
        m_next_rst = 0;
        int count = 0;
        if (comps.size() == 1 && (m_o.components == 1 || m_o.progressive)) {
            Comp& comp = m_comps[comps[0]];
            for (int by = 0; by < comp.scan_by; ++by)
                for (int bx = 0; bx < comp.scan_bx; ++bx) {
                    Restart(count);
                    Block(comp, bx, by, comps[0], ss, se, ah, al);
                }
        } else {
            for (int my = 0; my < m_mcuy; ++my)
                for (int mx = 0; mx < m_mcux; ++mx) {
                    Restart(count);
                    for (int c : comps)
                        for (int v = 0; v < m_o.v[c]; ++v)
                            for (int h = 0; h < m_o.h[c]; ++h)
                                Block(m_comps[c], mx * m_o.h[c] + h, my * m_o.v[c] + v, c, ss, se,
                                      ah, al);
                }
        }
        FlushEob();
        FlushBits();
    }

    JpegOptions m_o;
    std::vector<Comp> m_comps;
    int m_mcux = 0, m_mcuy = 0;
    std::vector<uint8_t> m_dc_symbols, m_ac_symbols;
    uint8_t m_dc_counts[16] = {}, m_ac_counts[16] = {};
    uint16_t m_dc_code[256] = {}, m_ac_code[256] = {};
    uint8_t m_dc_len[256] = {}, m_ac_len[256] = {};
    Bytes m_out;
    uint32_t m_acc = 0;
    int m_nacc = 0;
    int m_pred[3] = {};
    int m_eobrun = 0;
    int m_next_rst = 0;
    std::vector<int> m_correction;
};

inline Bytes EncodeJpeg(const JpegOptions& o) {
    JpegEncoder encoder(o);
    return encoder.Encode(MakeRgb(o.width, o.height));
}

// A folder of its own under the system's temporary folder, removed again.
class ScratchDir {
public:
    explicit ScratchDir(const char* name) {
        m_path = std::filesystem::temp_directory_path() /
                 (std::string("ov_codec_") + name + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string path = File(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
};

} // namespace codec_test
