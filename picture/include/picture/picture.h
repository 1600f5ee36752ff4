// The in-memory image: a block of pixels with a width, a height and
// a pixel format, plus the name of the file it came from.
//
// Pixels are stored top row first, rows without padding. The picture always
// owns its block: a block handed over through Alloc or AttachBuffer must come
// from std::malloc (or std::calloc) and is released with std::free.
#pragma once

#include "foundation/bounds.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "picture/pixelformat.h"

#include <cstddef>
#include <cstdint>

// Blit modes; modes 2 to 7 are named for scripts but copy nothing.
enum nBlitMode : int {
    kBlitReplace = 0,
    kBlitCompose = 1,
    kBlitAdd = 2,
    kBlitMultiply = 3,
    kBlitMultiply2x = 4,
    kBlitAlphaAdd = 5,
    kBlitAlphaMultiply = 6,
    kBlitAlphaMultiply2x = 7,
    kBlitRgbToAlpha = 8,
};

class nPicture : public nSharedObject {
public:
    // A picture with a size and no pixels (textures and render targets whose
    // pixels live only in the renderer).
    static constexpr uint32_t kFlagSizeOnly = 2;
    // Largest pixel block a picture accepts; sizes read from files must not
    // make the engine try to allocate gigabytes.
    static constexpr size_t kMaxBufferBytes = size_t{1} << 30;

    nPicture() = default;
    nPicture(uint32_t width, uint32_t height, const nPixelFormat& format);
    // A copy of the source's pixels, size and format (not its name).
    explicit nPicture(const nPicture& source);
    nPicture& operator=(const nPicture&) = delete;
    ~nPicture() override;

    // --- Buffer management ---------------------------------------------------
    // Forgets the pixels without freeing them; the caller must own them.
    void Reset();
    // Frees the pixels; size and format stay.
    void FreeBuffer();
    void Clear();
    // Gives the picture a block: the given one (adopted, also when refused),
    // or a new zero-filled one. An unchanged size with a format of the same
    // depth keeps the pixels and relabels them. Zero sizes, 0-bit formats,
    // blocks over kMaxBufferBytes and failed allocations log an error line and
    // return false, leaving the picture without pixels.
    bool Alloc(uint32_t width, uint32_t height, const nPixelFormat& format,
               uint8_t* pixels = nullptr);
    // Frees the current block and adopts the given one; null does nothing.
    void AttachBuffer(uint8_t* pixels, uint32_t width, uint32_t height, const nPixelFormat& format);
    void SetSizeOnly(uint32_t width, uint32_t height);
    // Copies the pixels, size and format of the source, or its size-only
    // state; false when this picture ends up with neither.
    bool CopyFrom(const nPicture& source);

    // --- Files ---------------------------------------------------------------
    // Loads a picture file: the TGA reader first, then the registered codecs
    // in order (LoadPictureContent). False, without a word, when the file
    // cannot be opened.
    bool LoadContent(const char* path);

    // --- Format --------------------------------------------------------------
    // Relabels the pixels; only formats of the same depth are accepted.
    bool SetFormat(const nPixelFormat& format);
    // Converts the pixels; on failure the picture is unchanged.
    bool Convert(const nPixelFormat& format);
    bool HasTranslucentPixels() const;
    bool ComputeChecksum();
    bool IsEqual(const nPicture& other) const;
    // Complements every byte of each flagged channel of a 32-bit picture.
    void InvertChannels(bool red, bool green, bool blue, bool alpha);

    // --- Drawing (colours are floats in 0..1) ----------------------------------
    // One pixel composed over the picture at trunc(x), trunc(y).
    void SetPixel(float x, float y, float r, float g, float b, float a,
                  const nRectF* clip = nullptr);
    // The colour splatted over the 2 x 2 pixels around a fractional position.
    void SetPixelBilinear(float x, float y, float r, float g, float b, float a,
                          const nRectF* clip = nullptr);
    // The end with the larger major coordinate is not plotted.
    void Line(bool smooth, float x0, float y0, float x1, float y1, float r, float g, float b,
              float a, const nRectF* clip = nullptr);
    // Replaces the pixels of the picture, or of a rectangle clipped to it.
    bool Fill(float r, float g, float b, float a, const nRect* rect = nullptr);
    bool Flip(bool horizontal, bool vertical);
    bool MakeGreyscale();
    // Moves the four edges: negative left or top and positive right or bottom
    // add a border of the fill colour (opaque black without one), the
    // opposite signs crop.
    bool ResizeCanvas(int32_t left, int32_t top, int32_t right, int32_t bottom,
                      const nVector* color = nullptr);

    // Copies or composes a rectangle of source into destination; the
    // destination rectangle only positions the copy. Both are clipped to
    // their pictures.
    static bool Blit(const nPicture& source, nPicture& destination,
                     const nRect* source_rect = nullptr, const nRect* destination_rect = nullptr,
                     int mode = kBlitReplace);
    // Scales a rectangle of this picture into a rectangle of the destination.
    bool StretchBlit(nPicture& destination, const nRectF* source_rect = nullptr,
                     const nRectF* destination_rect = nullptr) const;

    // --- Sampling and filters ---------------------------------------------------
    // Bilinear colour at u, v in 0..1 across the picture; (1, 0, 1, 1) for
    // pictures that are neither 32-bit nor float. width and height of 0 mean
    // the picture's own.
    void SampleBilinear(float u, float v, nVector& out, uint32_t width = 0,
                        uint32_t height = 0) const;
    // SampleBilinear packed with red in the low byte.
    uint32_t GetPixel(float u, float v, uint32_t width = 0, uint32_t height = 0) const;
    // Normal-map vector from the brightness gradient (not normalised).
    void GetGradientNormal(float u, float v, nVector& out) const;
    // Bilinear resampling; a negative width or height keeps the aspect ratio.
    // 32-bit pictures come back as RGBA8, float ones as RGB96F.
    bool Resize(int32_t width, int32_t height);
    // Area-average reduction; enlargements go to Resize.
    bool ResizeDown(int32_t width, int32_t height);
    // Filters the picture (or a rectangle of it) in place with an integer
    // kernel of kw x kh weights, row after row.
    bool ApplyConvolution(uint32_t kw, uint32_t kh, const int32_t* weights,
                          const nRect* rect = nullptr);
    // Planes of width x height bytes; the result is the pixel count, or 0.
    uint32_t ToYCbCrPlanes(uint8_t* y, uint8_t* cb, uint8_t* cr) const;
    uint32_t FromYCbCrPlanes(const uint8_t* y, const uint8_t* cb, const uint8_t* cr);

    // --- What scripts keep -------------------------------------------------------
    // The pixels of the pictures that scripts make and size are counted on
    // one account for the whole run, so that no loop of script calls can
    // take all memory with them; a picture's part goes back when it dies.
    // Whether this picture could hold bytes for scripts without the account
    // passing limit.
    bool FitsScriptAccount(uint64_t bytes, uint64_t limit) const;
    // Makes this picture's part of the account bytes; false, with its part
    // as it was, when the account would pass limit.
    bool ChargeToScripts(uint64_t bytes, uint64_t limit);
    uint64_t GetScriptCharge() const { return m_script_charge; }
    // What the account holds for every picture.
    static uint64_t GetScriptAccount();

    // --- Access ------------------------------------------------------------------
    uint8_t* GetPixels() { return m_pixels; }
    const uint8_t* GetPixels() const { return m_pixels; }
    bool HasPixels() const { return m_pixels != nullptr; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    const nPixelFormat& GetFormat() const { return m_format; }
    uint32_t GetBytesPerPixel() const { return m_format.GetBytesPerPixel(); }
    size_t GetBufferSize() const {
        return size_t{m_width} * m_height * m_format.GetBytesPerPixel();
    }
    uint32_t GetFlags() const { return m_flags; }
    bool IsSizeOnly() const { return (m_flags & kFlagSizeOnly) != 0; }
    uint32_t GetChecksum() const { return m_checksum; }
    const nString& GetName() const { return m_name; }
    void SetName(const nString& name) { m_name = name; }
    // (0, 0, width, height).
    nRect GetRect() const;
    // No bounds check: callers address pixels inside the picture.
    uint8_t* GetPixelAddress(uint32_t x, uint32_t y) {
        return m_pixels + (size_t{x} + size_t{y} * m_width) * m_format.GetBytesPerPixel();
    }
    const uint8_t* GetPixelAddress(uint32_t x, uint32_t y) const {
        return m_pixels + (size_t{x} + size_t{y} * m_width) * m_format.GetBytesPerPixel();
    }

private:
    bool Is32Bit() const { return m_pixels && m_format.bits_per_pixel == 32 && !m_format.is_float; }

    uint8_t* m_pixels = nullptr;
    uint32_t m_checksum = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    nPixelFormat m_format;
    uint32_t m_flags = 0;
    nString m_name;
    uint64_t m_script_charge = 0;
};

// Clamps value to low..high.
inline int ClampInt(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}
