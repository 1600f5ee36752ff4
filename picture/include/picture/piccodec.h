// Picture file formats: the codec registry that decodes picture files, our
// own TGA reader and writer, and the small JPEG decoder behind the "Small"
// codec.
//
// Loading a picture tries the TGA reader first and then every registered
// codec in registration order; the first that accepts the file fills the
// picture. Codecs decode into BGRA8 blocks (RGB96F when they announce
// float output).
#pragma once

#include "foundation/containers.h"
#include "foundation/strings.h"

#include <cstddef>
#include <cstdint>

class nIOFile;
class nPicture;

// A byte block with its size.
struct nDataBuffer {
    uint32_t size = 0;
    uint8_t* data = nullptr;

    nDataBuffer() = default;
    ~nDataBuffer() { Free(); }
    nDataBuffer(const nDataBuffer&) = delete;
    nDataBuffer& operator=(const nDataBuffer&) = delete;

    // Replaces the block by a new one of length bytes; false (size 0, no
    // block) when it cannot be obtained. A length of 0 leaves it empty.
    bool Alloc(uint32_t length);
    void Free();
};

// ---------------------------------------------------------------------------
// Codecs

class nPictureIOCodec : public nLinkedListEntryId {
public:
    static constexpr uint32_t kCapDecode = 0x1;
    // Decoded pixels are three floats per pixel (RGB96F) instead of BGRA8.
    static constexpr uint32_t kCapFloatPixels = 0x40;

    nPictureIOCodec(const char* name, const char* description, uint32_t capabilities);
    ~nPictureIOCodec() override = default;
    nPictureIOCodec(const nPictureIOCodec&) = delete;
    nPictureIOCodec& operator=(const nPictureIOCodec&) = delete;

    virtual bool CanRead() const { return true; }
    virtual bool CanWrite() const { return true; }
    // Decodes an open file (rewound by the codec) into a new pixel block of
    // width x height pixels, to be released with FreeDecoded.
    virtual bool Decode(nIOFile& file, uint32_t& width, uint32_t& height, uint8_t*& pixels) = 0;
    // Writes RGB24 pixels; no codec of the engine encodes.
    virtual bool Encode(nIOFile& file, uint32_t width, uint32_t height, const uint8_t* pixels) {
        return false;
    }
    // Releases a block returned by Decode and clears the pointer.
    virtual bool FreeDecoded(uint8_t** pixels) = 0;
    // Whether the blocks Decode returns come from the heap that pictures
    // keep their pixels on, so that a picture takes one over as it is
    // instead of copying it.
    virtual bool DecodesIntoPictureBlocks() const { return false; }

    const nString& GetDescription() const { return m_description; }
    uint32_t GetCapabilities() const { return m_capabilities; }

private:
    nString m_description;
    uint32_t m_capabilities;
};

// JPEG through the engine's own decoder.
class nPictureIOSmallCodec : public nPictureIOCodec {
public:
    nPictureIOSmallCodec();
    bool Decode(nIOFile& file, uint32_t& width, uint32_t& height, uint8_t*& pixels) override;
    bool FreeDecoded(uint8_t** pixels) override;
    bool DecodesIntoPictureBlocks() const override { return true; }
};

// PNG, BMP, PSD, GIF, HDR, PIC, PNM, JPEG and TGA through the stb_image
// library. Headers are checked before the library sees the bytes.
class nPictureIOSTBCodec : public nPictureIOCodec {
public:
    nPictureIOSTBCodec();
    bool Decode(nIOFile& file, uint32_t& width, uint32_t& height, uint8_t*& pixels) override;
    bool FreeDecoded(uint8_t** pixels) override;
    // stb_image takes its blocks from malloc, as pictures do.
    bool DecodesIntoPictureBlocks() const override { return true; }
};

// The registry, in registration order; it owns its codecs.
nLinkedListId& GetPictureCodecs();

// Registers the Small codec, then the STB codec.
void RegisterPictureCodecs(bool verbose);
// Appends the codec unless one of the same name is registered; a refused
// codec is deleted. True in both cases (false only for a null codec).
bool RegisterPictureCodec(nPictureIOCodec* codec, bool verbose);
nPictureIOCodec* FindPictureCodec(const nString& name);

// Loads a picture file: the TGA reader, then each codec in order. False
// without a message when the file cannot be opened.
bool LoadPictureContent(nPicture& picture, const char* path);

// TGA types 1, 2, 3, 9 and 10 into a BGRA8 picture; false for anything else
// so that the codecs get the file.
bool LoadPictureFromTGA(nIOFile& file, nPicture& picture);
// Uncompressed TGA of a BGRA8, RGBA8, BGR8, RGB24 or RGB555 picture; a save
// that fails leaves the file as it was.
bool SavePictureToTGA(const char* path, const nPicture& picture);
// Hands an RGB24 copy of the picture to a codec's Encode; the file changes
// only when the codec encodes it whole.
bool SavePictureWithCodec(const char* codec_name, const nPicture& picture, const char* path);

// Whether stb_image may be given these bytes: the format it would pick is
// recognised, its header is consistent, its size is within the engine's
// limits and plausible for the bytes present.
bool CheckStbImageInput(const uint8_t* data, size_t size);

// ---------------------------------------------------------------------------
// Small JPEG decoder

// Input of the JPEG decoder.
class jpeg_decoder_stream {
public:
    jpeg_decoder_stream() = default;
    virtual ~jpeg_decoder_stream() = default;
    jpeg_decoder_stream(const jpeg_decoder_stream&) = delete;
    jpeg_decoder_stream& operator=(const jpeg_decoder_stream&) = delete;

    // Up to length bytes; fewer at the end of the stream, with *eof set. -1
    // on error.
    virtual int Read(uint8_t* buffer, int length, bool* eof) = 0;
    // Called when a decoder starts on the stream and when it lets it go.
    virtual void OnAttach() {}
    virtual void OnDetach() {}
};

// Reads an open file from its current position; never closes it.
class jpeg_decoder_file_stream : public jpeg_decoder_stream {
public:
    jpeg_decoder_file_stream() = default;
    bool Attach(nIOFile* file);
    int Read(uint8_t* buffer, int length, bool* eof) override;

private:
    nIOFile* m_file = nullptr;
    bool m_eof = false;
};

// Decoder statuses (negated).
enum nJpegStatus : int {
    kJpegBadDhtCounts = -200,
    kJpegBadDhtIndex = -201,
    kJpegBadDhtMarker = -202,
    kJpegBadDqtMarker = -203,
    kJpegBadDqtTable = -204,
    kJpegBadPrecision = -205,
    kJpegBadHeight = -206,
    kJpegBadWidth = -207,
    kJpegTooManyComponents = -208,
    kJpegBadSofLength = -209,
    kJpegBadVariableMarker = -210,
    kJpegBadDriLength = -211,
    kJpegBadSosLength = -212,
    kJpegBadSosComponentId = -213,
    kJpegNoArithmeticSupport = -215,
    kJpegUnexpectedMarker = -216,
    kJpegNotJpeg = -217,
    kJpegUnsupportedMarker = -218,
    kJpegBadDqtLength = -219,
    kJpegTooManyBlocks = -221,
    kJpegUndefinedQuantTable = -222,
    kJpegUndefinedHuffTable = -223,
    kJpegUnsupportedColorspace = -225,
    kJpegUnsupportedSampling = -226,
    kJpegDecodeError = -227,
    kJpegBadRestartMarker = -228,
    kJpegAssertionError = -229,
    kJpegBadSosSpectral = -230,
    kJpegBadSosSuccessive = -231,
    kJpegStreamReadError = -232,
    kJpegNotEnoughMemory = -233,
};

// Huffman-coded sequential and progressive JPEG, 8-bit samples, one or three
// components, delivered one line at a time: one byte per pixel for grey,
// red, green, blue and one unused byte for colour.
class nSmallJpegDecoder {
public:
    // Reads the markers up to and including the frame header; errors leave
    // the status set.
    explicit nSmallJpegDecoder(jpeg_decoder_stream* stream);
    ~nSmallJpegDecoder();
    nSmallJpegDecoder(const nSmallJpegDecoder&) = delete;
    nSmallJpegDecoder& operator=(const nSmallJpegDecoder&) = delete;

    // Prepares decoding; progressive images are decoded whole here. 0 on
    // success (again on later calls), -1 in error.
    int Begin();
    // 0 with the next line, 1 after the last line, -1 in error or before a
    // successful Begin.
    int DecodeLine(const uint8_t** line, uint32_t* length);
    // As DecodeLine for colour images, the line written straight into out
    // (width pixels) as BGRA8 with full alpha: saves the assembly a copy.
    int DecodeLineBGRA(uint8_t* out);
    int GetStatus() const;

    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    int GetComponentCount() const;
    // 1 or 4 once Begin succeeded, 0 before.
    int GetBytesPerPixel() const;
    bool IsProgressive() const;

    struct State;

private:
    State* m_state;
    int m_status;
};

// The codec's decode: a BGRA8 block from std::malloc.
bool DecodeSmallJPEG(nIOFile& file, uint32_t& width, uint32_t& height, uint8_t*& pixels);

// Inverse DCT of 64 coefficients in natural order into 8 x 8 samples, level
// shifted and clamped to 0..255.
void JpegIdct8x8(const int16_t* coefficients, uint8_t* samples);

// Decoders run their inverse transform and colour conversion in the widest
// vector registers the processor has. Tests turn that off to hold the kernels
// for the narrower registers against them; decoding begun afterwards follows.
void JpegAllowWideKernels(bool allow);
// Whether decoding begun now runs the wide kernels.
bool JpegWideKernelsInUse();
